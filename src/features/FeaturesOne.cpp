#include "features/FeaturesOne.h"

#include <cmath>

FeaturesOne::FeaturesOne()
    : PerStateRawFeatures("Feature One Type", FEATURES_ONE_ID, DirectTerm::ONE) {}

void FeaturesOne::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                              int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double) { return 1.0; });
}

double FeaturesOne::startWeight(const WeightStart& start, const feature& record) const {
  double mu, sigma;
  statisticsOf(start, record, mu, sigma);
  switch (start.kind) {
    case WeightStart::RANDOM_MEAN_STD:
      return 2 * start.draws.uniform() * sigma - sigma + mu;
    case WeightStart::FROM_MEAN:
      return mu;
    default:
      // mu^2 / (-2 mu^2) is -0.5 for every non-zero mean; it is taken as
      // -0.5 for a zero mean too (0/0 otherwise).
      return -0.5 - std::log(std::sqrt(3.141516 * gaussianDeviation(mu, sigma)));
  }
}
