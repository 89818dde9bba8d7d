#include "features/FeaturesOne.h"

#include <cmath>

FeaturesOne::FeaturesOne()
    : PerStateRawFeatures("Feature One Type", FEATURES_ONE_ID, DirectTerm::ONE) {}

void FeaturesOne::getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                              int prevNodeIndex, int seqLabel) {
  listNode(list, seq, m, nodeIndex, prevNodeIndex, seqLabel, [](double) { return 1.0; });
}

double FeaturesOne::startWeight(const WeightStart& start, const feature& record) const {
  // GAUSSIAN: mu^2 / (-2 mu^2) is -0.5 for every non-zero mean; it is taken
  // as -0.5 for a zero mean too (0/0 otherwise).
  return statisticsStart(
      start, record, [](double mu) { return mu; },
      [](double, double s) { return -0.5 - std::log(std::sqrt(3.141516 * s)); });
}
