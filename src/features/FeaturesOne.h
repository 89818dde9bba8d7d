// FeaturesOne: S x R constant features of value 1 (same block shape as
// RawFeatures); id R*s + k, shared by all sequence labels.
#pragma once

#include "features/PerStateRawFeatures.h"

class FeaturesOne : public PerStateRawFeatures {
 public:
  FeaturesOne();
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
};
