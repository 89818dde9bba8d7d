// EdgeFeatures: transition indicators, one per (previous state i, state j) on
// every edge; one S x S table per sequence label (global id S*S*y + S*i + j,
// per-label id S*i + j), a single table when the model has no labels.
#pragma once

#include "features/FeatureType.h"

class EdgeFeatures : public FeatureType {
 public:
  EdgeFeatures();
  void computeFeatureMask(Matrix<int>& featureMask, const Model& m) override;
  bool isEdgeFeatureType() const override { return true; }
  // After the first node types.
  FeaturePlacement placement() const override { return FeaturePlacement::AFTER_NODES; }
  // S x S per label (one table without labels).
  WeightCount weightCount(double S, double L) const override;
  // The label's S x S table (EDGE).
  DirectTerm directTerm(int S, int L, int seqLabel) const override;
  void init(const DataSet& dataSet, const Model& m) override;
  void getFeatures(featureVector& list, DataSequence* seq, Model* m, int nodeIndex,
                   int prevNodeIndex, int seqLabel) override;
  void getAllFeatures(featureVector& list, Model* m, int nbRawFeatures) override;
};
