// Log-space forward-backward of the chain engine (and its
// linear-domain variant): the forward-backward procedure of Rabiner 1989,
// "A tutorial on hidden Markov models and selected applications in speech
// recognition", Proc. IEEE 77(2), section III.A, with the transition
// potentials Mi for a_ij and the node potentials Ri for b_j(O_t). Position i
// of the chain is joined to i - 1 through the edge features listed for node
// i and previous node i - 1.
//
// The potentials of each position are built once per call: the node log
// potentials go to the engine's working rows (chainWork), the transition log
// potentials straight into the edge belief that will hold them
// (edgeBeliefs[i - 1] starts as Mi). The backward pass keeps beta_i in
// nodeBeliefs[i]; the forward pass turns each edge entry into
// alpha_(i-1)(a) + Mi(a, b) + Ri(b) + beta_i(b) in place and each node
// vector into alpha_i + beta_i. Every log-sum is the pairwise fold from
// index 0 upwards, so the results do not depend on how the loops are
// arranged.
#include <algorithm>
#include <cmath>
#include <vector>

#include "features/FeatureGenerator.h"
#include "inference/ChainEngine.h"
#include "inference/LogSpace.h"
#include "inference/PotentialSums.h"
#include "model/Model.h"

using logspace::logAdd;
using potentials::WeightView;

namespace {

// mi (K x K, column-major, zeroed by the caller) += transition potentials of i.
void buildEdge(FeatureGenerator* fGen, DataSequence* seq, Model* model, int i, int seqLabel,
               const WeightView& wv, int K, double* mi) {
  potentials::addEdge(fGen->getFeatures(seq, model, i, i - 1, seqLabel), wv, K, mi);
}

// Sizes and working rows of one beliefs pass.
struct ChainPass {
  int T = 0, K = 0;
  double* R = nullptr;        // T x K node potentials, position-major
  double* alpha = nullptr;    // K
  double* next = nullptr;     // K
  double* scratch = nullptr;  // K
};

// Common start of both beliefs passes. Sizes the record to T node columns of
// K zeros and 2T - 2 edge matrices of K x K zeros (storage reused when the
// shapes already match), carves the working rows from work, and builds the
// potentials of every position as computeLogMi gives them: node potentials
// into R, transition potentials of position i into edge belief i - 1; e^x of
// both when takeExp. Returns false when the record is complete already: no
// position (empty lists, log Z = 0, the empty product) or no state
// (log Z = LOG_ZERO, no assignment exists).
bool startBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                  int seqLabel, bool maskStates, bool takeExp, std::vector<double>& work,
                  ChainPass& pass) {
  const int T = pass.T = seq->length();
  const int K = pass.K = std::max(model->getNumberOfStates(), 0);
  if (T <= 0) {
    bel.nodeBeliefs.clear();
    bel.edgeBeliefs.clear();
    bel.partition = 0.0;
    return false;
  }
  bel.nodeBeliefs.resize(static_cast<size_t>(T));
  for (Vector<double>& v : bel.nodeBeliefs) v.create(K);
  bel.edgeBeliefs.resize(static_cast<size_t>(2 * T - 2));
  for (Matrix<double>& m : bel.edgeBeliefs) m.create(K, K);
  if (K == 0) {
    bel.partition = LOG_ZERO;
    return false;
  }
  work.resize(static_cast<size_t>(T + 3) * K);
  pass.R = work.data();
  pass.alpha = pass.R + static_cast<size_t>(T) * K;
  pass.next = pass.alpha + K;
  pass.scratch = pass.next + K;

  const WeightView wv(model->getWeights(seqLabel));
  const Matrix<int>* mask = maskStates ? model->getStateMatrix(seq) : nullptr;
  const size_t KK = static_cast<size_t>(K) * K;
  for (int i = 0; i < T; ++i) {
    potentials::nodePotentials(fGen->getFeatures(seq, model, i, -1, seqLabel), wv, mask, i, K,
                               takeExp, pass.R + static_cast<size_t>(i) * K);
    if (i == 0) continue;
    double* M = bel.edgeBeliefs[i - 1].getValues();
    buildEdge(fGen, seq, model, i, seqLabel, wv, K, M);
    if (takeExp)
      for (size_t k = 0; k < KK; ++k) M[k] = std::exp(M[k]);
  }
  return true;
}

