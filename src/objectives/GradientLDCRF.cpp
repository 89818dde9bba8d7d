/*
 * Takes the difference between two sets of marginals, one over all hidden-state paths and one over
 * the paths the labels allow. computeGradient gets both from the inference engine and adds the
 * difference onto out feature by feature. prepareSequenceTerms runs on direct potentials, side by
 * side when the chains can be built that way and otherwise one after the other, and stores the
 * difference in GradientAdditions. Sequences whose labels allow no path count as nothing on both
 * routes.
 */
#include "objectives/GradientLDCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/EvaluatorLDCRF.h"
#include "objectives/SequenceWalk.h"

double GradientLDCRF::computeGradient(Vector<double>& out, Model* m, DataSequence* seq) {
  if (!ready(seq, m)) return 0.0;
  sizeOutput(out, numberOfFeatures());
  if (!ldcrfLabelsReachable(seq, m)) return 0.0;
  const int T = seq->length();
  const int S = m->getNumberOfStates();

  // The partition is not needed here, so the tree path is not asked for it.
  inferenceEngine->computeBeliefs(allPaths, featureGenerator, seq, m, 0, -1, false);
  // Same call as above except for the last flag, which restricts the paths to those the labels
  // allow.
  inferenceEngine->computeBeliefs(allowedPaths, featureGenerator, seq, m, 0, -1, true);
  // Both sets are checked before anything is added, so out never receives one half of the
  // difference without the other.
  if (!objectives::nodeBeliefsFit(allPaths, T, S) ||
      !objectives::nodeBeliefsFit(allowedPaths, T, S))
    return 0.0;

  double* g = out.getValues();
  for (int n = 0; n < T; ++n) {
    const Vector<double>& a = allPaths.nodeBeliefs[n];
    const Vector<double>& b = allowedPaths.nodeBeliefs[n];
    featureVector* fv = featureGenerator->getFeatures(seq, m, n, -1, -1);
    // With 0.3 over all paths and 1.0 over the allowed ones, a feature of value 2 adds (0.3 - 1.0)
    // * 2 = -1.4. A state with equal marginals in both sets adds nothing.
    for (const feature& f : *fv) g[f.id] += (a[f.nodeState] - b[f.nodeState]) * f.value;
  }
  objectives::forEachEdge(m, seq, T, [&](int p, int n, int e) {
    if (!objectives::edgeBeliefFits(allPaths, e, S) ||
        !objectives::edgeBeliefFits(allowedPaths, e, S))
      return;
    const Matrix<double>& a = allPaths.edgeBeliefs[e];
    const Matrix<double>& b = allowedPaths.edgeBeliefs[e];
    featureVector* fv = featureGenerator->getFeatures(seq, m, n, p, -1);
    for (const feature& f : *fv) {
      // Edge beliefs have the previous state as row and the current state as column.
      const int r = f.prevNodeState, c = f.nodeState;
      g[f.id] += (a(r, c) - b(r, c)) * f.value;
    }
  });
  return 0.0;
}

bool GradientLDCRF::prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient,
                                         double& value, bool& gradientDone,
                                         objectives::GradientAdditions& later) {
  if (!onePassApplies(m, seq, gradientDone)) return false;
  const Matrix<int>* allowed = m->getStateMatrix(seq);
  const int T = seq->length(), S = m->getNumberOfStates();
  // This test comes before the runs because they take the matrix as a mask over T frames and S
  // states.
  if (!ldcrfStateMatrixCovers(allowed, T, S)) return countsNothing(value, gradientDone);
  if (paths->build(featureGenerator, seq, m, withGradient)
          ? sideBySide(seq, allowed, withGradient, value, gradientDone, later)
          : oneAfterOther(seq, m, allowed, withGradient, value, gradientDone, later))
    return true;
  // A frame that allows no state makes every run fail: the labels' reach is
  // looked at only then (such a sequence counts nothing).
  if (!ldcrfLabelsReachable(allowed, T, S)) return countsNothing(value, gradientDone);
  return false;
}

bool GradientLDCRF::oneAfterOther(DataSequence* seq, Model* m, const Matrix<int>* allowed,
                                  bool withGradient, double& value, bool& gradientDone,
                                  objectives::GradientAdditions& later) {
  const bool want = withGradient;
  if (!terms.build(featureGenerator, seq, m, -1, withGradient)) return false;
  const DirectLayout& layout = terms.layout;
  const int T = layout.T, K = layout.K;
  const size_t TK = static_cast<size_t>(T) * K, KK = static_cast<size_t>(K) * K;
  maskedC.resize(KK);
  double logZ = 0.0, logZAllowed = 0.0;
  bool marginals = true;
  if (!terms.run(chain, nullptr, want, logZ, true)) {
    // A failed run with a good forward pass still gives a usable log partition, so only the
    // gradient is given up. The value is then returned with gradientDone not set.
    if (!(want && chain.forwardOk())) return false;
    marginals = false;
  }
  // Runs the same N and E again under the mask. It has to come second: chain.marginals() is read
  // below as the masked run's result, while the marginals over all paths are held in terms.P and
  // terms.C.
  if (!chain.run(terms.N.data(), terms.E.data(), T, K, allowed, want, logZAllowed, nullptr,
                 maskedC.data())) {
    if (!(want && chain.forwardOk())) return false;
    marginals = false;
  }
  // This is -log of the share of the allowed paths: with partitions 8 and 2 it is log 4, about
  // 1.386. It is 0 when every path is allowed.
  value = logZ - logZAllowed;
  if (!want || !marginals) return true;
  objectives::GradientAdditions::Item& add =
      later.next(layout, *seq->getPrecomputedFeatures(), true, true, true);
  // keepNode and keepEdge return the kept arrays, so the loops below turn them in place from
  // all-path marginals into the difference.
  double* D = later.keepNode(add, terms.P);
  double* C = later.keepEdge(add, terms.C);
  const double* masked = chain.marginals();
  for (size_t k = 0; k < TK; ++k) D[k] -= masked[k];
  for (size_t k = 0; k < KK; ++k) C[k] -= maskedC[k];
  gradientDone = true;
  return true;
}

bool GradientLDCRF::sideBySide(DataSequence* seq, const Matrix<int>* allowed, bool withGradient,
                               double& value, bool& gradientDone,
                               objectives::GradientAdditions& later) {
  objectives::LdcrfChains& both = *paths;
  objectives::ChainTerms& t = both.terms;
  const int K = t.layout.K;
  // The node derivative straight from the run (both.derivative()): all
  // paths' marginals less the allowed ones'.
  bool marginals = true;
  if (!both.run(allowed, withGradient)) {
    if (!(withGradient && both.multi.forwardOk())) return false;
    marginals = false;
  }
  value = both.logZ - both.logZAllowed;
  if (!withGradient || !marginals) return true;
  const size_t KK = static_cast<size_t>(K) * K;
  // The run delivers the difference for nodes only; edge marginals arrive as two separate tables
  // and are subtracted here.
  for (size_t k = 0; k < KK; ++k) t.C[k] -= both.allowedC[k];
  objectives::GradientAdditions::Item& add =
      later.next(t.layout, *seq->getPrecomputedFeatures(), true, true, true);
  later.keepNode(add, both.derivative());
  later.keepEdge(add, t.C);
  gradientDone = true;
  return true;
}
