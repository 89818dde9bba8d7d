// RawFeatures: one feature per (state, raw feature) with the raw value of the
// node's frame; S x R ids, id R*s + k, shared by all sequence labels.
#pragma once

#include "features/PerStateRawFeatures.h"

class RawFeatures : public PerStateRawFeatures {
 public:
  RawFeatures();
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
  // From the data: mu (FROM_MEAN), mu + sigma (2u - 1) for a uniform draw u
  // (RANDOM_MEAN_STD), mu / sigma (GAUSSIAN, the linear term of the log
  // density).
  double startWeight(const WeightStart& start, const feature& record) const override;
};
