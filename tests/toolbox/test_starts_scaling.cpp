// Training from several random starts, and the standardisation of the raw
// features that a model keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "optimizers/Optimizer.h"
#include "optimizers/RunControl.h"
#include "toolbox/FeatureScaling.h"
#include "toolbox/ToolboxHCRF.h"

namespace {

// Sequences of 3 raw features on very different scales (around 100, 1e-3
// and a constant 5) whose sequence label follows the first feature.
void makeData(DataSet& data, int sequences, unsigned seed) {
  std::srand(seed);
  for (int s = 0; s < sequences; ++s) {
    const int T = 4 + s % 4, label = s % 2;
    Matrix<double>* x = new Matrix<double>(T, 3);
    for (int t = 0; t < T; ++t) {
      (*x)(0, t) = 100 + 3 * label + std::rand() / (double)RAND_MAX;
      (*x)(1, t) = 1e-3 * (std::rand() / (double)RAND_MAX - 0.5 * label);
      (*x)(2, t) = 5.0;
    }
    data.push_back(new DataSequence(x, nullptr, label));
  }
}

std::vector<double> rawValues(const DataSet& data) {
  std::vector<double> v;
  for (const DataSequence* seq : data) {
    const Matrix<double>* x = seq->getPrecomputedFeatures();
    v.insert(v.end(), x->getValues(), x->getValues() + x->getLength());
  }
  return v;
}

std::vector<double> weightsOf(Toolbox& tb) {
  const Vector<double>* w = tb.getModel()->getWeights(-1);
  return std::vector<double>(w->getValues(), w->getValues() + w->getLength());
}

struct Quiet {
  std::ostringstream sink;
  std::streambuf* old;
  Quiet() : old(std::cout.rdbuf(sink.rdbuf())) {}
  ~Quiet() { std::cout.rdbuf(old); }
};

// An hcrf of 3 hidden states trained briefly (15 bfgs iterations, so that
// the starts end at different points).
std::unique_ptr<ToolboxHCRF> makeToolbox(int seed, int restarts, int threads) {
  std::unique_ptr<ToolboxHCRF> tb(new ToolboxHCRF(3, 2, 0));
  tb->setRegularization(2.0);
  tb->setMaxNbIteration(15);
  tb->setDebugLevel(0);
  tb->setRandomSeed(seed);
  tb->setNumRestarts(restarts);
  tb->setNumThreads(threads);
  return tb;
}

}  // namespace

// Every start is the single run of its seed, and the kept weights are
// those of the lowest objective, which the evaluator confirms at them.
TEST(Restarts, KeepTheStartOfTheLowestObjective) {
  DataSet data;
  makeData(data, 14, 5);
  const int seed = 4, starts = 4;
  auto tb = makeToolbox(seed, starts, 1);
  {
    Quiet quiet;
    tb->train(data, true);
  }
  const std::vector<double> objectives = tb->getRestartObjectives();
  ASSERT_EQ(objectives.size(), static_cast<size_t>(starts));
  int argmin = 0;
  for (int k = 1; k < starts; ++k)
    if (objectives[k] < objectives[argmin]) argmin = k;
  EXPECT_EQ(tb->getBestRestart(), argmin);
  EXPECT_EQ(tb->getRunStatistics().functionError, objectives[argmin]);
  std::set<double> distinct(objectives.begin(), objectives.end());
  EXPECT_GT(distinct.size(), 1u) << "the starts should differ";

  for (int k = 0; k < starts; ++k) {
    auto single = makeToolbox(k == 0 ? seed : Toolbox::restartSeed(seed, k), 1, 1);
    Quiet quiet;
    single->train(data, true);
    EXPECT_EQ(single->getOptimizer()->getLastFunctionError(), objectives[k]) << "start " << k;
    if (k == argmin) {
      EXPECT_EQ(weightsOf(*single), weightsOf(*tb));
    }
  }
  const double atKept = tb->getEvaluator()->computeError(&data, tb->getModel());
  EXPECT_NEAR(atKept, objectives[argmin], 1e-9 * std::fabs(objectives[argmin]));
}

