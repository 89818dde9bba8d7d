#include "objectives/EvaluatorCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/FastChainKernels.h"
#include "inference/FastChainPath.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/ChainTerms.h"
#include "objectives/SequenceWalk.h"

double EvaluatorCRF::computeError(DataSequence* seq, Model* m) {
  if (!ready(seq, m)) return 0.0;
  if (!objectives::hasStateLabels(seq, seq->length())) return 0.0;
  // On fast chains the labels are scored as the one-pass gradient scores
  // them (the same bits): term by term in the order of evaluateLabels from
  // the direct layout, or, with vector numerics, as from the potentials
  // (without a copy of them: log Z comes from the engine's fast path, which
  // computes the same).
  if (objectives::fastChainApplies(inferenceEngine, m, seq) &&
      layout.build(featureGenerator, seq, m, -1)) {
    const int* y = seq->getStateLabels()->getValues();
    const double* w = m->getWeights(-1)->getValues();
    const Matrix<double>& raw = *seq->getPrecomputedFeatures();
    double logZ = 0.0;
    const bool scaled = inferenceEngine->directChain(m, seq)->beliefs(nullptr, featureGenerator,
                                                                      seq, m, -1, false, logZ);
    if (fastkernels::vectorMath()) {
      if (scaled) return logZ - layout.scoreAsFromPotentials(w, raw, y);
    } else {
      // Where the scaled pass fails the engine answers with the log-space pass.
      if (!scaled) logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
      return logZ - layout.scoreLabels(w, raw, y);
    }
  }
  const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
  return logZ - featureGenerator->evaluateLabels(seq, m, -1);
}

bool EvaluatorCRF::groupsSequences(Model* m) const {
  return m != nullptr && LaneChains::serves(m->getNumberOfStates());
}

void EvaluatorCRF::computeErrors(DataSequence* const* seqs, int n, Model* m, double* values) {
  lanes.clear();
  const int K = m != nullptr ? m->getNumberOfStates() : 0;
  auto done = [&](int i, int, void*, const LaneChains::Lane& lane, std::vector<double>&,
                  std::vector<double>&) {
    values[i] = lane.ok ? lane.logZ - lane.score : computeError(seqs[i], m);
  };
  objectives::ChainGroup::byLength(seqs, n, order);
  bool again = false;  // a build of this pass before
  for (int i : order) {
    DataSequence* seq = seqs[i];
    // computeError's fast chains, their labels scored from the potentials
    // (the same bits as from the weights where the lanes take them).
    const int T = seq != nullptr ? seq->length() : 0;
    if (!objectives::ChainGroup::fits(T, K) || !ready(seq, m) ||
        !objectives::hasStateLabels(seq, T) ||
        !objectives::fastChainApplies(inferenceEngine, m, seq) ||
        !terms.buildNext(featureGenerator, seq, m, -1, false, again)) {
      values[i] = computeError(seq, m);
      continue;
    }
    again = true;
    if (!lanes.add(terms, i, seq->getStateLabels()->getValues(), nullptr))
      values[i] = computeError(seq, m);
    if (lanes.full()) lanes.run(false, false, done);
  }
  lanes.run(false, false, done);
}
