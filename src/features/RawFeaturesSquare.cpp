/*
 * Gives listNode the squared raw value and statisticsStart the matching squared centre; the base
 * class does the layout and the bounds checks.
 */
#include "features/RawFeaturesSquare.h"

RawFeaturesSquare::RawFeaturesSquare()
    : PerStateRawFeatures("Raw Feature Type", RAW_FEATURE_SQUARE_ID, DirectTerm::SQUARE) {}

void RawFeaturesSquare::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                                    int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double x) { return x * x; });
}

double RawFeaturesSquare::startWeight(const WeightStart& start, const feature& record) const {
  // With mu = 3 and sigma = 2, FROM_MEAN gives 9 and GAUSSIAN gives -0.125.
  return statisticsStart(
      start, record, [](double mu) { return mu * mu; },
      [](double, double s) { return -1 / (2 * s * s); });
}
