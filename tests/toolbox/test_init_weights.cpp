// Weight initialisation and settings forwarding of the toolboxes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "features/FeatureGenerator.h"
#include "model/Model.h"
#include "toolbox/ToolboxCRF.h"
#include "toolbox/ToolboxHCRF.h"
#include "toolbox/ToolboxLDCRF.h"

namespace {

// Wraps x as a sequence with one raw feature per frame. y needs at least as many entries as x,
// because both copies run to x.size().
DataSequence* sequence(const std::vector<double>& x, const std::vector<int>& y, int seqLabel = 0) {
  const int n = static_cast<int>(x.size());
  Matrix<double>* f = new Matrix<double>(n, 1);
  for (int i = 0; i < n; ++i) (*f)(0, i) = x[i];
  Vector<int>* l = new Vector<int>(n, 0);
  for (int i = 0; i < n; ++i) (*l)[i] = y[i];
  return new DataSequence(f, l, seqLabel);
}

}  // namespace

// Pins the values a new toolbox starts with. Later ghcrf tests call initWeights without choosing a
// type and so depend on the default of 6.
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

// Runs the initialisation types in turn on one crf model, each call replacing the weights of the
// previous one, then checks the raw feature statistics on the same data.
TEST(ToolboxInit, ConstantRandomAndStatistics) {
  DataSet data;
  data.push_back(sequence({1, 2}, {0, 1}));
  data.push_back(sequence({3, 4, 5}, {1, 0, 1}));
  ToolboxCRF crf(2, 0);
  crf.initModel(data);
  const int F = crf.getFeatureGenerator()->getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
  // Two states times one raw feature give 2 weights, and the 2 x 2 state pairs give 4 more.
  ASSERT_EQ(F, 2 + 4);

  crf.setWeightInitType(2);
  // Only the minimum is set, and the maximum keeps its default of 1.0: type 2 gives every weight
  // the minimum itself.
  crf.setMinRangeWeights(0.5);
  crf.initWeights(data);
  for (int i = 0; i < F; ++i) EXPECT_EQ((*crf.getModel()->getWeights(-1))[i], 0.5);

  for (int type : {3, 7, 0, 4, 5}) {
    crf.setWeightInitType(type);
    crf.setRangeWeights(2, -2);  // width is |max - min|, added to min
    crf.initWeights(data);
    Vector<double>* w = crf.getModel()->getWeights(-1);
    ASSERT_EQ(w->getLength(), F);
    // The width is |-2 - 2| = 4, so values starting at the minimum of 2 end at 6, although the
    // maximum is -2.
    for (int i = 0; i < F; ++i) {
      EXPECT_GE((*w)[i], 2.0);
      EXPECT_LE((*w)[i], 6.0);
    }
  }

  Vector<double> mean(1, 0.0), sd(1, 0.0);
  crf.calculateGlobalMeanAndStd(data, mean, sd);
  // The frames of both sequences are pooled: 15 / 5 = 3. The squared deviations 4 + 1 + 0 + 1 + 4
  // add to 10, and dividing by 5, not 4, gives the variance 2.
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
  // No type is chosen, so the ghcrf default, GAUSSIAN (6), applies.
  tb.initWeights(data);
  FeatureGenerator* gen = tb.getFeatureGenerator();
  // The records tie each weight to its kind: nodeIndex tells which expectation applies, and
  // globalId is the position in the weight vector.
  featureVector* records = gen->getAllFeatures(tb.getModel(), 1);
  Vector<double>* w = tb.getModel()->getWeights(-1);
  int seen = 0;
  for (int i = 0; i < records->size(); ++i) {
    const feature& f = records->getPtr()[i];
    const double v = (*w)[f.globalId];
    if (f.nodeIndex == 1) {
      // Mean over deviation: 2 / 0.5.
      EXPECT_DOUBLE_EQ(v, 4.0);
      ++seen;
    } else if (f.nodeIndex == 16) {
      // -1 / (2 * 0.5 * 0.5).
      EXPECT_DOUBLE_EQ(v, -2.0);
      ++seen;
    } else if (f.nodeIndex == 32) {
      EXPECT_DOUBLE_EQ(v, -0.5 - std::log(std::sqrt(3.141516 * 0.5)));
      ++seen;
    }
  }
  // Two hidden states with three checked records each. Without this count the test would pass even
  // if no nodeIndex matched.
  EXPECT_EQ(seen, 6);
}

