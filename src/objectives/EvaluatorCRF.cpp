#include "objectives/EvaluatorCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/ChainTerms.h"
#include "objectives/SequenceWalk.h"

double EvaluatorCRF::computeError(DataSequence* seq, Model* m) {
  if (!ready(seq, m)) return 0.0;
  if (!objectives::hasStateLabels(seq, seq->length())) return 0.0;
  const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
  // On fast chains the labels are scored from the direct layout, term by
  // term in the order of evaluateLabels (the same bits, without records).
  const bool direct = objectives::fastChainApplies(inferenceEngine, m, seq) &&
                      scoreLayout.build(featureGenerator, seq, m, -1);
  const double score = direct ? scoreLayout.scoreLabels(m->getWeights(-1)->getValues(),
                                                        *seq->getPrecomputedFeatures(),
                                                        seq->getStateLabels()->getValues())
                              : featureGenerator->evaluateLabels(seq, m, -1);
  return logZ - score;
}
