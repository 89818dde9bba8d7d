#include "objectives/GradientCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/FastChainKernels.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/SequenceWalk.h"

double GradientCRF::computeGradient(Vector<double>& out, Model* m, DataSequence* seq) {
  if (!ready(seq, m)) return 0.0;
  sizeOutput(out, numberOfFeatures());
  const int T = seq->length();
  const int S = m->getNumberOfStates();
  if (!objectives::hasStateLabels(seq, T)) return 0.0;

  inferenceEngine->computeBeliefs(beliefs, featureGenerator, seq, m, 0, -1, false);
  if (!objectives::nodeBeliefsFit(beliefs, T, S)) return 0.0;

  const Vector<int>& y = *seq->getStateLabels();
  double* g = out.getValues();

  // Each entry receives belief * value - [state observed] * value: the
  // negation of (observed - expected), term by term.
  for (int n = 0; n < T; ++n) {
    const Vector<double>& b = beliefs.nodeBeliefs[n];
    featureVector* fv = featureGenerator->getFeatures(seq, m, n, -1, -1);
    for (const feature& f : *fv) {
      if (f.nodeState == y[n]) g[f.id] -= f.value;
      g[f.id] += b[f.nodeState] * f.value;
    }
  }
  objectives::forEachEdge(m, seq, T, [&](int p, int n, int e) {
    if (!objectives::edgeBeliefFits(beliefs, e, S)) return;
    const Matrix<double>& b = beliefs.edgeBeliefs[e];
    featureVector* fv = featureGenerator->getFeatures(seq, m, n, p, -1);
    for (const feature& f : *fv) {
      if (f.nodeState == y[n] && f.prevNodeState == y[p]) g[f.id] -= f.value;
      g[f.id] += b(f.prevNodeState, f.nodeState) * f.value;
    }
  });
  return 0.0;
}

bool GradientCRF::prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient,
                                       double& value, bool& gradientDone,
                                       objectives::GradientAdditions& later) {
  if (!onePassApplies(m, seq, gradientDone)) return false;
  const int T = seq->length();
  if (!objectives::hasStateLabels(seq, T)) return countsNothing(value, gradientDone);
  if (!terms.build(featureGenerator, seq, m, -1, withGradient)) return false;
  double logZ = 0.0;
  const DirectLayout& layout = terms.layout;
  const Matrix<double>& raw = *seq->getPrecomputedFeatures();
  const int* y = seq->getStateLabels()->getValues();
  bool ok = false;
  double score = 0.0;
  FrameTasks* tasks = fastkernels::vectorMath() ? nullptr : objectives::chainTasks(T, layout.K);
  if (tasks != nullptr) {
    // The labels' score (from the weights) beside the forward-backward.
    tasks->run(2, [&](int i) {
      if (i == 0)
        ok = terms.run(chain, nullptr, withGradient, logZ, false);
      else
        score = layout.scoreLabels(m->getWeights(-1)->getValues(), raw, y);
    });
  } else {
    ok = terms.run(chain, nullptr, withGradient, logZ, false);
  }
  if (!ok && !(withGradient && chain.forwardOk())) return false;
  if (tasks == nullptr)
    score = fastkernels::vectorMath()
                ? layout.scoreFromPotentials(terms.N.data(), terms.E.data(), y)
                : layout.scoreLabels(m->getWeights(-1)->getValues(), raw, y);
  value = logZ - score;
  if (!withGradient || !ok) return true;

  // Expected minus observed counts: marginals less the indicator of the
  // observed state, summed edge marginals less the observed transitions.
  const int K = layout.K;
  objectives::GradientAdditions::Item& add = later.next(layout, raw, true, true, true);
  double* D = later.keepNode(add, chain);
  double* C = later.keepEdge(add, terms.C);
  for (int t = 0; t < T; ++t)
    if (y[t] >= 0 && y[t] < K) D[static_cast<size_t>(t) * K + y[t]] -= 1.0;
  for (int t = 1; t < T; ++t)
    if (y[t - 1] >= 0 && y[t - 1] < K && y[t] >= 0 && y[t] < K)
      C[y[t - 1] + static_cast<size_t>(y[t]) * K] -= 1.0;
  gradientDone = true;
  return true;
}