// next(b) = log sum_a e^(M(a, b) + alpha(a)) + r(b), each sum folded from
// a = 0 upwards. The K folds run side by side (a outer, b inner) so that
// their exp/log chains overlap instead of waiting on one another.
inline void forwardStep(const double* M, const double* alpha, const double* r, int K,
                        double* next) {
  for (int b = 0; b < K; ++b) next[b] = M[static_cast<size_t>(b) * K] + alpha[0];
  for (int a = 1; a < K; ++a) {
    const double al = alpha[a];
    for (int b = 0; b < K; ++b) next[b] = logAdd(next[b], M[a + static_cast<size_t>(b) * K] + al);
  }
  for (int b = 0; b < K; ++b) next[b] += r[b];
}

// Backward pass in log space (Rabiner 1989, section III.A, eqs. 24-25):
// beta_(T-1) = 0 (the zeros the record starts with), beta_(i-1)(a) =
// log sum_b e^(Mi(a, b) + Ri(b) + beta_i(b)), beta_i kept in nodeBeliefs[i].
inline void logBackward(Beliefs& bel, const ChainPass& p) {
  const int K = p.K;
  double* scratch = p.scratch;
  for (int i = p.T - 1; i >= 1; --i) {
    const double* ri = p.R + static_cast<size_t>(i) * K;
    const double* beta = bel.nodeBeliefs[i].getValues();
    const double* M = bel.edgeBeliefs[i - 1].getValues();
    double* prev = bel.nodeBeliefs[i - 1].getValues();
    for (int b = 0; b < K; ++b) scratch[b] = beta[b] + ri[b];
    // Column b of Mi is contiguous: accumulate every row's fold one b at a time.
    for (int a = 0; a < K; ++a) prev[a] = M[a] + scratch[0];
    for (int b = 1; b < K; ++b) {
      const double* mcol = M + static_cast<size_t>(b) * K;
      const double sb = scratch[b];
      for (int a = 0; a < K; ++a) prev[a] = logAdd(prev[a], mcol[a] + sb);
    }
  }
}

// Forward pass in log space (Rabiner 1989, section III.A, eqs. 19-20):
// alpha_0 = R0, alpha_i(b) = log sum_a e^(alpha_(i-1)(a) + Mi(a, b)) + Ri(b).
// On the way each node vector becomes alpha_i + beta_i (the numerator of
// gamma, eq. 27) and edge entry i - 1 becomes alpha_(i-1)(a) + Mi(a, b) +
// Ri(b) + beta_i(b) in place (the numerator of xi, section III.C, eq. 37).
// Returns log Z = log sum_b e^alpha_(T-1)(b) (eq. 21).
inline double logForward(Beliefs& bel, const ChainPass& p) {
  const int K = p.K;
  double *alpha = p.alpha, *next = p.next;
  double* nb0 = bel.nodeBeliefs[0].getValues();
  for (int b = 0; b < K; ++b) {
    alpha[b] = p.R[b];
    nb0[b] += alpha[b];
  }
  for (int i = 1; i < p.T; ++i) {
    const double* ri = p.R + static_cast<size_t>(i) * K;
    double* nb = bel.nodeBeliefs[i].getValues();     // beta_i until updated below
    double* E = bel.edgeBeliefs[i - 1].getValues();  // Mi, becomes the edge log belief
    forwardStep(E, alpha, ri, K, next);
    for (int b = 0; b < K; ++b) {
      double* col = E + static_cast<size_t>(b) * K;
      const double sb = ri[b] + nb[b];
      for (int a = 0; a < K; ++a) col[a] += sb + alpha[a];
    }
    for (int b = 0; b < K; ++b) nb[b] += next[b];
    std::swap(alpha, next);
  }
  return logspace::logSum(alpha, K);
}

