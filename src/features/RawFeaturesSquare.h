// RawFeaturesSquare: like RawFeatures with the squared raw value; S x R ids,
// id R*s + k, shared by all sequence labels.
#pragma once

#include "features/PerStateRawFeatures.h"

class RawFeaturesSquare : public PerStateRawFeatures {
 public:
  RawFeaturesSquare();
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
};
