// Model file and the adjacency / state matrix files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "data/SafeFile.h"
#include "model/Model.h"
#include "support/sequences.h"

using namespace support;

namespace {

// An hcrf-like model: 2 states, 2 sequence labels, 4 features; label 0 sees
// ids 0, 1, 2 and label 1 ids 0, 1, 3.
void makeLabelledModel(Model& m) {
  m.setNumberOfStates(2);
  m.setNumberOfSequenceLabels(2);
  Matrix<int> mask;
  mask.create(2, 4);
  // Rows are features and columns are labels. Both columns mark three features, as a model file
  // must have the same count in each column to be read back.
  mask(0, 0) = mask(1, 0) = mask(2, 0) = 1;
  mask(0, 1) = mask(1, 1) = mask(3, 1) = 1;
  m.setFeatureMask(mask);
  // -1.126 has one decimal more than the file keeps, so it comes back as -1.13 and shows the
  // rounding.
  Vector<double> w = makeVector({0.25, -1.126, 2, 3.5});
  m.setWeights(&w);
}

}  // namespace

TEST(File, CrfModelTextAndRoundTrip) {
  Model m(3);
  Vector<double> w = makeVector({0.456, -1.5});
  m.setWeights(&w);
  std::ostringstream out;
  ASSERT_EQ(m.write(&out), 0);
  // The first four numbers are states, sequence labels, state labels and features per label. After
  // two more come the weights, headed "rows,columns", and then the mask, which is "0,0" for a
  // model without one.
  EXPECT_EQ(out.str(), "3\n0\n0\n0\n0\n0\n2,1\n0.46\n-1.50\n0,0\n");

  // The empty file only supplies a path; save then replaces its content.
  const std::string name = writeFile("crf_model.txt", "");
  ASSERT_EQ(m.save(name.c_str()), 0);
  EXPECT_EQ(readFile(name), out.str());
  Model back;
  ASSERT_EQ(back.load(name.c_str()), 0);
  EXPECT_EQ(back.getNumberOfStates(), 3);
  // Loading gives the rounded weights, not the originals: 0.456 was written as 0.46.
  EXPECT_EQ(entries(*back.getWeights(-1)), (std::vector<double>{0.46, -1.5}));
  EXPECT_EQ(back.getFeatureMask()->getLength(), 0);
  EXPECT_EQ(back.getWeights(0), nullptr);
}

TEST(File, LabelledModelKeepsItsMaskExactly) {
  Model m;
  makeLabelledModel(m);
  std::ostringstream out;
  ASSERT_EQ(m.write(&out), 0);
  // The mask block has one line per feature and one column per label: "1,0" is feature 2, seen by
  // label 0 only, and "0,1" is feature 3, seen by label 1 only.
  EXPECT_EQ(out.str(), "2\n2\n0\n3\n0\n0\n4,1\n0.25\n-1.13\n2.00\n3.50\n4,2\n1,1\n1,1\n1,0\n0,1\n");
  std::istringstream in(out.str());
  Model back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(back.getNumberOfSequenceLabels(), 2);
  EXPECT_EQ(back.getNumberOfFeaturesPerLabel(), 3);
  const Matrix<int>& mask = *back.getFeatureMask();
  const Matrix<int>& orig = *m.getFeatureMask();
  ASSERT_EQ(mask.getHeight(), 4);
  ASSERT_EQ(mask.getWidth(), 2);
  for (int f = 0; f < 4; ++f)
    for (int y = 0; y < 2; ++y) EXPECT_EQ(mask(f, y), orig(f, y));
  // The per-label vectors are not in the file; they have to be rebuilt from the weights and the
  // mask that were read.
  EXPECT_EQ(entries(*back.getWeights(0)), (std::vector<double>{0.25, -1.13, 2}));
  EXPECT_EQ(entries(*back.getWeights(1)), (std::vector<double>{0.25, -1.13, 3.5}));
  std::ostringstream again;
  back.write(&again);
  // Rounding happens once: values that already have two decimals are written unchanged, so the
  // second text equals the first.
  EXPECT_EQ(again.str(), out.str());
}

