// Potentials of InferenceEngineBP built from the features the generator
// lists: chain positions (computeLogMi) and graph nodes and edges.
#include <algorithm>
#include <cmath>

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngineBP.h"
#include "inference/PotentialSums.h"
#include "model/Model.h"

using potentials::WeightView;

// Fills Ri with the node potentials of position i and Mi with those of the step from i - 1, rows
// being the previous state. The state count comes from Ri's length, so the caller sizes both
// beforehand. The mask affects Ri only.
void InferenceEngineBP::computeLogMi(FeatureGenerator* fGen, Model* model, DataSequence* seq, int i,
                                     int seqLabel, Matrix<double>& Mi, Vector<double>& Ri,
                                     bool takeExp, bool maskStates) {
  const int K = Ri.getLength();
  const WeightView wv(model->getWeights(seqLabel));
  const Matrix<int>* mask = maskStates ? model->getStateMatrix(seq) : nullptr;
  potentials::nodePotentials(fGen->getFeatures(seq, model, i, -1, seqLabel), wv, mask, i, K,
                             takeExp, Ri.getValues());

  double* m = Mi.getValues();
  std::fill(m, m + Mi.getLength(), 0.0);
  // Position 0 has no predecessor, so Mi stays neutral there: all 0, or all 1 after takeExp. The
  // size test guards addEdge, which indexes the array as K x K.
  if (i > 0 && Mi.getHeight() == K && Mi.getWidth() == K)
    potentials::addEdge(fGen->getFeatures(seq, model, i, i - 1, seqLabel), wv, K, m);
  if (takeExp)
    for (int k = 0; k < Mi.getLength(); ++k) m[k] = std::exp(m[k]);
}

// Adds to what localEv already holds, so the caller passes a fresh matrix. The weights and node
// count are the members set by setupGraph, which has to run first.
void InferenceEngineBP::MakeLocalEvidence(Matrix<double>& localEv, FeatureGenerator* fGen,
                                          DataSequence* seq, Model* model, int seqLabel) {
  const WeightView wv(currentWeights);
  const int K = localEv.getWidth();
  if (!wv.w || K <= 0) return;
  const int n = std::min(nbNodes, localEv.getHeight());
  // Row `node` of the column-major matrix: entries localEv.getHeight() apart.
  const size_t stride = static_cast<size_t>(localEv.getHeight());
  for (int node = 0; node < n; ++node)
    potentials::addNode(fGen->getFeatures(seq, model, node, -1, seqLabel), wv, K, &localEv(node, 0),
                        stride);
}

void InferenceEngineBP::MakeEdgeEvidence(std::vector<Matrix<double>>& edgePot,
                                         FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                         int seqLabel) {
  edgePot.resize(static_cast<size_t>(nbEdges));
  // Sized before the weights are checked, so that message passing finds one matrix per edge even
  // when the label has no weights.
  for (Matrix<double>& m : edgePot) m.create(nbStates, nbStates);
  const WeightView wv(currentWeights);
  if (!wv.w) return;
  // The layout lists the edges in numbering order (built by setupGraph).
  for (int e = 0; e < nbEdges; ++e) {
    // u is passed as the previous node, so rows of the potential are states of u and columns
    // states of v. sendMessage relies on this, with u the lower-numbered end.
    const int u = graph.edgeEnds[2 * e], v = graph.edgeEnds[2 * e + 1];
    potentials::addEdge(fGen->getFeatures(seq, model, v, u, seqLabel), wv, nbStates,
                        edgePot[e].getValues());
  }
}

// Returns the edge number, or -1 with out untouched when there is no such edge. On success rows of
// out are states of b and columns states of a, whichever is lower, so LogMultiply turns a vector
// over a's states into one over b's.
int InferenceEngineBP::GetEdgeMatrix(int a, int b, Matrix<double>& out,
                                     std::vector<Matrix<double>>& edgePot) {
  if (a < 0 || b < 0 || a >= edgeIndex.getHeight() || b >= edgeIndex.getHeight() || a == b)
    return -1;
  const int e = edgeOf(a, b);
  if (e < 0 || e >= static_cast<int>(edgePot.size())) return -1;
  const Matrix<double>& p = edgePot[e];
  // The stored matrix has the lower node on its rows. For an edge between 1 and 3, a = 3, b = 1
  // copies it as it is, while a = 1, b = 3 needs the transpose.
  if (a > b) {
    out.set(p);
  } else {
    if (out.getHeight() != p.getWidth() || out.getWidth() != p.getHeight())
      out.create(p.getHeight(), p.getWidth());
    for (int c = 0; c < p.getWidth(); ++c)
      for (int r = 0; r < p.getHeight(); ++r) out(c, r) = p(r, c);
  }
  return e;
}
