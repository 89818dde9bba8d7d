/*
 * Weights each label's expected feature counts by p(y | x) - [y = y*] and sums them, by two
 * routes. computeGradient runs the inference engine once per label and adds into out by global
 * feature id. prepareSequenceTerms works on direct potentials: it tries all labels side by side,
 * falls back to one chain per label, and leaves derivatives in the caller's GradientAdditions
 * instead of writing a gradient. On either route all log partitions must be known before any
 * label's marginals can be scaled. The working buffers are members reused from call to call, so
 * one object handles one sequence at a time.
 */
#include "objectives/GradientHCRF.h"

#include <algorithm>
#include <cmath>

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "inference/LogSpace.h"
#include "model/Model.h"
#include "objectives/EvaluatorHCRF.h"
#include "objectives/SequenceWalk.h"

double GradientHCRF::LogSum(Vector<double>& v) {
  const int n = v.getLength();
  return n > 0 ? logspace::logSum(v.getValues(), n) : 0.0;
}

void GradientHCRF::getRow(int r, Matrix<double> M, Vector<double>* v) {
  // A null v or a row outside M leaves v as it was, and entries of v beyond M's width keep their
  // old values.
  if (v == nullptr || r < 0 || r >= M.getHeight()) return;
  const int n = std::min(M.getWidth(), v->getLength());
  for (int c = 0; c < n; ++c) (*v)[c] = M(r, c);
}

double GradientHCRF::computeGradient(Vector<double>& out, Model* m, DataSequence* seq) {
  if (!ready(seq, m)) return 0.0;
  // Zeroing comes after the ready test, so a refused sequence leaves out unchanged, while a model
  // without labels still gets its F zeros.
  out.create(numberOfFeatures());  // replaced: F zeros
  const int L = m->getNumberOfSequenceLabels();
  if (L <= 0) return 0.0;
  const int T = seq->length();
  const int S = m->getNumberOfStates();
  const int yTrue = seq->getSequenceLabel();

  labelBeliefs.resize(L);
  if (logZ.getLength() != L) logZ.create(L);
  for (int y = 0; y < L; ++y) {
    inferenceEngine->computeBeliefs(labelBeliefs[y], featureGenerator, seq, m, 1, y, false);
    logZ[y] = labelBeliefs[y].partition;
  }
  // With label partitions 1 and 3, logZAll is log 4, and for y* = 0 the coefficients below are
  // 0.25 - 1 = -0.75 and 0.75. They sum to 0 when y* is one of the labels and to 1 when it is not.
  const double logZAll = LogSum(logZ);

  double* g = out.getValues();
  for (int y = 0; y < L; ++y) {
    // d/dw of -log p(y* | x) collects p(y | x) E_y over every label and
    // -E_{y*} for the true one.
    const double coef = std::exp(logZ[y] - logZAll) - (y == yTrue ? 1.0 : 0.0);
    if (coef == 0.0) continue;  // L = 1, or a label with no probability mass
    const Beliefs& bel = labelBeliefs[y];
    // The loops below index beliefs by frame and state without checks, so a label whose records do
    // not match T and S is skipped whole, edges included. Its partition has still counted in
    // logZAll.
    if (!objectives::nodeBeliefsFit(bel, T, S)) continue;
    for (int n = 0; n < T; ++n) {
      const Vector<double>& b = bel.nodeBeliefs[n];
      featureVector* fv = featureGenerator->getFeatures(seq, m, n, -1, y);
      for (const feature& f : *fv) g[f.globalId] += coef * (b[f.nodeState] * f.value);
    }
    objectives::forEachEdge(m, seq, T, [&](int p, int n, int e) {
      // Unlike a misfit in the node beliefs, a misfit here drops this one edge and keeps the
      // label's others.
      if (!objectives::edgeBeliefFits(bel, e, S)) return;
      const Matrix<double>& b = bel.edgeBeliefs[e];
      featureVector* fv = featureGenerator->getFeatures(seq, m, n, p, y);
      for (const feature& f : *fv)
        g[f.globalId] += coef * (b(f.prevNodeState, f.nodeState) * f.value);
    });
  }
  // The result is out alone: 0 comes back on every path and is not the objective's value.
  return 0.0;
}

