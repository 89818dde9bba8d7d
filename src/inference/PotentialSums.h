// Inline sums of weighted features into log potentials, shared by the
// potential builders and the chain path.
#pragma once

#include "data/Matrix.h"
#include "features/feature.h"

namespace potentials {

// Weights of one computation: values and length (null / 0 when the model has
// no weight vector for the label, which scores every feature 0).
struct WeightView {
  const double* w;
  int n;
  explicit WeightView(const Vector<double>* v)
      : w(v ? v->getValues() : nullptr), n(v ? v->getLength() : 0) {}
  bool has(int id) const { return static_cast<unsigned>(id) < static_cast<unsigned>(n); }
};

// ri[nodeState] += value * w[id] for every node feature of the list, in list
// order. ri: K entries. Features outside the weights or the states are skipped.
inline void addNode(const featureVector* fv, const WeightView& wv, int K, double* ri) {
  if (!fv || !wv.w) return;
  const feature* f = fv->getPtr();
  const int n = fv->size();
  for (int k = 0; k < n; ++k) {
    const feature& x = f[k];
    if (!wv.has(x.id) || static_cast<unsigned>(x.nodeState) >= static_cast<unsigned>(K)) continue;
    ri[x.nodeState] += x.value * wv.w[x.id];
  }
}

// mi(prevNodeState, nodeState) += value * w[id] for every edge feature, in
// list order. mi: K x K column-major (entry (a, b) at a + b K).
inline void addEdge(const featureVector* fv, const WeightView& wv, int K, double* mi) {
  if (!fv || !wv.w) return;
  const feature* f = fv->getPtr();
  const int n = fv->size();
  for (int k = 0; k < n; ++k) {
    const feature& x = f[k];
    if (!wv.has(x.id) || static_cast<unsigned>(x.nodeState) >= static_cast<unsigned>(K) ||
        static_cast<unsigned>(x.prevNodeState) >= static_cast<unsigned>(K))
      continue;
    mi[x.prevNodeState + static_cast<size_t>(x.nodeState) * K] += x.value * wv.w[x.id];
  }
}

// True when the state matrix forbids state s at node n: it has an entry
// (s, n) and that entry is 0. No matrix forbids nothing.
inline bool forbidden(const Matrix<int>* sm, int s, int n) {
  return sm && s < sm->getHeight() && n < sm->getWidth() && (*sm)(s, n) == 0;
}

}  // namespace potentials