// The first constructor argument counts hidden states per label; initModel finds 3 labels in the
// data, so the model gets 3 * 3 = 9 states.
TEST(ToolboxInit, LdcrfSizesFromLabels) {
  DataSet data;
  data.push_back(sequence({1, 2, 3}, {0, 1, 2}));
  ToolboxLDCRF tb(3, 2, 0);
  tb.initModel(data);
  EXPECT_EQ(tb.getModel()->getNumberOfStateLabels(), 3);
  EXPECT_EQ(tb.getModel()->getNumberOfStates(), 9);
}

// Two raw features over the sequences: one of mean 0, one that never
// changes. GAUSSIAN gives finite weights: the constant term is -0.5 for the
// zero mean too, and the constant feature gets the weights of a unit deviation.
TEST(ToolboxInit, GaussianStaysFiniteForZeroMeanAndConstantFeatures) {
  DataSet data;
  for (int s = 0; s < 2; ++s) {
    Matrix<double>* x = new Matrix<double>(4, 2);  // 4 frames, 2 raw features
    // Each row sums to zero and every entry is 1 or -1, so this feature has mean 0 and deviation 1
    // over the 8 frames.
    const double first[2][4] = {{-1, 1, 1, -1}, {1, 1, -1, -1}};
    for (int t = 0; t < 4; ++t) {
      (*x)(0, t) = first[s][t];
      (*x)(1, t) = 3.0;
    }
    data.push_back(new DataSequence(x, nullptr, s));
  }
  ToolboxGHCRF tb(2, 2, 0);
  tb.initModel(data);
  tb.initWeights(data);
  featureVector* records = tb.getFeatureGenerator()->getAllFeatures(tb.getModel(), 2);
  Vector<double>* w = tb.getModel()->getWeights(-1);
  for (int i = 0; i < w->getLength(); ++i) EXPECT_TRUE(std::isfinite((*w)[i])) << "weight " << i;
  const double one = -0.5 - std::log(std::sqrt(3.141516));
  for (int i = 0; i < records->size(); ++i) {
    const feature& f = records->getPtr()[i];
    const double v = (*w)[f.globalId];
    // In these records the value serves as the raw feature index: 0 is the zero-mean feature, 1
    // the constant 3.
    const int k = static_cast<int>(f.value);
    if (f.nodeIndex == 1) {
      EXPECT_DOUBLE_EQ(v, k == 0 ? 0.0 : 3.0);  // mu / sigma, sigma 1 and 1
    } else if (f.nodeIndex == 16) {
      EXPECT_DOUBLE_EQ(v, -0.5);  // -1 / (2 sigma^2)
    } else if (f.nodeIndex == 32) {
      EXPECT_DOUBLE_EQ(v, one);
    }
  }
}

TEST(ToolboxChecks, TrainingRefusesFeaturesThatAreNotFinite) {
  DataSet data;
  data.push_back(sequence({1, 2}, {0, 1}));
  data.push_back(sequence({3, std::nan(""), 5}, {1, 0, 1}));
  ToolboxCRF crf(2, 0);
  EXPECT_EQ(crf.checkTrainingData(data),
            "Quorvel: Sequence 2, frame 2: raw feature 1 is not a finite number.\n");
  (*data.at(1)->getPrecomputedFeatures())(0, 1) = 4;
  EXPECT_EQ(crf.checkTrainingData(data), "");
  // The first value that is not finite, wherever it lies in a long sequence.
  for (const auto& at : {std::make_pair(0, 0), std::make_pair(299, 1), std::make_pair(200, 0)}) {
    DataSet longer;
    Matrix<double>* x = new Matrix<double>(300, 2);  // 2 raw features x 300 frames
    (*x)(at.second, at.first) = -INFINITY;
    if (at.first < 299) (*x)(1, 299) = std::nan("");
    longer.push_back(new DataSequence(x, new Vector<int>(300, 0), 0));
    EXPECT_EQ(crf.checkTrainingData(longer),
              "Quorvel: Sequence 1, frame " + std::to_string(at.first + 1) + ": raw feature " +
                  std::to_string(at.second + 1) + " is not a finite number.\n");
  }
  // The layout needs no finite values.
  (*data.at(0)->getPrecomputedFeatures())(0, 0) = INFINITY;
  EXPECT_EQ(crf.checkLayoutData(data), "");
  EXPECT_NE(crf.checkTrainingData(data), "");
}