TEST(Restarts, SameResultForAnyThreadCountAndRun) {
  DataSet data;
  makeData(data, 70, 9);  // more than two blocks of 32 sequences
  std::vector<double> w[3], objectives[3];
  const int threads[3] = {1, 4, 4};
  for (int i = 0; i < 3; ++i) {
    auto tb = makeToolbox(11, 3, threads[i]);
    Quiet quiet;
    tb->train(data, true);
    w[i] = weightsOf(*tb);
    objectives[i] = tb->getRestartObjectives();
  }
  EXPECT_EQ(w[1], w[0]);
  EXPECT_EQ(w[2], w[0]);
  EXPECT_EQ(objectives[1], objectives[0]);
  EXPECT_EQ(objectives[2], objectives[0]);
}

// The starts of neighbouring seeds share no seed, so figures over seeds
// stay independent.
TEST(Restarts, SeedsOfNeighbouringBasesDoNotOverlap) {
  std::set<int> seen;
  for (int base = 0; base < 20; ++base) seen.insert(base);
  for (int base = 0; base < 20; ++base)
    for (int k = 1; k < 20; ++k) {
      const int s = Toolbox::restartSeed(base, k);
      EXPECT_GE(s, 0);
      EXPECT_TRUE(seen.insert(s).second) << base << " " << k;
    }
}

TEST(Scaling, StandardisationOfEachFeature) {
  struct Case {
    double mean, sd, wantMean, wantScale;
  } cases[] = {
      {2.0, 0.5, 2.0, 0.5},                // ordinary
      {5.0, 4e-15, 5.0, 1.0},              // constant up to the rounding of its mean
      {3.0, 0.0, 3.0, 1.0},                // constant feature: centred, scale 1
      {1.0, INFINITY, 0.0, 1.0},           // deviation overflowed: used as it is
      {NAN, 1.0, 0.0, 1.0},                // mean not finite: used as it is
      {-1e-300, 1e-301, -1e-300, 1e-301},  // tiny but a real spread
      {-1e300, 1e295, -1e300, 1e295}       // huge but a real spread
  };
  for (const Case& c : cases) {
    Vector<double> mean(1, c.mean), sd(1, c.sd);
    standardisationOf(mean, sd);
    EXPECT_EQ(mean[0], c.wantMean) << c.mean << " " << c.sd;
    EXPECT_EQ(sd[0], c.wantScale) << c.mean << " " << c.sd;
  }
}

