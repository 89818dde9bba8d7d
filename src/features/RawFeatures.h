// RawFeatures: one feature per (state, raw feature) with the raw value of the
// node's frame; S x R ids, id R*s + k. Shared by all sequence labels.
#pragma once

#include "features/FeatureType.h"

class RawFeatures : public FeatureType {
 public:
  RawFeatures();
  void init(const DataSet& dataSet, const Model& m) override;
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex, int prevNodeIndex,
                   int seqLabel) override;
  void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) override;
};
