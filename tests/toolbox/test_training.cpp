// End-to-end training through the toolboxes on small synthetic data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "model/Model.h"
#include "optimizers/Optimizer.h"
#include "toolbox/ToolboxCRF.h"
#include "toolbox/ToolboxHCRF.h"
#include "toolbox/ToolboxLDCRF.h"

namespace {

// Sequences whose frame label is the sign pattern of the first raw feature,
// with noise, and whose sequence label is the dominant frame label.
void makeData(DataSet& data, int sequences, unsigned seed) {
  // Seeding here makes the data depend only on the arguments, so each test trains on the same
  // sequences whenever it runs on the same C library.
  std::srand(seed);
  for (int s = 0; s < sequences; ++s) {
    // Lengths cycle through 6 to 10 frames as s grows, so the sequences are not all equally long.
    const int T = 6 + s % 5;
    Matrix<double>* x = new Matrix<double>(T, 3);
    Vector<int>* y = new Vector<int>(T, 0);
    int ones = 0;
    for (int t = 0; t < T; ++t) {
      // About a third of the frames draw label 1. Of the rest, those where t + s is a multiple of
      // 4 get 2 and the others 0.
      const int label = (std::rand() % 3 == 0) ? 1 : ((t + s) % 4 == 0 ? 2 : 0);
      (*y)[t] = label;
      ones += label == 1;
      (*x)(0, t) = label + 0.7 * (std::rand() / (double)RAND_MAX - 0.5);
      (*x)(1, t) = std::rand() / (double)RAND_MAX;
      (*x)(2, t) = label == 2 ? 1.0 : 0.0;
    }
    // The sequence label is 1 when more than a third of the frames carry label 1: with T = 6, two
    // such frames give 6 > 6, so 0, and three give 1.
    data.push_back(new DataSequence(x, y, ones * 3 > T ? 1 : 0));
  }
}

// Diverts std::cout into sink for its own lifetime. The destructor body runs before sink is
// destroyed, so std::cout is never left pointing at a dead buffer.
struct CoutSilencer {
  std::ostringstream sink;
  std::streambuf* old;
  CoutSilencer() : old(std::cout.rdbuf(sink.rdbuf())) {}
  ~CoutSilencer() { std::cout.rdbuf(old); }
};

}  // namespace

// The regularised CRF objective is strictly convex: both optimisers must
// reach the same minimum.
TEST(Training, ConjugateGradientReachesTheBfgsMinimumOnACrf) {
  DataSet data;
  makeData(data, 12, 7);
  double value[2];
  for (int i = 0; i < 2; ++i) {
    ToolboxCRF tb(i == 0 ? 2 : 1, 1);
    tb.setWeightInitType(1);
    tb.setRegularization(2.0);
    tb.setMaxNbIteration(1000);
    CoutSilencer quiet;
    tb.train(data, true);
    value[i] = tb.getOptimizer()->getLastFunctionError();
  }
  // The tolerance is relative: for a minimum of 250 the two values may differ by 0.00025.
  EXPECT_NEAR(value[1], value[0], 1e-6 * std::fabs(value[0]));
}

TEST(Training, EveryModelTypeLowersItsObjectiveAndFitsItsTrainingData) {
  DataSet data;
  makeData(data, 16, 11);
  struct Case {
    const char* name;
    Toolbox* tb;
    double minScore;
  } cases[] = {
      {"crf", new ToolboxCRF(2, 1), 80},      {"ldcrf", new ToolboxLDCRF(2, 2, 0), 80},
      {"hcrf", new ToolboxHCRF(3, 2, 0), 80}, {"ghcrf", new ToolboxGHCRF(3, 2, 0), 60},
      {"crf-cg", new ToolboxCRF(1, 0), 80},
  };
  // Settings come first, then layout and weights are initialised explicitly, and train gets false;
  // the other tests call no initialiser and pass true.
  for (Case& c : cases) {
    c.tb->setRegularization(5.0);
    c.tb->setMaxNbIteration(100);
    c.tb->setDebugLevel(0);
    c.tb->setRandomSeed(3);
    c.tb->initModel(data);
    c.tb->initWeights(data);
    c.tb->train(data, false);
    const double objective = c.tb->getOptimizer()->getLastFunctionError();
    EXPECT_TRUE(std::isfinite(objective)) << c.name;
    EXPECT_EQ(c.tb->checkTestData(data), "") << c.name;
    const double f1 = c.tb->test(data, nullptr, nullptr);
    EXPECT_GT(f1, c.minScore) << c.name << " objective " << objective;
    delete c.tb;
  }
}

// The settings given to a training are the ones it runs with, whatever the
// toolbox holds, and they leave the held settings as they were.
TEST(Training, RunsWithTheSettingsItIsGiven) {
  DataSet data;
  makeData(data, 12, 5);
  // Each call trains a fresh toolbox and returns the weights by value, so the result outlives the
  // toolbox that owned them.
  auto trained = [&](double heldSigma, const RunSettings* given) {
    ToolboxCRF tb(OPTIMIZER_CODE_LBFGS, 0);
    tb.setWeightInitType(1);
    tb.setMaxNbIteration(20);
    tb.setDebugLevel(0);
    tb.setRegularization(heldSigma);
    tb.setNumThreads(1);
    if (given) {
      tb.train(data, true, *given);
      EXPECT_EQ(tb.getRegularization(), heldSigma);
      EXPECT_EQ(tb.getNumThreads(), 1);
    } else {
      tb.train(data, true);
    }
    return *tb.getModel()->getWeights(-1);
  };
  const Vector<double> held = trained(3.0, nullptr);
  RunSettings run;
  run.regularization = 3.0;
  run.numThreads = 3;
  run.inferenceMode = INFERENCE_FAST;
  const Vector<double> given = trained(0.5, &run);
  ASSERT_EQ(given.getLength(), held.getLength());
  // Equality is exact, without tolerance, although one run was given three threads and the other
  // held one: the thread count may not change a single bit.
  for (int i = 0; i < held.getLength(); ++i) EXPECT_EQ(given[i], held[i]) << i;
  // The reverse case: had the run used the held 3.0 instead of the given 0.5, its weights would
  // equal those of the first training.
  run.regularization = 0.5;
  const Vector<double> other = trained(3.0, &run);
  bool differs = false;
  for (int i = 0; i < held.getLength(); ++i) differs = differs || other[i] != held[i];
  EXPECT_TRUE(differs);
}
