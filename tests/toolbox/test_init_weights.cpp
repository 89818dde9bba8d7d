// Weight initialisation and settings forwarding of the toolboxes.
#include <gtest/gtest.h>

#include <cmath>

#include "features/FeatureGenerator.h"
#include "model/Model.h"
#include "toolbox/ToolboxCRF.h"
#include "toolbox/ToolboxHCRF.h"
#include "toolbox/ToolboxLDCRF.h"

namespace {

DataSequence* sequence(const std::vector<double>& x, const std::vector<int>& y, int seqLabel = 0) {
  const int n = static_cast<int>(x.size());
  Matrix<double>* f = new Matrix<double>(n, 1);
  for (int i = 0; i < n; ++i) (*f)(0, i) = x[i];
  Vector<int>* l = new Vector<int>(n, 0);
  for (int i = 0; i < n; ++i) (*l)[i] = y[i];
  return new DataSequence(f, l, seqLabel);
}

}  // namespace

TEST(ToolboxInit, DefaultsAndForwarding) {
  ToolboxCRF crf(2, 0);
  EXPECT_EQ(crf.getWeightInitType(), 3);
  EXPECT_EQ(crf.getMinRangeWeights(), -1.0);
  EXPECT_EQ(crf.getMaxRangeWeights(), 1.0);
  EXPECT_EQ(crf.getMaxNbIteration(), 200);
  EXPECT_EQ(crf.getDebugLevel(), 1);
  crf.setRegularization(10);
  EXPECT_EQ(crf.getRegularization(), 10);
  ToolboxGHCRF ghcrf(3, 2, 0);
  EXPECT_EQ(ghcrf.getWeightInitType(), 6);
}

TEST(ToolboxInit, ConstantRandomAndStatistics) {
  DataSet data;
  data.push_back(sequence({1, 2}, {0, 1}));
  data.push_back(sequence({3, 4, 5}, {1, 0, 1}));
  ToolboxCRF crf(2, 0);
  crf.initModel(data);
  const int F = crf.getFeatureGenerator()->getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
  ASSERT_EQ(F, 2 + 4);

  crf.setWeightInitType(2);
  crf.setMinRangeWeights(0.5);
  crf.initWeights(data);
  for (int i = 0; i < F; ++i) EXPECT_EQ((*crf.getModel()->getWeights(-1))[i], 0.5);

  for (int type : {3, 7, 0, 4, 5}) {
    crf.setWeightInitType(type);
    crf.setRangeWeights(2, -2);  // width is |max - min|, added to min
    crf.initWeights(data);
    Vector<double>* w = crf.getModel()->getWeights(-1);
    ASSERT_EQ(w->getLength(), F);
    for (int i = 0; i < F; ++i) {
      EXPECT_GE((*w)[i], 2.0);
      EXPECT_LE((*w)[i], 6.0);
    }
  }

  Vector<double> mean(1, 0.0), sd(1, 0.0);
  crf.calculateGlobalMeanAndStd(data, mean, sd);
  EXPECT_DOUBLE_EQ(mean[0], 3.0);
  EXPECT_DOUBLE_EQ(sd[0], std::sqrt(2.0));
}

TEST(ToolboxInit, GaussianUsesMeanAndStdOfRawFeatures) {
  // One raw feature with mean 2 and standard deviation 0.5.
  DataSet data;
  data.push_back(sequence({1.5, 2.5}, {0, 0}, 0));
  data.push_back(sequence({1.5, 2.5}, {0, 0}, 1));
  ToolboxGHCRF tb(2, 2, 0);
  tb.initModel(data);
  tb.initWeights(data);
  FeatureGenerator* gen = tb.getFeatureGenerator();
  featureVector* records = gen->getAllFeatures(tb.getModel(), 1);
  Vector<double>* w = tb.getModel()->getWeights(-1);
  int seen = 0;
  for (int i = 0; i < records->size(); ++i) {
    const feature& f = records->getPtr()[i];
    const double v = (*w)[f.globalId];
    if (f.nodeIndex == 1) {
      EXPECT_DOUBLE_EQ(v, 4.0);
      ++seen;
    } else if (f.nodeIndex == 16) {
      EXPECT_DOUBLE_EQ(v, -2.0);
      ++seen;
    } else if (f.nodeIndex == 32) {
      EXPECT_DOUBLE_EQ(v, -0.5 - std::log(std::sqrt(3.141516 * 0.5)));
      ++seen;
    }
  }
  EXPECT_EQ(seen, 6);
}

TEST(ToolboxInit, LdcrfSizesFromLabels) {
  DataSet data;
  data.push_back(sequence({1, 2, 3}, {0, 1, 2}));
  ToolboxLDCRF tb(3, 2, 0);
  tb.initModel(data);
  EXPECT_EQ(tb.getModel()->getNumberOfStateLabels(), 3);
  EXPECT_EQ(tb.getModel()->getNumberOfStates(), 9);
}