// Training with scaling: the model keeps the mean and population deviation
// of each raw feature (scale 1 for the constant one), the data set is given
// back bit for bit, and training and testing equal those of an unscaled
// toolbox on data standardised here.
TEST(Scaling, TrainsAndTestsAsOnStandardisedData) {
  DataSet data, standardised;
  makeData(data, 12, 3);
  makeData(standardised, 12, 3);
  const std::vector<double> before = rawValues(data);

  // Two-pass statistics over all frames, computed here independently.
  const int R = 3;
  double mean[R] = {0, 0, 0}, sd[R] = {0, 0, 0};
  long long frames = 0;
  for (const DataSequence* seq : data) {
    const Matrix<double>& x = *seq->getPrecomputedFeatures();
    for (int t = 0; t < x.getWidth(); ++t, ++frames)
      for (int k = 0; k < R; ++k) mean[k] += x(k, t);
  }
  for (double& m : mean) m /= frames;
  for (const DataSequence* seq : data) {
    const Matrix<double>& x = *seq->getPrecomputedFeatures();
    for (int t = 0; t < x.getWidth(); ++t)
      for (int k = 0; k < R; ++k) sd[k] += (x(k, t) - mean[k]) * (x(k, t) - mean[k]);
  }
  for (double& s : sd) s = std::sqrt(s / frames);
  sd[2] = 1.0;  // the constant feature
  for (DataSequence* seq : standardised) {
    Matrix<double>& x = *seq->getPrecomputedFeatures();
    for (int t = 0; t < x.getWidth(); ++t)
      for (int k = 0; k < R; ++k) x(k, t) = (x(k, t) - mean[k]) / sd[k];
  }

  auto scaled = makeToolbox(6, 1, 2), plain = makeToolbox(6, 1, 2);
  scaled->setFeatureScaling(true);
  double f1[2];
  {
    Quiet quiet;
    scaled->train(data, true);
    plain->train(standardised, true);
    f1[0] = scaled->test(data, nullptr, nullptr);
    f1[1] = plain->test(standardised, nullptr, nullptr);
  }
  const Model& m = *scaled->getModel();
  ASSERT_TRUE(m.hasFeatureScaling());
  for (int k = 0; k < R; ++k) {
    EXPECT_NEAR(m.getFeatureMean()[k], mean[k], 1e-12 * std::fabs(mean[k]) + 1e-18) << k;
    EXPECT_NEAR(m.getFeatureScale()[k], sd[k], 1e-9 * sd[k]) << k;
  }
  EXPECT_EQ(rawValues(data), before);
  EXPECT_FALSE(plain->getModel()->hasFeatureScaling());

  const double a = scaled->getRunStatistics().functionError;
  const double b = plain->getRunStatistics().functionError;
  EXPECT_NEAR(a, b, 1e-7 * std::fabs(b));
  const std::vector<double> wa = weightsOf(*scaled), wb = weightsOf(*plain);
  ASSERT_EQ(wa.size(), wb.size());
  for (size_t i = 0; i < wa.size(); ++i) EXPECT_NEAR(wa[i], wb[i], 1e-5) << i;
  EXPECT_EQ(f1[0], f1[1]);
  for (int i = 0; i < data.size(); ++i) {
    const Matrix<double>& p = *data.at(i)->getEstimatedProbabilitiesPerStates();
    const Matrix<double>& q = *standardised.at(i)->getEstimatedProbabilitiesPerStates();
    for (int k = 0; k < p.getLength(); ++k) EXPECT_NEAR(p.getValues()[k], q.getValues()[k], 1e-6);
  }

  // Training again without scaling drops it from the model.
  scaled->setFeatureScaling(false);
  {
    Quiet quiet;
    scaled->train(data, true);
  }
  EXPECT_FALSE(scaled->getModel()->hasFeatureScaling());
}

namespace {

long long hookCalls = 0, hookFiresAt = -1;
bool countingHook() {
  ++hookCalls;
  return hookFiresAt >= 0 && hookCalls >= hookFiresAt;
}

}  // namespace

// Ctrl-C in the second start ends the starts; the first start's weights
// (the lowest objective so far) are kept.
TEST(Restarts, InterruptKeepsTheBestStartSoFar) {
  DataSet data;
  makeData(data, 14, 5);
  auto single = makeToolbox(4, 1, 1);
  hookCalls = 0;
  hookFiresAt = -1;
  runcontrol::setInterruptHook(countingHook);
  {
    Quiet quiet;
    single->train(data, true);
  }
  const long long oneRun = hookCalls;
  auto tb = makeToolbox(4, 3, 1);
  hookCalls = 0;
  hookFiresAt = oneRun + 3;  // three evaluations into the second start
  {
    Quiet quiet;
    tb->train(data, true);
  }
  runcontrol::setInterruptHook(nullptr);
  EXPECT_TRUE(tb->getOptimizer()->wasInterrupted());
  ASSERT_EQ(tb->getRestartObjectives().size(), 2u);
  EXPECT_LT(tb->getRestartObjectives()[0], tb->getRestartObjectives()[1]);
  EXPECT_EQ(tb->getBestRestart(), 0);
  EXPECT_EQ(weightsOf(*tb), weightsOf(*single));
  EXPECT_EQ(tb->getRunStatistics().functionError, single->getOptimizer()->getLastFunctionError());
}
