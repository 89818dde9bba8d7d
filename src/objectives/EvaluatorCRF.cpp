#include "objectives/EvaluatorCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/ChainTerms.h"
#include "objectives/SequenceWalk.h"

double EvaluatorCRF::computeError(DataSequence* seq, Model* m) {
  if (!ready(seq, m)) return 0.0;
  if (!objectives::hasStateLabels(seq, seq->length())) return 0.0;
  // On fast chains one forward pass on the direct potentials gives log Z,
  // and the labels are scored from the same potentials (as the one-pass
  // gradient does: the same bits).
  if (objectives::fastChainApplies(inferenceEngine, m, seq) &&
      terms.build(featureGenerator, seq, m, -1, false)) {
    double logZ = 0.0;
    if (terms.run(chain, nullptr, false, logZ, false))
      return logZ - terms.layout.scoreFromPotentials(terms.N.data(), terms.E.data(),
                                                     seq->getStateLabels()->getValues());
  }
  const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
  return logZ - featureGenerator->evaluateLabels(seq, m, -1);
}
