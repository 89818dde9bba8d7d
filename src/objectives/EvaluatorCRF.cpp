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
  // (without a copy of them: the engine's fast pass gives log Z).
  if (objectives::fastChainApplies(inferenceEngine, m, seq)) {
    const int* y = seq->getStateLabels()->getValues();
    if (fastkernels::vectorMath()) {
      FastChainPath* fast = inferenceEngine->directChain(m, seq);
      double logZ = 0.0;
      if (fast != nullptr && layout.build(featureGenerator, seq, m, -1) &&
          fast->beliefs(nullptr, featureGenerator, seq, m, -1, false, logZ))
        return logZ - layout.scoreAsFromPotentials(m->getWeights(-1)->getValues(),
                                                   *seq->getPrecomputedFeatures(), y);
    } else if (layout.build(featureGenerator, seq, m, -1)) {
      const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
      return logZ -
             layout.scoreLabels(m->getWeights(-1)->getValues(), *seq->getPrecomputedFeatures(), y);
    }
  }
  const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
  return logZ - featureGenerator->evaluateLabels(seq, m, -1);
}
