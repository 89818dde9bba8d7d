// Inline sums of weighted features into log potentials, shared by the
// potential builders and the chain path.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "data/Matrix.h"
#include "features/feature.h"
#include "inference/InferenceEngine.h"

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

// ri[nodeState * stride] += value * w[id] for every node feature of the
// list, in list order. ri: K entries, `stride` apart (1 for a column of K; the
// height for a row of a column-major matrix). Features outside the weights or
// the states are skipped.
inline void addNode(const featureVector* fv, const WeightView& wv, int K, double* ri,
                    size_t stride = 1) {
  if (!fv || !wv.w) return;
  const feature* f = fv->getPtr();
  const int n = fv->size();
  for (int k = 0; k < n; ++k) {
    const feature& x = f[k];
    if (!wv.has(x.id) || static_cast<unsigned>(x.nodeState) >= static_cast<unsigned>(K)) continue;
    ri[x.nodeState * stride] += x.value * wv.w[x.id];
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

// ri (K entries) = node potentials of chain position i: the sum over the node
// features fv, e^x of every entry when takeExp; then every state the state
// matrix forbids at i gets the forbidden value (LOG_ZERO, or 0 with takeExp).
inline void nodePotentials(const featureVector* fv, const WeightView& wv, const Matrix<int>* mask,
                           int i, int K, bool takeExp, double* ri) {
  std::fill(ri, ri + K, 0.0);
  addNode(fv, wv, K, ri);
  if (takeExp)
    for (int s = 0; s < K; ++s) ri[s] = std::exp(ri[s]);
  if (mask) {
    const double off = takeExp ? 0.0 : LOG_ZERO;
    for (int s = 0; s < K; ++s)
      if (forbidden(mask, s, i)) ri[s] = off;
  }
}

}  // namespace potentials
