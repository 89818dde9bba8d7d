// Helpers shared by the gradients: the edge walk in the edge numbering of
// inference (adjacency matrix row by row, node m upwards, node n from m + 1
// upwards, entries equal to 1 only), the check that an engine's beliefs
// cover the sequence before they are indexed, and the check that a sequence
// has its frame labels.
#pragma once

#include <algorithm>

#include "data/DataSequence.h"
#include "data/Matrix.h"
#include "inference/Beliefs.h"
#include "model/Model.h"

namespace objectives {

// Calls fn(m, n, e) for every edge (m < n) of the first T nodes of seq, e
// being the edge number. The model's own chain (Model::isOwnChain) holds
// exactly the entries (i - 1, i), so it is walked in
// linear time; any other matrix is scanned as described above. Returns the
// number of edges; 0 when the model has no matrix for the sequence.
template <class Fn>
int forEachEdge(Model* model, DataSequence* seq, int T, Fn&& fn) {
  int e = 0;
  if (model->usesImplicitChain(seq)) {
    // The chain of a chain model, walked without building its matrix.
    for (int n = 1; n < T; ++n) fn(n - 1, n, e++);
    return e;
  }
  Matrix<unsigned char>* A = model->getAdjacencyMatrix(seq);
  if (A == nullptr) return 0;
  const int nodes = std::min(T, std::min(A->getHeight(), A->getWidth()));
  if (model->isOwnChain(A)) {
    for (int n = 1; n < nodes; ++n)
      if ((*A)(n - 1, n) == 1) fn(n - 1, n, e++);
    return e;
  }
  for (int m = 0; m < nodes; ++m)
    for (int n = m + 1; n < nodes; ++n)
      if ((*A)(m, n) == 1) fn(m, n, e++);
  return e;
}

// True when bel holds at least T node vectors of at least S entries each.
inline bool nodeBeliefsFit(const Beliefs& bel, int T, int S) {
  if (static_cast<int>(bel.nodeBeliefs.size()) < T) return false;
  for (int n = 0; n < T; ++n)
    if (bel.nodeBeliefs[n].getLength() < S) return false;
  return true;
}

// True when bel holds an edge matrix e of at least S x S entries.
inline bool edgeBeliefFits(const Beliefs& bel, int e, int S) {
  if (e >= static_cast<int>(bel.edgeBeliefs.size())) return false;
  const Matrix<double>& M = bel.edgeBeliefs[e];
  return M.getHeight() >= S && M.getWidth() >= S;
}

// True when the sequence has a state label for each of its T frames.
inline bool hasStateLabels(const DataSequence* seq, int T) {
  const Vector<int>* labels = seq->getStateLabels();
  return T == 0 || (labels != nullptr && labels->getLength() >= T);
}

}  // namespace objectives
