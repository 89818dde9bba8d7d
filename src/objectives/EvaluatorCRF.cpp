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
  // On fast chains one forward pass on the direct potentials gives log Z,
  // and the labels are scored as the one-pass gradient scores them (the
  // same bits).
  if (objectives::fastChainApplies(inferenceEngine, m, seq) &&
      terms.build(featureGenerator, seq, m, -1, false)) {
    double logZ = 0.0;
    const int* y = seq->getStateLabels()->getValues();
    if (terms.run(chain, nullptr, false, logZ, false))
      return logZ - (fastkernels::vectorMath()
                         ? terms.layout.scoreFromPotentials(terms.N.data(), terms.E.data(), y)
                         : terms.layout.scoreLabels(m->getWeights(-1)->getValues(),
                                                    *seq->getPrecomputedFeatures(), y));
  }
  const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
  return logZ - featureGenerator->evaluateLabels(seq, m, -1);
}