// Normalises and leaves log space. Each node vector and each edge matrix is
// normalised by its own sum, e^(x - max) / sum e^(x - max), which equals
// e^(x - log Z) in exact arithmetic: with potentials of large magnitude,
// alpha + beta - log Z carries absolute rounding errors far above 1 ulp,
// and marginals normalised by log Z would no longer sum to 1. When no
// path is allowed at all (log Z = LOG_ZERO), every entry is e^(x - log Z).
inline void leaveLogSpace(Beliefs& bel, const ChainPass& p, double logZ) {
  const bool impossible = logZ <= 0.5 * LOG_ZERO;
  auto normalise = [&](double* x, size_t n) {
    if (impossible) {
      for (size_t k = 0; k < n; ++k) x[k] = std::exp(x[k] - logZ);
      return;
    }
    double top = x[0];
    for (size_t k = 1; k < n; ++k) top = std::max(top, x[k]);
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) sum += (x[k] = std::exp(x[k] - top));
    const double inv = 1.0 / sum;
    for (size_t k = 0; k < n; ++k) x[k] *= inv;
  };
  const size_t KK = static_cast<size_t>(p.K) * p.K;
  for (int i = 0; i < p.T; ++i) normalise(bel.nodeBeliefs[i].getValues(), static_cast<size_t>(p.K));
  for (int e = 0; e < p.T - 1; ++e) normalise(bel.edgeBeliefs[e].getValues(), KK);
}

// Linear-domain backward pass (Rabiner 1989, section III.A, eqs. 24-25):
// beta_(T-1) = 1, beta_(i-1) = Mi x (beta_i o Ri), Mi and Ri holding e^x.
inline void linearBackward(Beliefs& bel, const ChainPass& p) {
  const int K = p.K;
  double* scratch = p.scratch;
  double* last = bel.nodeBeliefs[p.T - 1].getValues();
  std::fill(last, last + K, 1.0);
  for (int i = p.T - 1; i >= 1; --i) {
    const double* ri = p.R + static_cast<size_t>(i) * K;
    const double* beta = bel.nodeBeliefs[i].getValues();
    const double* M = bel.edgeBeliefs[i - 1].getValues();
    double* prev = bel.nodeBeliefs[i - 1].getValues();
    for (int b = 0; b < K; ++b) scratch[b] = beta[b] * ri[b];
    for (int a = 0; a < K; ++a) {
      double sum = 0.0;
      for (int b = 0; b < K; ++b) sum += M[a + static_cast<size_t>(b) * K] * scratch[b];
      prev[a] = sum;
    }
  }
}

// Linear-domain forward pass (eqs. 19-21 of the same section): alpha_0 = R0,
// alpha_i = (Mi' x alpha_(i-1)) o Ri; node vectors become alpha_i o beta_i,
// edge entry i - 1 alpha_(i-1)(a) Mi(a, b) Ri(b) beta_i(b). Returns Z.
inline double linearForward(Beliefs& bel, const ChainPass& p) {
  const int K = p.K;
  double *alpha = p.alpha, *next = p.next;
  double* nb0 = bel.nodeBeliefs[0].getValues();
  for (int b = 0; b < K; ++b) {
    alpha[b] = p.R[b];
    nb0[b] *= alpha[b];
  }
  for (int i = 1; i < p.T; ++i) {
    const double* ri = p.R + static_cast<size_t>(i) * K;
    double* nb = bel.nodeBeliefs[i].getValues();
    double* E = bel.edgeBeliefs[i - 1].getValues();
    for (int b = 0; b < K; ++b) {
      double* col = E + static_cast<size_t>(b) * K;
      double sum = 0.0;
      for (int a = 0; a < K; ++a) sum += col[a] * alpha[a];
      next[b] = sum * ri[b];
      const double sb = ri[b] * nb[b];
      for (int a = 0; a < K; ++a) col[a] = (alpha[a] * sb) * col[a];
    }
    for (int b = 0; b < K; ++b) nb[b] *= next[b];
    std::swap(alpha, next);
  }
  double Z = 0.0;
  for (int s = 0; s < K; ++s) Z += alpha[s];
  return Z;
}

// Multiplies every node vector and edge matrices 0 .. T - 2 by 1 / Z.
inline void divideByZ(Beliefs& bel, const ChainPass& p, double Z) {
  const double inv = 1.0 / Z;
  const size_t KK = static_cast<size_t>(p.K) * p.K;
  for (int i = 0; i < p.T; ++i) {
    double* nb = bel.nodeBeliefs[i].getValues();
    for (int s = 0; s < p.K; ++s) nb[s] *= inv;
  }
  for (int e = 0; e < p.T - 1; ++e) {
    double* E = bel.edgeBeliefs[e].getValues();
    for (size_t k = 0; k < KK; ++k) E[k] *= inv;
  }
}