// A malformed file changes nothing: sizes, types, weights and mask stay.
TEST(File, MalformedFilesFailAndChangeNothing) {
  struct Case {
    const char* what;
    const char* text;
  };
  // Each text breaks one rule, some only in its last section, so a reader that stored values while
  // parsing would be caught. In "columns with different counts" label 0 marks one feature and
  // label 1 marks two. "no mask" shows that even a model without labels needs its "0,0".
  const Case cases[] = {
      {"empty", ""},
      {"ends after the numbers", "4\n0\n0\n0\n1\n2\n"},
      {"not a number", "abc\n"},
      {"negative states", "-3\n0\n0\n0\n0\n0\n0,0\n0,0\n"},
      {"absurd states", "2000000000\n0\n0\n0\n0\n0\n0,0\n0,0\n"},
      {"absurd sequence labels", "2\n1000000000\n0\n0\n0\n0\n0,0\n0,0\n"},
      {"absurd states x state labels", "1000000\n0\n1000000\n0\n0\n1\n0,0\n0,0\n"},
      {"number too large for an int", "99999999999999999999\n"},
      {"weights announce more than they hold", "2\n0\n0\n0\n0\n0\n1000000,1\n1.0\n"},
      {"absurd weight block", "2\n0\n0\n0\n0\n0\n2000000000,2000000000\n"},
      {"two-dimensional weights", "2\n0\n0\n0\n0\n0\n2,2\n1.0,2.0\n3.0,4.0\n0,0\n"},
      {"weight not a number", "2\n0\n0\n0\n0\n0\n2,1\nnan\n1.0\n0,0\n"},
      {"infinite weight", "2\n0\n0\n0\n0\n0\n2,1\n1.0\n-inf\n0,0\n"},
      {"weight beyond the doubles", "2\n0\n0\n0\n0\n0\n1,1\n1e400\n0,0\n"},
      {"no mask", "2\n0\n0\n0\n0\n0\n2,1\n1.0\n2.0\n"},
      {"truncated mask", "2\n2\n0\n1\n0\n0\n2,1\n1.0\n2.0\n2,2\n1,0\n"},
      {"mask width differs from labels", "2\n3\n0\n1\n0\n0\n2,1\n1.0\n2.0\n2,2\n1,0\n0,1\n"},
      {"mask height differs from weights", "2\n2\n0\n1\n0\n0\n3,1\n1.0\n2.0\n3.0\n2,2\n1,0\n0,1\n"},
      {"per-label count differs from the mask",
       "2\n2\n0\n2000000\n0\n0\n2,1\n1.0\n2.0\n2,2\n1,0\n0,1\n"},
      {"columns with different counts", "2\n2\n0\n1\n0\n0\n2,1\n1.0\n2.0\n2,2\n1,1\n0,1\n"},
      {"scaling without its size", "2\n0\n0\n0\n0\n0\n2,1\n1.0\n2.0\n0,0\nfeatureScaling\n"},
      {"scaling cut short", "2\n0\n0\n0\n0\n0\n2,1\n1.0\n2.0\n0,0\nfeatureScaling\n2\n0 1\n"},
      {"scaling of no feature", "2\n0\n0\n0\n0\n0\n2,1\n1.0\n2.0\n0,0\nfeatureScaling\n0\n"},
      {"scale 0", "2\n0\n0\n0\n0\n0\n2,1\n1.0\n2.0\n0,0\nfeatureScaling\n1\n0.5 0\n"},
      {"negative scale", "2\n0\n0\n0\n0\n0\n2,1\n1.0\n2.0\n0,0\nfeatureScaling\n1\n0.5 -2\n"},
      {"mean not a number", "2\n0\n0\n0\n0\n0\n2,1\n1.0\n2.0\n0,0\nfeatureScaling\n1\nnan 1\n"},
  };
  for (const Case& c : cases) {
    Model m;
    makeLabelledModel(m);
    // The model also gets label blocks, so that the test can see whether a failed read disturbs
    // the states-per-label matrix.
    m.setStateMatType(STATEMAT_LABELS);
    m.setNumberOfStateLabels(2);
    std::ostringstream before;
    ASSERT_EQ(m.write(&before), 0);
    // The written text shows only two decimals, so the per-label weights are compared in full as
    // well.
    const std::vector<double> w0 = entries(*m.getWeights(0)), w1 = entries(*m.getWeights(1));
    // A copy, not a reference: a reference would follow any change made by read and the comparison
    // would prove nothing.
    const Matrix<int> perLabel = *m.getStatesPerLabel();
    std::istringstream in(c.text);
    EXPECT_EQ(m.read(&in), 1) << c.what;
    std::ostringstream after;
    m.write(&after);
    EXPECT_EQ(after.str(), before.str()) << c.what;
    EXPECT_EQ(entries(*m.getWeights(0)), w0) << c.what;
    EXPECT_EQ(entries(*m.getWeights(1)), w1) << c.what;
    const Matrix<int>& nowPerLabel = *m.getStatesPerLabel();
    // Must stop the test on a mismatch, because std::equal below reads as many entries from the
    // new matrix as the old one had.
    ASSERT_EQ(nowPerLabel.getLength(), perLabel.getLength()) << c.what;
    EXPECT_TRUE(std::equal(perLabel.getValues(), perLabel.getValues() + perLabel.getLength(),
                           nowPerLabel.getValues()))
        << c.what;
  }
}

