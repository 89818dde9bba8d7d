#include "toolbox/FeatureScaling.h"

#include <algorithm>
#include <cmath>

#include "model/Model.h"

namespace {

// A deviation this small against the mean is the rounding of the mean of a
// constant feature (the mean is a sum times 1/N), not a spread of values.
const double kConstantRelative = 1e-10;

}  // namespace

void standardisationOf(Vector<double>& mean, Vector<double>& stdDev) {
  for (int k = 0; k < mean.getLength(); ++k) {
    const double sd = stdDev[k];
    if (!std::isfinite(sd) || !std::isfinite(mean[k])) {
      mean[k] = 0.0;
      stdDev[k] = 1.0;
    } else if (!(sd > kConstantRelative * std::fabs(mean[k]))) {
      stdDev[k] = 1.0;
    }
  }
}

ScaledFeatures::ScaledFeatures(DataSet& set, const Model& model) {
  if (!model.hasFeatureScaling()) return;
  const Vector<double>& mean = model.getFeatureMean();
  const Vector<double>& scale = model.getFeatureScale();
  const int R = mean.getLength();
  size_t total = 0;
  for (const DataSequence* seq : set)
    if (const Matrix<double>* x = seq->getPrecomputedFeatures())
      total += static_cast<size_t>(x->getLength());
  original.reserve(total);
  for (const DataSequence* seq : set) {
    Matrix<double>* x = seq->getPrecomputedFeatures();
    if (!x) continue;
    double* v = x->getValues();
    original.insert(original.end(), v, v + x->getLength());
    // Rows beyond the scaling (data that does not match the model, which
    // the checks refuse) are left as they are.
    const int rows = std::min(R, x->getHeight()), H = x->getHeight();
    for (int t = 0; t < x->getWidth(); ++t) {
      double* column = v + static_cast<size_t>(t) * H;
      for (int k = 0; k < rows; ++k) column[k] = (column[k] - mean[k]) / scale[k];
    }
  }
  data = &set;
}

ScaledFeatures::~ScaledFeatures() {
  if (!data) return;
  const double* src = original.data();
  for (const DataSequence* seq : *data) {
    Matrix<double>* x = seq->getPrecomputedFeatures();
    if (!x) continue;
    std::copy(src, src + x->getLength(), x->getValues());
    src += x->getLength();
  }
}
