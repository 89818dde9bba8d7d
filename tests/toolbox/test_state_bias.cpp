// The state bias feature type taken on top of a model type's own: trains,
// tests, saves and loads (model and features files) through the toolbox.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "features/FeatureGenerator.h"
#include "features/StateBiasFeatures.h"
#include "model/Model.h"
#include "toolbox/ToolboxFactory.h"

namespace {

// Frame labels 0..2, most of them 0 (what a bias learns), the first raw
// feature near the label; sequence label 1 when label 1 is frequent.
void makeData(DataSet& data, unsigned seed) {
  // Seeding a generator local to the call makes every call with the same seed fill the same
  // sequences, so each model type in the test trains on equal data.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int s = 0; s < 12; ++s) {
    const int T = 5 + s % 4;
    Matrix<double>* x = new Matrix<double>(T, 2);
    Vector<int>* y = new Vector<int>(T, 0);
    int ones = 0;
    for (int t = 0; t < T; ++t) {
      const double r = u(rng);
      // One uniform draw picks the label: below 0.6 gives 0, from there up to 0.85 gives 1, the
      // rest 2. A draw of 0.7 is label 1.
      const int label = r < 0.6 ? 0 : (r < 0.85 ? 1 : 2);
      (*y)[t] = label;
      ones += label == 1;
      (*x)(0, t) = label + 1.5 * (u(rng) - 0.5);
      (*x)(1, t) = u(rng);
    }
    // The sequence label is 1 when more than a quarter of the frames have label 1: with T = 5 two
    // such frames are enough (8 > 5), with T = 8 it takes three, as 2 * 4 is not above 8.
    data.push_back(new DataSequence(x, y, ones * 4 > T ? 1 : 0));
  }
}

std::unique_ptr<Toolbox> withBias(const std::string& type, bool bias) {
  ToolboxSettings settings;
  settings.optimizerCode = OPTIMIZER_CODE_LBFGS;
  settings.hiddenStates = 2;
  settings.windowSize = 1;
  std::unique_ptr<Toolbox> tb(createToolbox(type, settings));
  // Added after the factory has put in the model type's own features, and before any training or
  // loading, so that the weights are laid out with the bias last.
  if (bias) tb->getFeatureGenerator()->addFeature(createFeatureType("stateBias", 1));
  tb->setDebugLevel(0);
  tb->setRandomSeed(4);
  tb->setRegularization(1.0);
  tb->setMaxNbIteration(40);
  tb->setModelPrecision(MODEL_PRECISION_EXACT);
  return tb;
}

// Flattens the estimates that the last test() left in the sequences; a sequence without frame
// estimates adds nothing.
std::vector<int> estimates(const DataSet& data, bool perSequence) {
  std::vector<int> v;
  for (const DataSequence* seq : data) {
    if (perSequence) {
      v.push_back(seq->getEstimatedSequenceLabel());
    } else {
      const Vector<int>* y = seq->getEstimatedStateLabels();
      for (int t = 0; y && t < y->getLength(); ++t) v.push_back((*y)[t]);
    }
  }
  return v;
}

}  // namespace

TEST(StateBias, TrainsTestsSavesAndLoadsOnEveryModelType) {
  EXPECT_EQ(createFeatureType("noSuchType", 0), nullptr);
  const char* noModel =
      "Quorvel: The model has no weights that match its features. Train, load or set a model "
      "first.\n";
  for (const char* type : {"crf", "ldcrf", "hcrf", "ghcrf"}) {
    SCOPED_TRACE(type);
    const bool perSequence = std::string(type) == "hcrf" || std::string(type) == "ghcrf";
    DataSet data;
    makeData(data, 5);
    std::unique_ptr<Toolbox> trained = withBias(type, true);
    ASSERT_EQ(trained->checkTrainingData(data), "");
    testing::internal::CaptureStdout();  // the optimiser's closing line
    trained->train(data, true);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(trained->getRunStatistics().iterations, 1);
    ASSERT_EQ(trained->checkTestData(data), "");
    const double score = trained->test(data, nullptr, nullptr);
    // Copied now, because testing the loaded toolbox below writes its estimates into the same data
    // set.
    const std::vector<int> decoded = estimates(data, perSequence);
    // The bias weights are the last S of the layout, after every other type's.
    const FeatureGenerator* gen = trained->getFeatureGenerator();
    const FeatureType* bias = gen->getListFeatureTypes().back();
    const int S = trained->getModel()->getNumberOfStates();
    ASSERT_EQ(bias->getFeatureTypeId(), STATE_BIAS_FEATURE_ID);
    // The bias has one weight per state, so its offset plus S must be the total feature count; a
    // type placed after it would break the equality.
    EXPECT_EQ(bias->getIdOffset(-1) + S, gen->getNumberOfFeatures(ALL_FEATURE_TYPES, -1));
    const Vector<double> weights = *trained->getModel()->getWeights(-1);

    const std::string dir = testing::TempDir();
    std::string modelFile = dir + "bias_" + type + ".model";
    std::string featuresFile = dir + "bias_" + type + ".features";
    trained->save(&modelFile[0], &featuresFile[0]);

    std::unique_ptr<Toolbox> loaded = withBias(type, true);
    ASSERT_EQ(loaded->load(&modelFile[0], &featuresFile[0]), "");
    ASSERT_EQ(loaded->checkTestData(data), "");
    const Vector<double>* w = loaded->getModel()->getWeights(-1);
    ASSERT_EQ(w->getLength(), weights.getLength());
    // Compared exactly, not within a tolerance: the model file has to bring back each weight
    // unchanged.
    for (int i = 0; i < w->getLength(); ++i) EXPECT_EQ((*w)[i], weights[i]) << i;
    EXPECT_EQ(loaded->test(data, nullptr, nullptr), score);
    EXPECT_EQ(estimates(data, perSequence), decoded);

    // A toolbox without the type does not take the model for its own.
    std::unique_ptr<Toolbox> plain = withBias(type, false);
    // The result of load is not looked at here; the check before testing must report the mismatch
    // between the saved weights and a feature set that lacks the bias.
    plain->load(&modelFile[0], &featuresFile[0]);
    EXPECT_EQ(plain->checkTestData(data), noModel);
  }
}
