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
  // the direct layout, or, with vector numerics, from the potentials of a
  // forward pass of its own.
  if (objectives::fastChainApplies(inferenceEngine, m, seq)) {
    const int* y = seq->getStateLabels()->getValues();
    if (fastkernels::vectorMath()) {
      double logZ = 0.0;
      if (terms.build(featureGenerator, seq, m, -1, false) &&
          terms.run(chain, nullptr, false, logZ, false))
        return logZ - terms.layout.scoreFromPotentials(terms.N.data(), terms.E.data(), y);
    } else if (terms.layout.build(featureGenerator, seq, m, -1)) {
      const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
      return logZ - terms.layout.scoreLabels(m->getWeights(-1)->getValues(),
                                             *seq->getPrecomputedFeatures(), y);
    }
  }
  const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
  return logZ - featureGenerator->evaluateLabels(seq, m, -1);
}