// ghcrf squares its raw features: a value whose square overflows would make
// every score NaN, so it is refused for training and testing, naming the
// value; the other model types and smaller values are not concerned.
TEST(ToolboxChecks, GhcrfRefusesFeaturesWhoseSquareOverflows) {
  DataSet data;
  data.push_back(sequence({1, 2}, {0, 1}, 0));
  // The square is 4e308, above the largest double of about 1.8e308, although the value itself is
  // finite. Being negative, it also shows that the magnitude counts.
  data.push_back(sequence({3, -2e154, 5}, {1, 0, 1}, 1));
  const std::string tooLarge =
      "Quorvel: Sequence 2, frame 2: raw feature 1 is too large for ghcrf (its square is not a "
      "finite number).\n";
  ToolboxGHCRF ghcrf(2, 2, 0);
  EXPECT_EQ(ghcrf.checkTrainingData(data), tooLarge);
  ghcrf.initModel(data);
  ghcrf.initWeights(data);
  EXPECT_EQ(ghcrf.checkTestData(data), tooLarge);
  ToolboxHCRF hcrf(2, 2, 0);
  EXPECT_EQ(hcrf.checkTrainingData(data), "");
  (*data.at(1)->getPrecomputedFeatures())(0, 1) = -1e154;  // square 1e308
  EXPECT_EQ(ghcrf.checkTrainingData(data), "");
  EXPECT_EQ(ghcrf.checkTestData(data), "");
}

// The refusal belongs to checkTrainingData and depends on the type: initWeights itself accepts the
// same range of 2 and -2 in ConstantRandomAndStatistics.
TEST(ToolboxChecks, TrainingRefusesAnInvertedRangeOnlyWhereItIsUsed) {
  DataSet data;
  data.push_back(sequence({1, 2}, {0, 1}));
  ToolboxCRF crf(2, 0);
  crf.setRangeWeights(2, -2);
  for (int type : {3, 4, 5, 6, 7}) {
    crf.setWeightInitType(type);
    EXPECT_EQ(crf.checkTrainingData(data),
              "Quorvel: Parameter 'minRangeWeights' must not be above 'maxRangeWeights'.\n");
  }
  for (int type : {1, 2}) {
    crf.setWeightInitType(type);
    EXPECT_EQ(crf.checkTrainingData(data), "");
  }
}

// The first check passes on the same data and toolbox, so the message that follows is due to the
// state count alone.
TEST(ToolboxChecks, HcrfWithoutHiddenStatesIsNotTrained) {
  DataSet data;
  data.push_back(sequence({1, 2}, {0, 1}, 0));
  ToolboxHCRF hcrf(2, 2, 0);
  EXPECT_EQ(hcrf.checkTrainingData(data), "");
  hcrf.getModel()->setNumberOfStates(0);
  EXPECT_EQ(hcrf.checkTrainingData(data),
            "Quorvel: The model has no hidden states; create the toolbox again.\n");
}

// A fixed seed makes the drawing data initialisations reproducible whatever
// the generator did before; the random part of RANDOM_MEAN_STDDEV (5) and the
// edge weights of GAUSSIAN (6) are drawn.
TEST(ToolboxInit, FixedSeedReproducesDataInitialisations) {
  DataSet data;
  data.push_back(sequence({1, 2, 4}, {0, 1, 1}, 0));
  data.push_back(sequence({3, 4, 5}, {1, 0, 1}, 1));
  for (int type : {5, 6}) {
    ToolboxGHCRF ghcrf(3, 2, 0);
    ghcrf.initModel(data);
    ghcrf.setWeightInitType(type);
    // The seed is set once but initWeights runs twice, so equal weights require the seed to be
    // applied again on every call.
    ghcrf.setRandomSeed(11);
    ghcrf.initWeights(data);
    // Taken as a copy, because the second initWeights changes the model's weights and a pointer
    // could end up comparing them with themselves.
    const Vector<double> first = *ghcrf.getModel()->getWeights(-1);
    // Moves the global std::rand sequence on, so an initialisation that merely continued from it
    // would draw different weights.
    for (int i = 0; i < 17; ++i) std::rand();
    ghcrf.initWeights(data);
    const Vector<double>* again = ghcrf.getModel()->getWeights(-1);
    ASSERT_EQ(again->getLength(), first.getLength());
    for (int i = 0; i < first.getLength(); ++i) EXPECT_EQ((*again)[i], first[i]) << "type " << type;
  }
}

