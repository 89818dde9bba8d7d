/*
 * Runs one partition computation per sequence label and folds the log values either into the loss
 * of the labelled sequence or into the best label with its scores.
 */
#include "objectives/EvaluatorHCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "inference/LogSpace.h"
#include "model/Model.h"
#include "objectives/ChainTerms.h"

double EvaluatorHCRF::computeError(DataSequence* seq, Model* m) {
  if (!ready(seq, m)) return 0.0;
  const int L = m->getNumberOfSequenceLabels();
  HcrfValue sum(seq->getSequenceLabel());
  // The labels side by side where GradientHCRF's one pass takes them so:
  // the same value, bit for bit.
  if (objectives::fastChainApplies(inferenceEngine, m, seq) &&
      hidden->build(featureGenerator, seq, m, L, false) && hidden->run(false)) {
    // Labels must be added from 0 upwards, because HcrfValue restarts its sum at label 0. With log
    // values 0 and 0 and true label 1, the result is log 2 - 0, about 0.693.
    for (int y = 0; y < L; ++y) sum.add(y, hidden->logZ[static_cast<size_t>(y)]);
    return sum.value();
  }
  for (int y = 0; y < L; ++y)
    sum.add(y, inferenceEngine->computePartition(featureGenerator, seq, m, y, false));
  return sum.value();
}

int EvaluatorHCRF::computeSequenceLabel(DataSequence* seq, Model* m, Matrix<double>* scores) {
  if (!ready(seq, m)) return 0;
  const int L = m->getNumberOfSequenceLabels();
  if (scores != nullptr) scores->create(1, L);  // L rows x 1 column
  double best = -1e8;
  int result = -1;
  for (int y = 0; y < L; ++y) {
    const double v = inferenceEngine->computePartition(featureGenerator, seq, m, y, false);
    if (scores != nullptr) (*scores)(y, 0) = v;
    // A NaN fails this comparison and so is never chosen.
    if (v > best) {
      best = v;
      result = y;
    }
  }
  return result;
}
