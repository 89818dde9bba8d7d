/*
 * Gives listNode the unchanged raw value and statisticsStart the plain mean; the base class does
 * the layout and the bounds checks.
 */
#include "features/RawFeatures.h"

RawFeatures::RawFeatures()
    : PerStateRawFeatures("Raw Feature Type", RAW_FEATURE_ID, DirectTerm::WINDOW) {}

void RawFeatures::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                              int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double x) { return x; });
}

double RawFeatures::startWeight(const WeightStart& start, const feature& record) const {
  // With mu = 6, sigma = 2 and u = 0.75, RANDOM_MEAN_STD gives 7.
  return statisticsStart(
      start, record, [](double mu) { return mu; }, [](double mu, double s) { return mu / s; });
}
