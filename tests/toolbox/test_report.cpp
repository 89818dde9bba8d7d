// The test reports, fed with fixed decodings.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "toolbox/TestReport.h"
#include "toolbox/ToolboxCRF.h"
#include "toolbox/ToolboxHCRF.h"

namespace {

// Decodes every sequence to fixed labels, whatever the weights.
class FixedEvaluator : public Evaluator {
 public:
  std::vector<std::vector<int>> frameLabels;  // per sequence, per frame
  std::vector<int> sequenceLabels;
  // Position in the script, advanced by either decoding method. A test needs one entry per decoded
  // sequence, in data order, and further entries if it runs the report again.
  int next = 0;
  int states = 2;

  double computeError(DataSequence*, Model*) override { return 0.0; }
  void computeStateLabels(DataSequence* seq, Model*, Vector<int>* labels, int,
                          Matrix<double>* probabilities) override {
    // The script sets the number of labels but the sequence sets the width of the probabilities,
    // so both lengths must agree. Each label must also lie in 0 .. states - 1, because it is used
    // as a row index below.
    const std::vector<int>& l = frameLabels[next++];
    labels->create(static_cast<int>(l.size()));
    probabilities->create(seq->length(), states);
    for (size_t i = 0; i < l.size(); ++i) {
      (*labels)[i] = l[i];
      (*probabilities)(l[i], i) = 1.0;
    }
  }
  int computeSequenceLabel(DataSequence*, Model*, Matrix<double>* scores) override {
    scores->create(1, 2);
    return sequenceLabels[next++];
  }
};

DataSequence* sequence(const std::vector<int>& labels, int seqLabel = 0) {
  const int n = static_cast<int>(labels.size());
  Vector<int>* y = new Vector<int>(n, 0);
  for (int i = 0; i < n; ++i) (*y)[i] = labels[i];
  // The feature values do not matter, as FixedEvaluator never reads them; only the frame count
  // does.
  return new DataSequence(new Matrix<double>(n, 1), y, seqLabel);
}

// An undefined figure (0 / 0) prints the same on every compiler.
const std::string kNan = "-nan";

struct CoutCapture {
  std::ostringstream buf;
  std::streambuf* old;
  // buf is declared before old, so it already exists when its buffer is handed to cout. The
  // destructor restores cout even when a failed assertion leaves the test early.
  CoutCapture() : old(std::cout.rdbuf(buf.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old); }
};

const std::string kHeader = "Label\tTrue+\tMarked+\tDetect+\tPrec.\tRecall\tF1\n";
const std::string kRule = std::string(71, '-') + "\n";

// Exposes the hcrf test with a replaced evaluator.
class HcrfUnderTest : public ToolboxHCRF {
 public:
  explicit HcrfUnderTest(std::unique_ptr<Evaluator> e) : ToolboxHCRF(2, 2, 0) {
    evaluator = std::move(e);
    // These tests never call initModel, so the number of sequence labels is set by hand.
    model->setNumberOfSequenceLabels(2);
  }
};

}  // namespace

TEST(TestReport, CrfFrameAndSequenceSections) {
  DataSet data;
  data.push_back(sequence({0, 0, 1, 1}));
  FixedEvaluator ev;
  ev.frameLabels = {{0, 1, 1, 1}};
  Model model(-1, -1, -1);
  model.setNumberOfStates(2);
  CoutCapture cap;
  const double f = testFrameLabels(data, &model, &ev, nullptr, nullptr, 2);
  const std::string& nan = kNan;
  // Each row gives hits, true count and decoded count, then hits over true, hits over decoded and
  // their F1. Label 0 has 1 hit, 2 true frames and 1 decoded: 50, 100, 66.6667. The sequence is
  // truly 0 but decoded as 1, so there is no hit; an empty denominator prints 0 as a percentage,
  // while F1 becomes 0 / 0.
  EXPECT_EQ(cap.buf.str(), "\nCalculations per samples:\n" + kHeader +
                               "0:\t1\t2\t1\t50\t100\t66.6667\n"
                               "1:\t2\t2\t3\t100\t66.6667\t80\n" +
                               kRule + "Ov:\t3\t4\t4\t75\t75\t75\n" +
                               "\nCalculations per sequences:\n" + kHeader + "0:\t0\t1\t0\t0\t0\t" +
                               nan + "\n" + "1:\t0\t0\t1\t0\t0\t" + nan + "\n" + kRule +
                               "Ov:\t0\t1\t1\t0\t0\t" + nan + "\n");
  // The return value is the overall F1 of the frames, in percent, not that of the sequences.
  EXPECT_DOUBLE_EQ(f, 75.0);
  EXPECT_EQ(data.at(0)->getEstimatedSequenceLabel(), 1);
  EXPECT_EQ((*data.at(0)->getEstimatedStateLabels())[1], 1);
}