// Weights of any size the writer writes come back (1e29 and beyond make
// fields longer than 31 characters); two decimals are kept.
TEST(File, LargeWeightsSurviveSaveAndLoad) {
  Model m(2);
  // The third value is the largest finite double, written with 309 digits before the point;
  // reading it must not overflow to infinity.
  Vector<double> w = makeVector({1e29, -2.5e200, 1.7976931348623157e308, 0.004});
  m.setWeights(&w);
  std::ostringstream out;
  ASSERT_EQ(m.write(&out), 0);
  Model back;
  std::istringstream in(out.str());
  ASSERT_EQ(back.read(&in), 0);
  const std::vector<double> got = entries(*back.getWeights(-1));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_DOUBLE_EQ(got[0], 1e29);
  EXPECT_DOUBLE_EQ(got[1], -2.5e200);
  EXPECT_EQ(got[2], 1.7976931348623157e308);
  // 0.004 is below what two decimals can show: it is written as 0.00 and comes back as zero.
  EXPECT_EQ(got[3], 0.0);
}

TEST(File, MissingFilesAreReported) {
  Model m(2);
  // Capturing has to start before load, as the message goes straight to stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.load("no_such_model_file.txt"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't find model definition file: no_such_model_file.txt\n");
  // The failed load left the model with its two states.
  EXPECT_EQ(m.getNumberOfStates(), 2);
  EXPECT_EQ(m.save("no_such_folder/model.txt"), 1);
}

// A save that cannot complete leaves the previous model file whole, so it
// still loads; a complete one replaces it.
TEST(File, FailedSaveKeepsTheOldFile) {
  Model m(3);
  Vector<double> w = makeVector({0.5, -1.5});
  m.setWeights(&w);
  const std::string name = writeFile("kept_model.txt", "");
  ASSERT_EQ(m.save(name.c_str()), 0);
  const std::string old = readFile(name);
  // On Linux every write to /dev/full fails for lack of space, so this covers an error while
  // writing, whereas the missing folder below covers a path that cannot be created.
  EXPECT_EQ(m.save("/dev/full"), 1);
  // Three weights instead of two, so the new content could not be mistaken for the old.
  Model bigger(3);
  Vector<double> w2 = makeVector({1, 2, 3});
  bigger.setWeights(&w2);
  {
    // Inside the batch a save can return 0 although its target is not replaced yet. The second
    // save fails, so commit returns a message instead of an empty string and the first target
    // keeps its content.
    SafeFileBatch batch;  // a second file fails: the first is not replaced
    EXPECT_EQ(bigger.save(name.c_str()), 0);
    EXPECT_EQ(bigger.save("no_such_folder/model.txt"), 1);
    EXPECT_NE(batch.commit(), "");
  }
  // Read after the batch has gone out of scope, so its destructor must not have replaced the file
  // either.
  EXPECT_EQ(readFile(name), old);
  Model back;
  ASSERT_EQ(back.load(name.c_str()), 0);
  EXPECT_EQ(entries(*back.getWeights(-1)), (std::vector<double>{0.5, -1.5}));
}

