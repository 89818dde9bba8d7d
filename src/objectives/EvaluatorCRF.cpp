#include "objectives/EvaluatorCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/FastChainKernels.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/ChainTerms.h"
#include "objectives/SequenceWalk.h"

double EvaluatorCRF::computeError(DataSequence* seq, Model* m) {
  if (!ready(seq, m)) return 0.0;
  if (!objectives::hasStateLabels(seq, seq->length())) return 0.0;
  // On fast chains the labels are scored as the one-pass gradient scores
  // them (the same bits): term by term in the order of evaluateLabels from
  // the direct layout, or, with vector numerics, from the potentials of the
  // forward pass. The layout and potentials are built once, for both log Z
  // (the engine's fast path computes the same) and the score.
  if (objectives::fastChainApplies(inferenceEngine, m, seq) &&
      terms.build(featureGenerator, seq, m, -1, false)) {
    const int* y = seq->getStateLabels()->getValues();
    double logZ = 0.0;
    const bool scaled = terms.run(chain, nullptr, false, logZ, false);
    if (fastkernels::vectorMath()) {
      if (scaled) return logZ - terms.layout.scoreFromPotentials(terms.N.data(), terms.E.data(), y);
    } else {
      // Where the scaled pass fails the engine answers with the log-space pass.
      if (!scaled) logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
      return logZ - terms.layout.scoreLabels(m->getWeights(-1)->getValues(),
                                             *seq->getPrecomputedFeatures(), y);
    }
  }
  const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
  return logZ - featureGenerator->evaluateLabels(seq, m, -1);
}