TEST(TestReport, QuietAtDebugLevelZeroAndAppendsToFiles) {
  DataSet data;
  data.push_back(sequence({0, 0, 1, 1}));
  FixedEvaluator ev;
  // One entry for each of the three runs below over the single sequence.
  ev.frameLabels = {{0, 1, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}};
  Model model(-1, -1, -1);
  model.setNumberOfStates(2);
  model.setDebugLevel(0);
  {
    CoutCapture cap;
    EXPECT_DOUBLE_EQ(testFrameLabels(data, &model, &ev, nullptr, nullptr, 2), 75.0);
    EXPECT_EQ(cap.buf.str(), "");
  }
  // The statistics file is appended to, so a report left by an earlier run would satisfy the
  // second search below by itself.
  std::remove("report.txt");
  char stats[] = "report.txt";
  char out[] = "frames.txt";
  testFrameLabels(data, &model, &ev, out, stats, 2);
  testFrameLabels(data, &model, &ev, out, stats, 2);
  std::ifstream r("report.txt");
  std::string all((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
  // Position 1, because the report begins with an empty line. The next search starts at 10, past
  // this heading, so it can only find that of the second run.
  EXPECT_EQ(all.find("Calculations per samples:"), 1u);
  EXPECT_NE(all.find("Calculations per samples:", 10), std::string::npos);
  std::ifstream o("frames.txt");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(o, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);  // truncated, not appended
  // Frame 1: true label 0, decoded label 1, then the probabilities of the two states.
  EXPECT_EQ(lines[1], "0\t1\t0\t1");
}

// A label the model never had is an error of the model with its own row;
// negative labels and frames without labels are decoded but not counted.
TEST(TestReport, UnseenLabelsCountAsErrorsNegativeOnesAreLeftOut) {
  DataSet data;
  data.push_back(sequence({0, 5, -1, 1}));
  data.push_back(new DataSequence(new Matrix<double>(2, 1), nullptr, 0));  // no labels
  FixedEvaluator ev;
  ev.frameLabels = {{0, 1, 1, 1}, {1, 1}};
  Model model(-1, -1, -1);
  model.setNumberOfStates(2);
  CoutCapture cap;
  const double f = testFrameLabels(data, &model, &ev, nullptr, nullptr, 2);
  // True: frames 0, 1 (label 5) and 3; detected 0 and 3; all six frames marked.
  const double a = 200.0 / 3, b = 200.0 / 6;
  // a is 2 hits over 3 true frames and b is 2 hits over 6 decoded ones, which gives an F1 of about
  // 44.44.
  EXPECT_NEAR(f, 2 * a * b / (a + b), 1e-12);
  const std::string report = cap.buf.str();
  EXPECT_NE(report.find("\n5:\t0\t1\t0\t0\t0\t-nan\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Ov:\t2\t3\t6\t"), std::string::npos) << report;
  // The sequence without labels still receives its decoded ones.
  EXPECT_EQ(data.at(1)->getEstimatedStateLabels()->getLength(), 2);
}

TEST(TestReport, HcrfSequenceSection) {
  DataSet data;
  data.push_back(sequence({0}, 0));
  data.push_back(sequence({0}, 1));
  data.push_back(sequence({0}, 1));
  data.push_back(sequence({0}, 7));  // a label the model does not know: an error
  auto ev = std::make_unique<FixedEvaluator>();
  // The third sequence is decoded wrongly, and the fourth gets -1, which belongs to no label. That
  // one is left out of the decoded total, hence 3 and not 4 in the overall row.
  ev->sequenceLabels = {0, 1, 0, -1};
  HcrfUnderTest tb(std::move(ev));
  CoutCapture cap;
  const double f = tb.test(data, nullptr, nullptr);
  std::string unseenRows;
  // Rows run up to the largest true label, 7, so the labels 2 to 6 that occur nowhere are printed
  // with zero counts.
  for (int k = 2; k < 7; ++k) unseenRows += std::to_string(k) + ":\t0\t0\t0\t0\t0\t-nan\n";
  EXPECT_EQ(cap.buf.str(), "\nCalculations per sequences:\n" + kHeader +
                               "0:\t1\t1\t2\t100\t50\t66.6667\n"
                               "1:\t1\t2\t1\t50\t100\t66.6667\n" +
                               unseenRows + "7:\t0\t1\t0\t0\t0\t-nan\n" + kRule +
                               "Ov:\t2\t4\t3\t50\t66.6667\t57.1429\n");
  EXPECT_NEAR(f, 2 * 50.0 * (200.0 / 3) / (50.0 + 200.0 / 3), 1e-9);
  EXPECT_EQ(data.at(3)->getEstimatedSequenceLabel(), -1);
}

TEST(TestReport, SequencePercentagesKeepThreeDecimals) {
  LabelCounts c(1);
  c.detected[0] = 2;
  c.truth[0] = 3;
  c.marked[0] = 2;
  std::ostringstream out;
  writeReportRows(&out, c, true);
  // 2 / 3 is cut to 66.666, not rounded to 66.667, and F1 is computed from the cut value: 2 *
  // 66.666 * 100 / 166.666 = 79.9995, where the exact ratio would give 80. Only the first row is
  // compared; the text after it is ignored.
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "0:\t2\t3\t2\t66.666\t100\t79.9995");
}