bool GradientHCRF::prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient,
                                        double& value, bool& gradientDone,
                                        objectives::GradientAdditions& later) {
  if (!onePassApplies(m, seq, gradientDone)) return false;
  const int L = m->getNumberOfSequenceLabels();
  if (L <= 0) return false;
  // labelTerms grows but never shrinks, which keeps the buffers of earlier calls. It may hold more
  // than L entries, so loops must run to L and not to its size.
  if (static_cast<int>(labelTerms.size()) < L) labelTerms.resize(static_cast<size_t>(L));
  fastLogZ.resize(static_cast<size_t>(L));
  // The choice of path is final: once build succeeds, a failure in sharedLabelTerms is returned
  // and labelByLabel is not tried.
  if (hidden->build(featureGenerator, seq, m, L, withGradient))
    return sharedLabelTerms(seq, L, withGradient, value, gradientDone, later);
  return labelByLabel(m, seq, L, withGradient, value, gradientDone, later);
}

bool GradientHCRF::sharedLabelTerms(DataSequence* seq, int L, bool withGradient, double& value,
                                    bool& gradientDone, objectives::GradientAdditions& later) {
  objectives::HcrfChains& chains = *hidden;
  const DirectLayout& first = chains.labels[0].layout;
  const int T = first.T, K = first.K;
  bool allMarginals = true;
  if (!chains.run(withGradient)) {
    // If the forward passes worked but the marginals did not, the partitions are still good. The
    // method then sets value and returns true without setting gradientDone, so true alone does not
    // mean that a gradient was stored.
    if (!(withGradient && chains.multi.forwardOk())) return false;
    allMarginals = false;
  }
  const int yTrue = seq->getSequenceLabel();
  const std::vector<double>& labelLogZ = chains.logZ;
  HcrfValue sum(yTrue);
  for (int y = 0; y < L; ++y) sum.add(y, labelLogZ[static_cast<size_t>(y)]);
  value = sum.value();
  if (!withGradient || !allMarginals) return true;

  // The shared (raw) weights receive sum_y coef_y P_y; each label's own
  // terms coef_y times its marginals summed over the frames (its label-edge
  // terms are the same at every frame: one frame's worth of derivative) and
  // coef_y C_y.
  const double logZAll = logspace::logSum(labelLogZ.data(), L);
  const size_t TK = static_cast<size_t>(T) * K;
  coefs.resize(static_cast<size_t>(L));
  for (int y = 0; y < L; ++y)
    coefs[static_cast<size_t>(y)] =
        std::exp(labelLogZ[static_cast<size_t>(y)] - logZAll) - (y == yTrue ? 1.0 : 0.0);
  shared.assign(TK, 0.0);
  frameSums.assign(static_cast<size_t>(L) * K, 0.0);
  for (int t = 0; t < T; ++t) {
    double* d = shared.data() + static_cast<size_t>(t) * K;
    for (int y = 0; y < L; ++y) {
      const double coef = coefs[static_cast<size_t>(y)];
      if (coef == 0.0) continue;  // L = 1, or a label without probability mass
      // One read of the marginals feeds two sums: d mixes the labels within a frame, already
      // weighted, while sums mixes the frames within a label and stays unweighted until the next
      // loop.
      const double* P = chains.multi.marginals(t, y);
      double* sums = frameSums.data() + static_cast<size_t>(y) * K;
      for (int s = 0; s < K; ++s) {
        d[s] += coef * P[s];
        sums[s] += P[s];
      }
    }
  }
  const Matrix<double>& raw = *seq->getPrecomputedFeatures();
  for (int y = 0; y < L; ++y) {
    const double coef = coefs[static_cast<size_t>(y)];
    if (coef == 0.0) continue;
    objectives::ChainTerms& terms = chains.labels[static_cast<size_t>(y)];
    terms.P.resize(static_cast<size_t>(K));
    const double* sums = frameSums.data() + static_cast<size_t>(y) * K;
    // For marginals 0.2, 0.5 and 0.3 of a state over three frames and coef -0.75, the sum is 1.0
    // and the stored entry is -0.75.
    for (int s = 0; s < K; ++s) terms.P[static_cast<size_t>(s)] = coef * sums[s];
    for (double& c : terms.C) c *= coef;
    objectives::GradientAdditions::Item& add = later.next(terms.layout, raw, false, true, true);
    // terms.P now holds K entries, not T x K, so the item's frame count has to be 1 to match it.
    add.layout.T = 1;
    later.keepNode(add, terms.P);
    later.keepEdge(add, terms.C);
  }
  // The raw weights are common to the labels, so they get one item, laid out as label 0. The items
  // above leave the raw part off, which keeps it from being counted twice.
  later.keepNode(later.next(first, raw, true, false, false), shared);
  gradientDone = true;
  return true;
}

