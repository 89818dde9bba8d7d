// RawFeaturesSquare: like RawFeatures with the squared raw value; S x R ids,
// id R*s + k, shared by all sequence labels.
#pragma once

#include "features/PerStateRawFeatures.h"

class RawFeaturesSquare : public PerStateRawFeatures {
 public:
  RawFeaturesSquare();
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
  // From the data: mu^2 (FROM_MEAN), mu^2 + sigma (2u - 1) (RANDOM_MEAN_STD),
  // -1 / (2 sigma^2) (GAUSSIAN, the quadratic term of the log density).
  double startWeight(const WeightStart& start, const feature& record) const override;
};