// The two domains of the forward-backward: its steps and how the record is
// finished (normalised marginals, partition = log Z).
struct LogDomain {
  static constexpr bool takeExp = false;
  static void backward(Beliefs& bel, const ChainPass& p) { logBackward(bel, p); }
  static double forward(Beliefs& bel, const ChainPass& p) { return logForward(bel, p); }
  static void finish(Beliefs& bel, const ChainPass& p, double logZ) {
    leaveLogSpace(bel, p, logZ);
    bel.partition = logZ;
  }
};
struct LinearDomain {
  // e^x of every potential; a forbidden state has node value 0.
  static constexpr bool takeExp = true;
  static void backward(Beliefs& bel, const ChainPass& p) { linearBackward(bel, p); }
  static double forward(Beliefs& bel, const ChainPass& p) { return linearForward(bel, p); }
  static void finish(Beliefs& bel, const ChainPass& p, double Z) {
    divideByZ(bel, p, Z);
    bel.partition = std::log(Z);
  }
};

// The forward-backward on the potentials of every position: backward pass,
// forward pass (which also forms the unnormalised marginals), normalisation.
template <class Domain>
void forwardBackward(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                     int seqLabel, bool maskStates, std::vector<double>& work) {
  ChainPass pass;
  if (!startBeliefs(bel, fGen, seq, model, seqLabel, maskStates, Domain::takeExp, work, pass))
    return;
  Domain::backward(bel, pass);
  Domain::finish(bel, pass, Domain::forward(bel, pass));
}

}  // namespace

int ChainEngine::computeBeliefsLogFB(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                                     Model* model, int /*withPartition*/, int seqLabel,
                                     bool maskStates) {
  forwardBackward<LogDomain>(bel, fGen, seq, model, seqLabel, maskStates, chainWork);
  return 1;
}

double ChainEngine::computePartitionFB(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                       int seqLabel, bool maskStates) {
  // log Z depends on the forward vectors only, which the forward pass of
  // computeBeliefsLogFB computes from the same potentials in the same order.
  const int T = seq->length();
  const int K = std::max(model->getNumberOfStates(), 0);
  if (T <= 0) return 0.0;
  if (K == 0) return LOG_ZERO;

  const WeightView wv(model->getWeights(seqLabel));
  const Matrix<int>* mask = maskStates ? model->getStateMatrix(seq) : nullptr;
  const size_t KK = static_cast<size_t>(K) * K;
  chainWork.resize(3 * static_cast<size_t>(K) + KK);
  double* alpha = chainWork.data();
  double* next = alpha + K;
  double* ri = next + K;
  double* M = ri + K;  // K x K, column-major

  potentials::nodePotentials(fGen->getFeatures(seq, model, 0, -1, seqLabel), wv, mask, 0, K, false,
                             alpha);
  for (int i = 1; i < T; ++i) {
    potentials::nodePotentials(fGen->getFeatures(seq, model, i, -1, seqLabel), wv, mask, i, K,
                               false, ri);
    std::fill(M, M + KK, 0.0);
    buildEdge(fGen, seq, model, i, seqLabel, wv, K, M);
    forwardStep(M, alpha, ri, K, next);
    std::swap(alpha, next);
  }
  return logspace::logSum(alpha, K);
}

int ChainEngine::computeBeliefsFB(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                                  Model* model, int /*withPartition*/, int seqLabel,
                                  bool maskStates) {
  forwardBackward<LinearDomain>(bel, fGen, seq, model, seqLabel, maskStates, chainWork);
  return 1;
}

int ChainEngine::computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                                Model* model, int withPartition, int seqLabel, bool maskStates) {
  double logZ = 0.0;
  if (inferenceMode == INFERENCE_FAST &&
      fast.beliefs(&bel, fGen, seq, model, seqLabel, maskStates, logZ))
    return 1;
  return computeBeliefsLogFB(bel, fGen, seq, model, withPartition, seqLabel, maskStates);
}

double ChainEngine::computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                     int seqLabel, bool maskStates) {
  double logZ = 0.0;
  if (inferenceMode == INFERENCE_FAST &&
      fast.beliefs(nullptr, fGen, seq, model, seqLabel, maskStates, logZ))
    return logZ;
  return computePartitionFB(fGen, seq, model, seqLabel, maskStates);
}

FastChainPath* ChainEngine::directChain(const Model* model, const DataSequence*) {
  return inferenceMode == INFERENCE_FAST && model != nullptr ? &fast : nullptr;
}

std::unique_ptr<InferenceEngine> ChainEngine::newWorker() const {
  auto w = std::make_unique<ChainEngine>();
  w->setInferenceMode(inferenceMode);
  return w;
}
