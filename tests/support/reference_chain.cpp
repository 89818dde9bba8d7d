/*
 * Computes the log partition value and the node and edge marginals of a chain by a
 * forward-backward pass on log potentials. For each position, node scores and transition scores
 * are rebuilt from the features and weights. The backward pass leaves its messages in the node
 * beliefs, and the forward pass then adds its own and forms the edge beliefs. Only after both
 * passes are the logs turned into probabilities.
 */
#include "support/reference_chain.h"
#include <algorithm>

#include <cmath>

namespace reference {
namespace {

const double kLogZero = -1e100;

// log(e^x + e^y) with the larger term factored out, so the exponent is never positive and cannot
// overflow: combine(1000, 1000) is 1000 + log 2.
double combine(double x, double y) {
  const double hi = x >= y ? x : y;
  const double lo = x >= y ? y : x;
  return hi + std::log(1.0 + std::exp(lo - hi));
}

double logSumExp(const Vector<double>& v) {
  double acc = v[0];
  for (int k = 1; k < v.getLength(); ++k) acc = combine(acc, v[k]);
  return acc;
}

// Sets out[r] to the log of the sum over c of e^(M(r, c) + x[c]). out must not be x, which is read
// again for every row.
void logMultiply(const Matrix<double>& M, const Vector<double>& x, Vector<double>& out) {
  Matrix<double> tmp(M.getWidth(), M.getHeight());  // allocated per call, as described
  for (int r = 0; r < M.getHeight(); ++r) {
    for (int c = 0; c < M.getWidth(); ++c) tmp(r, c) = M(r, c) + x[c];
    double acc = tmp(r, 0);
    for (int c = 1; c < M.getWidth(); ++c) acc = combine(acc, tmp(r, c));
    out[r] = acc;
  }
}

void computeLogMi(FeatureGenerator* fGen, Model* model, DataSequence* seq, int i, int seqLabel,
                  Matrix<double>& Mi, Vector<double>& Ri, bool maskStates) {
  const int K = Ri.getLength();
  // Callers reuse Mi and Ri for all positions and the feature loops only add, so both are cleared
  // first. At i = 0 there is no previous state and Mi stays zero.
  for (int c = 0; c < K; ++c)
    for (int r = 0; r < K; ++r) Mi(r, c) = 0.0;
  for (int s = 0; s < K; ++s) Ri[s] = 0.0;
  Vector<double>& w = *model->getWeights(seqLabel);
  featureVector* fv = fGen->getFeatures(seq, model, i, -1, seqLabel);
  for (int k = 0; k < fv->size(); ++k) {
    const feature& f = fv->getPtr()[k];
    Ri[f.nodeState] += f.value * w[f.id];
  }
  if (i > 0) {
    fv = fGen->getFeatures(seq, model, i, i - 1, seqLabel);
    for (int k = 0; k < fv->size(); ++k) {
      const feature& f = fv->getPtr()[k];
      Mi(f.prevNodeState, f.nodeState) += f.value * w[f.id];
    }
  }
  // Comes after the sums, so that the mask replaces the score of a forbidden state.
  if (maskStates) {
    Matrix<int>* sm = model->getStateMatrix(seq);
    for (int s = 0; s < K; ++s)
      if ((*sm)(s, i) == 0) Ri[s] = kLogZero;
  }
}

}  // namespace

int beliefsLogFB(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                 int seqLabel, bool maskStates) {
  const int T = seq->length();
  const int K = model->getNumberOfStates();
  bel.nodeBeliefs.assign(T, Vector<double>(K, 0.0));
  bel.edgeBeliefs.assign(2 * T - 2, Matrix<double>(K, K));
  Matrix<double> Mi(K, K);
  Vector<double> Ri(K, 0.0), alpha(K, 0.0), next(K, 0.0), scratch(K, 0.0);

  // nodeBeliefs[T - 1] starts at 0, which is log 1. The message to i - 1 includes the node scores
  // of i but not those of i - 1.
  for (int i = T - 1; i >= 1; --i) {
    computeLogMi(fGen, model, seq, i, seqLabel, Mi, Ri, maskStates);
    for (int s = 0; s < K; ++s) scratch[s] = bel.nodeBeliefs[i][s] + Ri[s];
    logMultiply(Mi, scratch, bel.nodeBeliefs[i - 1]);
  }
  for (int i = 0; i < T; ++i) {
    computeLogMi(fGen, model, seq, i, seqLabel, Mi, Ri, maskStates);
    if (i == 0) {
      next = Ri;
    } else {
      // logMultiply sums over columns, while the forward step sums over previous states, the rows
      // of Mi. The second transpose restores (previous, current) order for the edge belief.
      Mi.transpose();
      logMultiply(Mi, alpha, next);
      for (int s = 0; s < K; ++s) next[s] += Ri[s];
      // Must read the backward message before the forward one is added to nodeBeliefs below, or
      // alpha would count twice in the edges.
      for (int s = 0; s < K; ++s) scratch[s] = Ri[s] + bel.nodeBeliefs[i][s];
      Mi.transpose();
      bel.edgeBeliefs[i - 1] = Mi;
      for (int a = 0; a < K; ++a)
        for (int b = 0; b < K; ++b) bel.edgeBeliefs[i - 1](a, b) += scratch[b] + alpha[a];
    }
    for (int s = 0; s < K; ++s) bel.nodeBeliefs[i][s] += next[s];
    alpha = next;
  }
  const double logZ = logSumExp(alpha);
  // Each node vector and edge matrix by its own sum: e^(x - max) / sum of
  // e^(x - max) (e^(x - log Z) in exact arithmetic), so that the marginals
  // sum to 1 whatever the magnitude of the potentials; e^(x - log Z) itself
  // when no path is allowed (log Z = LOG_ZERO).
  auto normalise = [&](double* x, int n) {
    if (logZ <= -0.5e100) {
      for (int k = 0; k < n; ++k) x[k] = std::exp(x[k] - logZ);
      return;
    }
    // For x = (1000, 1000) this gives 1 and 1, then 0.5 each, where e^1000 would overflow.
    double top = x[0];
    for (int k = 1; k < n; ++k) top = std::max(top, x[k]);
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += (x[k] = std::exp(x[k] - top));
    const double inv = 1.0 / sum;
    for (int k = 0; k < n; ++k) x[k] *= inv;
  };
  for (int i = 0; i < T; ++i) normalise(bel.nodeBeliefs[i].getValues(), K);
  for (int e = 0; e < T - 1; ++e) normalise(bel.edgeBeliefs[e].getValues(), K * K);
  bel.partition = logZ;
  return 1;
}

double partitionFB(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                   bool maskStates) {
  Beliefs tmp;
  beliefsLogFB(tmp, fGen, seq, model, seqLabel, maskStates);
  return tmp.partition;
}

}  // namespace reference
