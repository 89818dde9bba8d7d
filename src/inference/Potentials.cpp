// Potentials of InferenceEngineBP built from the features the generator
// lists: chain positions (computeLogMi) and graph nodes and edges.
#include <cmath>

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngineBP.h"
#include "inference/PotentialSums.h"
#include "model/Model.h"

using potentials::WeightView;

void InferenceEngineBP::computeLogMi(FeatureGenerator* fGen, Model* model, DataSequence* seq, int i,
                                     int seqLabel, Matrix<double>& Mi, Vector<double>& Ri,
                                     bool takeExp, bool maskStates) {
  const int K = Ri.getLength();
  const bool edgeOk = Mi.getHeight() == K && Mi.getWidth() == K;
  std::fill(Mi.getValues(), Mi.getValues() + Mi.getLength(), 0.0);
  std::fill(Ri.getValues(), Ri.getValues() + K, 0.0);
  const WeightView wv(model->getWeights(seqLabel));

  potentials::addNode(fGen->getFeatures(seq, model, i, -1, seqLabel), wv, K, Ri.getValues());
  if (i > 0 && edgeOk)
    potentials::addEdge(fGen->getFeatures(seq, model, i, i - 1, seqLabel), wv, K, Mi.getValues());

  double offValue = LOG_ZERO;
  if (takeExp) {
    for (int s = 0; s < K; ++s) Ri[s] = std::exp(Ri[s]);
    double* m = Mi.getValues();
    for (int k = 0; k < Mi.getLength(); ++k) m[k] = std::exp(m[k]);
    offValue = 0.0;
  }
  if (maskStates) {
    const Matrix<int>* sm = model->getStateMatrix(seq);
    for (int s = 0; s < K; ++s)
      if (potentials::forbidden(sm, s, i)) Ri[s] = offValue;
  }
}

void InferenceEngineBP::MakeLocalEvidence(Matrix<double>& localEv, FeatureGenerator* fGen,
                                          DataSequence* seq, Model* model, int seqLabel) {
  const WeightView wv(currentWeights);
  if (!wv.w) return;
  const int K = localEv.getWidth();
  const int n = std::min(nbNodes, localEv.getHeight());
  for (int node = 0; node < n; ++node) {
    const featureVector* fv = fGen->getFeatures(seq, model, node, -1, seqLabel);
    const feature* f = fv->getPtr();
    for (int k = 0; k < fv->size(); ++k) {
      if (!wv.has(f[k].id) || static_cast<unsigned>(f[k].nodeState) >= static_cast<unsigned>(K))
        continue;
      localEv(node, f[k].nodeState) += f[k].value * wv.w[f[k].id];
    }
  }
}

void InferenceEngineBP::MakeEdgeEvidence(std::vector<Matrix<double>>& edgePot,
                                         FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                         int seqLabel) {
  edgePot.resize(static_cast<size_t>(nbEdges));
  for (Matrix<double>& m : edgePot) m.create(nbStates, nbStates);
  const WeightView wv(currentWeights);
  if (!wv.w) return;
  // edgeEnds lists the edges in numbering order (built by setupGraph).
  for (int e = 0; e < nbEdges; ++e) {
    const int u = edgeEnds[2 * e], v = edgeEnds[2 * e + 1];
    potentials::addEdge(fGen->getFeatures(seq, model, v, u, seqLabel), wv, nbStates,
                        edgePot[e].getValues());
  }
}

int InferenceEngineBP::GetEdgeMatrix(int a, int b, Matrix<double>& out,
                                     std::vector<Matrix<double>>& edgePot) {
  if (a < 0 || b < 0 || a >= edgeIndex.getHeight() || b >= edgeIndex.getHeight() || a == b)
    return -1;
  const int e = edgeOf(a, b);
  if (e < 0 || e >= static_cast<int>(edgePot.size())) return -1;
  const Matrix<double>& p = edgePot[e];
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