bool GradientHCRF::labelByLabel(Model* m, DataSequence* seq, int L, bool withGradient,
                                double& value, bool& gradientDone,
                                objectives::GradientAdditions& later) {
  const int yTrue = seq->getSequenceLabel();
  bool allMarginals = true;
  if (!objectives::ChainTerms::buildLabels(labelTerms, L, featureGenerator, seq, m, withGradient,
                                           prefixN))
    return false;
  for (int y = 0; y < L; ++y) {
    objectives::ChainTerms& terms = labelTerms[static_cast<size_t>(y)];
    if (!terms.run(chain, nullptr, withGradient, fastLogZ[static_cast<size_t>(y)], true)) {
      // chain is reused for each label, so forwardOk has to be asked before the next run. With a
      // good forward pass the loop goes on, because value needs the log partition of every label.
      if (!(withGradient && chain.forwardOk())) return false;
      allMarginals = false;
    }
  }
  // The value exactly as EvaluatorHCRF adds it up.
  HcrfValue sum(yTrue);
  for (int y = 0; y < L; ++y) sum.add(y, fastLogZ[static_cast<size_t>(y)]);
  value = sum.value();
  if (!withGradient || !allMarginals) return true;

  const double logZAll = logspace::logSum(fastLogZ.data(), L);
  const DirectLayout& first = labelTerms[0].layout;
  const int T = first.T, K = first.K;
  const size_t TK = static_cast<size_t>(T) * K;
  const Matrix<double>& raw = *seq->getPrecomputedFeatures();
  // Shared (raw) weights receive sum_y coef_y P_y in one pass; the per-label
  // tables (label-edge, edge) their own label's coef_y P_y and coef_y C_y.
  shared.assign(TK, 0.0);
  for (int y = 0; y < L; ++y) {
    const double coef =
        std::exp(fastLogZ[static_cast<size_t>(y)] - logZAll) - (y == yTrue ? 1.0 : 0.0);
    objectives::ChainTerms& terms = labelTerms[static_cast<size_t>(y)];
    if (coef == 0.0) continue;  // L = 1, or a label without probability mass
    double* P = terms.P.data();
    // shared must take P before the next loop scales it. With coef -0.75 and P = 0.4 both receive
    // -0.3; in the reverse order shared would get coef twice, 0.225.
    for (size_t k = 0; k < TK; ++k) shared[k] += coef * P[k];
    for (size_t k = 0; k < TK; ++k) P[k] *= coef;
    for (double& c : terms.C) c *= coef;
    objectives::GradientAdditions::Item& add = later.next(terms.layout, raw, false, true, true);
    later.keepNode(add, terms.P);
    later.keepEdge(add, terms.C);
  }
  later.keepNode(later.next(first, raw, true, false, false), shared);
  gradientDone = true;
  return true;
}
