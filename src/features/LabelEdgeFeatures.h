// LabelEdgeFeatures: one indicator per (state s, sequence label y) at every
// node (global id S*y + s, per-label id s); none without sequence labels.
// A node type despite its name.
#pragma once

#include "features/FeatureType.h"

class LabelEdgeFeatures : public FeatureType {
 public:
  LabelEdgeFeatures();
  void computeFeatureMask(Matrix<int>& featureMask, const Model& m) override;
  // The first types of a layout: at the front.
  FeaturePlacement placement() const override { return FeaturePlacement::FRONT; }
  // S x L (none without labels).
  WeightCount weightCount(double S, double L) const override;
  // The label's S indicators (INDICATOR, per label); nothing without a label.
  DirectTerm directTerm(int S, int L, int seqLabel) const override;
  void init(const DataSet& dataSet, const Model& m) override;
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
  void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) override;
};
