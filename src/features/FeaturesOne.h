// FeaturesOne: S x R constant features of value 1 (same block shape as RawFeatures).
#pragma once

#include "features/FeatureType.h"

class FeaturesOne : public FeatureType {
 public:
  FeaturesOne();
  void init(const DataSet& dataSet, const Model& m) override;
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex, int prevNodeIndex,
                   int seqLabel) override;
  void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) override;
};