// Without a seed, the data initialisations go on with the toolbox's own
// generator: a new toolbox starts it where a new process starts rand()
// (seed 1), and draws of the process-wide generator do not move it.
TEST(ToolboxInit, UnseededDrawsAreTheToolboxsOwn) {
  DataSet data;
  data.push_back(sequence({1, 2, 4}, {0, 1, 1}, 0));
  data.push_back(sequence({3, 4, 5}, {1, 0, 1}, 1));
  std::vector<Vector<double>> starts;
  for (int run = 0; run < 2; ++run) {
    ToolboxGHCRF ghcrf(3, 2, 0);
    ghcrf.initModel(data);
    std::srand(100 + run);
    for (int i = 0; i < 5 + run; ++i) std::rand();
    ghcrf.initWeights(data);  // GAUSSIAN: the edge weights are drawn
    starts.push_back(*ghcrf.getModel()->getWeights(-1));
    ghcrf.setRandomSeed(1);
    ghcrf.initWeights(data);
    const Vector<double>* seeded = ghcrf.getModel()->getWeights(-1);
    for (int i = 0; i < seeded->getLength(); ++i) EXPECT_EQ((*seeded)[i], starts[0][i]) << i;
  }
  for (int i = 0; i < starts[0].getLength(); ++i) EXPECT_EQ(starts[1][i], starts[0][i]) << i;
}

namespace {

// The stream closes on return, so the file is complete when load opens it.
void writeText(const std::string& name, const char* text) {
  std::ofstream f(name);
  f << text;
}

// Returns a copy of the weights, so a snapshot taken before a load stays as it was.
std::vector<double> weightsOf(Toolbox& t) {
  const Vector<double>* w = t.getModel()->getWeights(-1);
  return std::vector<double>(w->getValues(), w->getValues() + w->getLength());
}

// Flattens the id offset and feature count of each feature type into one list. Equal lists mean
// that every type still covers the same range of weights.
std::vector<int> layoutOf(Toolbox& t) {
  std::vector<int> v;
  for (const FeatureType* ft : t.getFeatureGenerator()->getListFeatureTypes()) {
    v.push_back(ft->getIdOffset(-1));
    v.push_back(ft->getNumberOfFeatures(-1));
  }
  return v;
}

}  // namespace

// A model or features file that opens but cannot be read is reported, and
// neither file changes the toolbox (the model file read before a features
// file that fails included); a file that cannot be opened is skipped.
TEST(ToolboxLoad, UnreadableFilesAreReportedAndChangeNothing) {
  const std::string dir = testing::TempDir();
  std::string m = dir + "tb_load_model.txt", f = dir + "tb_load_features.txt";
  std::string badModel = dir + "tb_load_bad_model.txt",
              badFeatures = dir + "tb_load_bad_features.txt";
  DataSet data;
  data.push_back(sequence({1, -2, 3}, {1, 0, 1}));
  data.push_back(sequence({-1, 2}, {0, 1}));
  ToolboxCRF saved(2, 0);
  saved.setRandomSeed(1);
  saved.initModel(data);
  saved.initWeights(data);
  saved.save(&m[0], &f[0]);
  writeText(badModel, "2\n0\n2\n0\n0\n0\n3,1\n0.5\n");  // weights block cut short
  writeText(badFeatures, "0 2000000000\n0,1\n0,1\n");

  ToolboxCRF crf(2, 0);
  // A seed different from the one of saved gives crf other starting weights; the final check, that
  // loading changes them, needs this difference.
  crf.setRandomSeed(2);
  crf.initModel(data);
  crf.initWeights(data);
  const std::vector<double> w0 = weightsOf(crf);
  const std::vector<int> layout0 = layoutOf(crf);
  // The features file is good here, so the failure is due to the model file alone.
  EXPECT_EQ(crf.load(&badModel[0], &f[0]),
            "Quorvel: Model file '" + badModel + "' could not be read; the model is unchanged.\n");
  EXPECT_EQ(weightsOf(crf), w0);
  EXPECT_EQ(layoutOf(crf), layout0);
  // Now the model file is good and only the features file fails. Weights equal to w0 show that the
  // model contents already read were not put into the toolbox.
  EXPECT_EQ(crf.load(&m[0], &badFeatures[0]), "Quorvel: Features file '" + badFeatures +
                                                  "' could not be read; the model is unchanged.\n");
  EXPECT_EQ(weightsOf(crf), w0);
  EXPECT_EQ(layoutOf(crf), layout0);
  std::string missing = dir + "tb_load_no_such_file.txt";
  // Captures whatever load writes to stderr about the missing files and drops it; the test looks
  // only at the empty return value and the unchanged weights.
  testing::internal::CaptureStderr();
  EXPECT_EQ(crf.load(&missing[0], &missing[0]), "");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(weightsOf(crf), w0);
  EXPECT_EQ(crf.load(&m[0], &f[0]), "");
  EXPECT_EQ(weightsOf(crf).size(), weightsOf(saved).size());
  EXPECT_EQ(layoutOf(crf), layoutOf(saved));
  // Shows that the successful load really replaced the weights, since matching sizes and layout
  // alone would also hold had it done nothing.
  EXPECT_NE(weightsOf(crf), w0);
}
