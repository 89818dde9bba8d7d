// FeaturesOne: S x R constant features of value 1 (same block shape as
// RawFeatures); id R*s + k, shared by all sequence labels.
#pragma once

#include "features/PerStateRawFeatures.h"

class FeaturesOne : public PerStateRawFeatures {
 public:
  FeaturesOne();
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
  // From the data: mu (FROM_MEAN), mu + sigma (2u - 1) (RANDOM_MEAN_STD),
  // -0.5 - log(sqrt(3.141516 sigma)) (GAUSSIAN, the constant of the log
  // density).
  double startWeight(const WeightStart& start, const feature& record) const override;
};
