// RawFeaturesSquare: like RawFeatures with the squared raw value; S x R ids.
#pragma once

#include "features/FeatureType.h"

class RawFeaturesSquare : public FeatureType {
 public:
  RawFeaturesSquare();
  void init(const DataSet& dataSet, const Model& m) override;
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex, int prevNodeIndex,
                   int seqLabel) override;
  void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) override;
};
