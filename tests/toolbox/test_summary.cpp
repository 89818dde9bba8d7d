// The test figures as values, checked against counts made by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "toolbox/TestSummary.h"

namespace {

DataSequence* framesSequence(const std::vector<int>& truth, const std::vector<int>& estimated) {
  const int n = static_cast<int>(truth.size());
  Vector<int>* t = new Vector<int>(n, 0);
  for (int i = 0; i < n; ++i) (*t)[i] = truth[i];
  DataSequence* seq = new DataSequence(new Matrix<double>(n, 1), t, 0);
  Vector<int>* e = new Vector<int>(static_cast<int>(estimated.size()), 0);
  for (size_t i = 0; i < estimated.size(); ++i) (*e)[static_cast<int>(i)] = estimated[i];
  seq->setEstimatedStateLabels(e);
  return seq;
}

}  // namespace

// The report's example: true 0 0 1 1, estimated 0 1 1 1.
TEST(TestSummary, FramesMatchTheReportExample) {
  DataSet data;
  data.push_back(framesSequence({0, 0, 1, 1}, {0, 1, 1, 1}));
  const TestSummary s = summarizeFrames(data, 2);
  EXPECT_TRUE(s.perFrame);
  ASSERT_EQ(s.labels, 2);
  EXPECT_EQ(s.confusion, (std::vector<long long>{1, 0, 1, 2}));  // column-major (true, estimated)
  EXPECT_EQ(s.predicted, (std::vector<std::vector<int>>{{0, 1, 1, 1}}));
  EXPECT_DOUBLE_EQ(s.precision[0], 1.0);
  EXPECT_DOUBLE_EQ(s.recall[0], 0.5);
  EXPECT_DOUBLE_EQ(s.f1[0], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.precision[1], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.recall[1], 1.0);
  EXPECT_DOUBLE_EQ(s.f1[1], 0.8);
  EXPECT_DOUBLE_EQ(s.overallPrecision, 0.75);
  EXPECT_DOUBLE_EQ(s.overallRecall, 0.75);
  EXPECT_DOUBLE_EQ(s.overallF1, 0.75);
}

// A true label the model never had widens the table (its frames are
// errors of the model); missing estimates are not counted as estimated;
// a label that never occurs has undefined figures, given as 0.
TEST(TestSummary, UnseenLabelsGetRowsMissingEstimatesAreNotCounted) {
  DataSet data;
  data.push_back(framesSequence({0, 5, 0}, {-1, 0}));  // third frame has no estimate
  data.push_back(framesSequence({0, 0}, {0, 0}));
  const TestSummary s = summarizeFrames(data, 3);
  ASSERT_EQ(s.labels, 6);
  ASSERT_EQ(s.confusion.size(), 36u);
  EXPECT_EQ(s.predicted[0], (std::vector<int>{-1, 0, -1}));
  long long total = 0;
  for (long long c : s.confusion) total += c;
  EXPECT_EQ(total, 3);                   // the frames with an estimate
  EXPECT_EQ(s.confusion[0], 2);          // 0 -> 0
  EXPECT_EQ(s.confusion[5 + 0 * 6], 1);  // 5 -> 0
  EXPECT_DOUBLE_EQ(s.recall[0], 0.5);    // 2 of the 4 frames truly 0
  EXPECT_DOUBLE_EQ(s.precision[0], 2.0 / 3.0);
  for (int k = 1; k < 6; ++k) {
    EXPECT_EQ(s.precision[k], 0.0);
    EXPECT_EQ(s.recall[k], 0.0);
    EXPECT_EQ(s.f1[k], 0.0);
  }
  EXPECT_DOUBLE_EQ(s.overallRecall, 2.0 / 5.0);  // every true frame counts
  EXPECT_DOUBLE_EQ(s.overallPrecision, 2.0 / 3.0);
  const TestSummary empty = summarizeFrames(DataSet(), 0);
  EXPECT_EQ(empty.labels, 0);
  EXPECT_EQ(empty.overallF1, 0.0);
}

// One label per sequence: the report's hcrf example, given 0 1 1, decoded 0 1 0.
TEST(TestSummary, SequencesMatchTheReportExample) {
  DataSet data;
  const int given[] = {0, 1, 1}, decoded[] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    DataSequence* seq = new DataSequence(new Matrix<double>(2, 1), nullptr, given[i]);
    seq->setEstimatedSequenceLabel(decoded[i]);
    data.push_back(seq);
  }
  const TestSummary s = summarizeSequences(data, 2);
  EXPECT_FALSE(s.perFrame);
  EXPECT_EQ(s.predicted, (std::vector<std::vector<int>>{{0}, {1}, {0}}));
  EXPECT_EQ(s.confusion, (std::vector<long long>{1, 1, 0, 1}));
  EXPECT_DOUBLE_EQ(s.precision[0], 0.5);
  EXPECT_DOUBLE_EQ(s.recall[0], 1.0);
  EXPECT_DOUBLE_EQ(s.precision[1], 1.0);
  EXPECT_DOUBLE_EQ(s.recall[1], 0.5);
  EXPECT_DOUBLE_EQ(s.overallF1, 2.0 / 3.0);
}
