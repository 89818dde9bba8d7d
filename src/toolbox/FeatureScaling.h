// Standardisation of the raw features: the scaling a model keeps
// (Model::getFeatureMean / getFeatureScale) and the data-set view that
// applies it for the duration of one training or test.
#pragma once

#include <vector>

#include "data/DataSet.h"
#include "data/Matrix.h"

class Model;

// The scale of each raw feature from its mean and population standard
// deviation: the deviation itself, or 1 where it is 0 or negligible
// against the mean (a constant feature, up to the rounding of its mean) or
// not finite. Where the deviation is not finite the mean is taken as 0
// as well, so that such a feature is used as it is. Both vectors are
// changed in place (mean, then stdDev becoming the scale).
void standardisationOf(Vector<double>& mean, Vector<double>& stdDev);

// Replaces every raw value x_k of the data set by (x_k - mean[k]) /
// scale[k] of the model's scaling for the life of the object, and puts the
// original values back, bit for bit, when it ends (also when an exception
// leaves the scope). Does nothing when the model has no scaling. The raw
// features are scaled once, not per evaluation; the originals are kept in
// one buffer of the data set's size meanwhile.
class ScaledFeatures {
 public:
  ScaledFeatures(DataSet& data, const Model& model);
  ~ScaledFeatures();
  ScaledFeatures(const ScaledFeatures&) = delete;
  ScaledFeatures& operator=(const ScaledFeatures&) = delete;

 private:
  DataSet* data = nullptr;       // null when nothing was scaled
  std::vector<double> original;  // every raw value, sequence after sequence
};
