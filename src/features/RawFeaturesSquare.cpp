#include "features/RawFeaturesSquare.h"

RawFeaturesSquare::RawFeaturesSquare()
    : PerStateRawFeatures("Raw Feature Type", RAW_FEATURE_SQUARE_ID, DirectTerm::SQUARE) {}

void RawFeaturesSquare::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                                    int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double x) { return x * x; });
}

double RawFeaturesSquare::startWeight(const WeightStart& start, const feature& record) const {
  double mu, sigma;
  statisticsOf(start, record, mu, sigma);
  switch (start.kind) {
    case WeightStart::RANDOM_MEAN_STD:
      return 2 * start.draws.uniform() * sigma - sigma + mu * mu;
    case WeightStart::FROM_MEAN:
      return mu * mu;
    default: {
      const double s = gaussianDeviation(mu, sigma);
      return -1 / (2 * s * s);
    }
  }
}
