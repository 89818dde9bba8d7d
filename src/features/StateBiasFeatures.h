// StateBiasFeatures: one bias per state, an indicator of value 1 at every
// node (global id s; the same block for every sequence label). For crf the
// states are the frame labels, so this is the per-label bias (intercept) a
// linear-chain model otherwise lacks unless a raw feature is constant; for
// ldcrf and the hidden-state models it is a prior per hidden state. Unlike
// FeaturesOne (S x R constants, one per raw feature) it has S weights; unlike
// LabelEdgeFeatures (S x L, one table per sequence label) it is shared.
#pragma once

#include "features/FeatureType.h"

class StateBiasFeatures : public FeatureType {
 public:
  StateBiasFeatures();
  void init(const DataSet& dataSet, const Model& m) override;
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
  void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) override;
  WeightCount weightCount(double S, double L) const override;
  DirectTerm directTerm(int S, int L, int seqLabel) const override;
};