TEST(File, MatrixFiles) {
  Model m(2);
  // Two blocks: only the first is read.
  const std::string states = writeFile("states.txt", "2,3\n1,0,1\n0,1,1\n2,1\n9\n9\n");
  ASSERT_EQ(m.setStateMatType(STATEMAT_PREDEFINED, states.c_str()), 0);
  // A reference to the model's own matrix, used again below to see that failed loads leave it
  // alone.
  const Matrix<int>& sm = *m.getInternalStateMatrix();
  ASSERT_EQ(sm.getHeight(), 2);
  ASSERT_EQ(sm.getWidth(), 3);
  EXPECT_EQ(sm(0, 2), 1);
  EXPECT_EQ(sm(1, 0), 0);
  std::unique_ptr<DataSequence> s3(makeSequence(3)), s4(makeSequence(4));
  // The matrix serves a sequence of 3 nodes directly, without a copy; one of 4 nodes gets null.
  EXPECT_EQ(m.getStateMatrix(s3.get()), &sm);
  EXPECT_EQ(m.getStateMatrix(s4.get()), nullptr);  // fewer columns than nodes
  // A broken block leaves the matrix as it was.
  const std::string broken = writeFile("broken_states.txt", "2,3\n1,0\n");
  EXPECT_EQ(m.loadStateMatrix(broken.c_str()), 1);
  EXPECT_EQ(sm.getWidth(), 3);
  EXPECT_EQ(m.loadStateMatrix(nullptr), 1);

  const std::string adjacency = writeFile("adjacency.txt", "3,3\n0,1,0\n1,0,1\n0,1,0\n");
  ASSERT_EQ(m.setAdjacencyMatType(ADJMAT_PREDEFINED, adjacency.c_str()), 0);
  EXPECT_EQ(m.getAdjencyMatType(), ADJMAT_PREDEFINED);
  EXPECT_EQ(m.getAdjacencyMatrix(s3.get()), m.getInternalAdjencyMatrix());
  // A predefined adjacency too small for the sequence gives null; the model does not fall back to
  // a chain.
  EXPECT_EQ(m.getAdjacencyMatrix(s4.get()), nullptr);
  // Complete and readable, but refused because an adjacency matrix must be square.
  const std::string notSquare = writeFile("adjacency_2x3.txt", "2,3\n0,1,0\n1,0,1\n");
  EXPECT_EQ(m.loadAdjacencyMatrix(notSquare.c_str()), 1);
  // The size alone must lead to a refusal, before any attempt to hold that many entries.
  const std::string absurd = writeFile("adjacency_absurd.txt", "2000000000,2000000000\n0\n");
  EXPECT_EQ(m.loadAdjacencyMatrix(absurd.c_str()), 1);
  // Both refused files left the 3 x 3 matrix in place.
  EXPECT_EQ(m.getInternalAdjencyMatrix()->getHeight(), 3);
}

// The feature scaling is an optional last section: a model without it
// writes exactly the text it always wrote, and one with it the same text
// followed by the section, whose values come back bit for bit.
TEST(File, FeatureScalingSectionIsOptionalAndExact) {
  Model plain;
  makeLabelledModel(plain);
  std::ostringstream plainText;
  ASSERT_EQ(plain.write(&plainText), 0);

  Model scaled;
  makeLabelledModel(scaled);
  // 0.1 and -1/3 have no exact binary form, and the scale 1e-7 would become 0.00 with the two
  // decimals used for weights. Equality after reading therefore needs the section to be written
  // with far more digits.
  const Vector<double> mean = makeVector({0.1, -1.0 / 3.0, 0.0});
  const Vector<double> scale = makeVector({1e-7, 12345.678901234567, 1.0});
  ASSERT_TRUE(scaled.setFeatureScaling(mean, scale));
  std::ostringstream scaledText;
  ASSERT_EQ(scaled.write(&scaledText), 0);
  const std::string text = scaledText.str();
  // Has to stop the test on failure: a match also proves that the text is at least as long as the
  // plain one, which substr below needs.
  ASSERT_EQ(text.compare(0, plainText.str().size(), plainText.str()), 0);
  // 17 characters are the 14 of the section name, a line break, the count 3 and another line
  // break. The count is the length of the mean vector, not the number of weights, which is 4.
  EXPECT_EQ(text.substr(plainText.str().size(), 17), "featureScaling\n3\n");

  Model back;
  std::istringstream in(text);
  ASSERT_EQ(back.read(&in), 0);
  ASSERT_TRUE(back.hasFeatureScaling());
  EXPECT_EQ(entries(back.getFeatureMean()), entries(mean));
  EXPECT_EQ(entries(back.getFeatureScale()), entries(scale));

  // A file without the section (or with other trailing text, ignored as
  // ever) gives a model without scaling.
  for (const std::string& tail : {std::string(), std::string("something else\n")}) {
    // In the first round back still carries the scaling read above, so a successful read without
    // the section must also clear it.
    std::istringstream older(plainText.str() + tail);
    ASSERT_EQ(back.read(&older), 0);
    EXPECT_FALSE(back.hasFeatureScaling());
  }
  // Scalings that cannot be applied are refused and change nothing.
  EXPECT_FALSE(scaled.setFeatureScaling(makeVector({1.0}), makeVector({0.0})));
  // Two means but one scale: the lengths must agree. The call above fails for another reason, a
  // scale of 0.
  EXPECT_FALSE(scaled.setFeatureScaling(makeVector({1.0, 2.0}), makeVector({1.0})));
  EXPECT_EQ(entries(scaled.getFeatureScale()), entries(scale));
}
