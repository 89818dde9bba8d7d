#include "features/RawFeatures.h"

RawFeatures::RawFeatures()
    : PerStateRawFeatures("Raw Feature Type", RAW_FEATURE_ID, DirectTerm::WINDOW) {}

void RawFeatures::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                              int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double x) { return x; });
}

double RawFeatures::startWeight(const WeightStart& start, const feature& record) const {
  double mu, sigma;
  statisticsOf(start, record, mu, sigma);
  switch (start.kind) {
    case WeightStart::RANDOM_MEAN_STD:
      return 2 * start.draws.uniform() * sigma - sigma + mu;
    case WeightStart::FROM_MEAN:
      return mu;
    default:
      return mu / gaussianDeviation(mu, sigma);
  }
}
