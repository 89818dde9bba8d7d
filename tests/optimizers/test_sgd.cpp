// The objective over ranges of sequences and the sgd optimiser, on small
// crf problems: ranges against the whole-set evaluation, sgd against the
// lbfgs optimum, reproducibility and independence of the thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "objectives/Objective.h"
#include "optimizers/OptimizerLBFGS.h"
#include "optimizers/OptimizerSGD.h"
#include "optimizers/RunControl.h"
#include "optimizers/WeightObjective.h"
#include "support/training_problem.h"

namespace {

using support::Graph;
using support::Layout;

support::TrainingProblem crfProblem(int sequences, double sigma, int threads) {
  support::TrainingSizes z;
  z.sequences = sequences;
  z.rawFeatures = 4;
  z.states = 3;
  z.minLength = 5;
  z.maxLength = 12;
  z.seed = 11;
  support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
  p.evaluator->setRegFactor(sigma);
  p.gradient->setRegFactor(sigma);
  p.evaluator->setNumThreads(threads);
  p.gradient->setNumThreads(threads);
  p.randomWeights(3, 0.5);
  return p;
}

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<double> weightsOf(const support::TrainingProblem& p) {
  const Vector<double>* w = p.model->getWeights(-1);
  return std::vector<double>(w->getValues(), w->getValues() + w->getLength());
}

TEST(SgdRanges, WholeRangeIsTheWholeSetAndRangesAddUp) {
  for (int threads : {1, 4}) {
    support::TrainingProblem p = crfProblem(150, 2.0, threads);
    Objective whole(p.evaluator.get(), p.gradient.get());
    Objective ranged(p.evaluator.get(), p.gradient.get());
    whole.setFramesPerThread(0);
    ranged.setFramesPerThread(0);
    const int N = p.data->size();
    Vector<double> gWhole, gRange, gPart;
    const double fWhole = whole.valueAndGradient(p.model.get(), p.data.get(), gWhole);
    const double fRange = ranged.valueAndGradient(p.model.get(), p.data.get(), 0, N, gRange);
    EXPECT_TRUE(sameBits(fWhole, fRange)) << threads;
    EXPECT_TRUE(sameBits(fWhole, ranged.value(p.model.get(), p.data.get(), 0, N)));
    ASSERT_EQ(gWhole.getLength(), gRange.getLength());
    for (int k = 0; k < gWhole.getLength(); ++k) ASSERT_TRUE(sameBits(gWhole[k], gRange[k])) << k;

    // A partition with ranges that do not start at block boundaries.
    const int cuts[] = {0, 1, 37, 40, 101, N};
    double fSum = 0.0, vSum = 0.0;
    std::vector<double> gSum(static_cast<size_t>(gWhole.getLength()), 0.0);
    for (int c = 0; c + 1 < 6; ++c) {
      const int first = cuts[c], count = cuts[c + 1] - cuts[c];
      fSum += ranged.valueAndGradient(p.model.get(), p.data.get(), first, count, gPart);
      vSum += ranged.value(p.model.get(), p.data.get(), first, count);
      for (int k = 0; k < gPart.getLength(); ++k) gSum[static_cast<size_t>(k)] += gPart[k];
    }
    EXPECT_NEAR(fSum, fWhole, 1e-12 * std::fabs(fWhole));
    EXPECT_NEAR(vSum, fWhole, 1e-12 * std::fabs(fWhole));
    for (int k = 0; k < gWhole.getLength(); ++k)
      EXPECT_NEAR(gSum[static_cast<size_t>(k)], gWhole[k], 1e-10 * (1.0 + std::fabs(gWhole[k])));
    EXPECT_THROW(ranged.value(p.model.get(), p.data.get(), N - 2, 3), std::out_of_range);
  }
}

double trainWith(Optimizer& o, support::TrainingProblem& p) {
  ObjectiveOfModel objective(p.evaluator.get(), p.gradient.get());
  o.optimizeObjective(p.model.get(), p.data.get(), objective);
  return objective.value(p.model.get(), p.data.get());
}

TEST(SgdOptimizer, ReachesTheLbfgsOptimum) {
  support::TrainingProblem ref = crfProblem(300, 3.0, 1);
  OptimizerLBFGS lbfgs;
  const double optimum = trainWith(lbfgs, ref);
  support::TrainingProblem p = crfProblem(300, 3.0, 1);
  OptimizerSGD sgd;
  sgd.setRandomSeed(4);
  const double reached = trainWith(sgd, p);
  EXPECT_TRUE(std::isfinite(reached));
  EXPECT_LE(reached, optimum * (1.0 + 1e-3)) << "optimum " << optimum;
  EXPECT_GE(reached, optimum * (1.0 - 1e-9));
  EXPECT_EQ(sgd.getLastFunctionError(), reached);
}

// Within 1e-3 (relative) of lbfgs's optimum in a bounded number of epochs,
// under a strong, a middling and a weak prior, and with raw features on a
// larger scale (a worse-conditioned objective); the objective reported is
// the exact one of the weights returned.
TEST(SgdOptimizer, EndsNearTheLbfgsOptimumInFewEpochs) {
  struct Case {
    double sigma;
    double featureScale;
  };
  const int epochLimit = 40;
  for (const Case& c : {Case{1.0, 1.0}, Case{3.0, 1.0}, Case{10.0, 1.0}, Case{3.0, 4.0}}) {
    auto problem = [&c] {
      support::TrainingSizes z;
      z.sequences = 400;
      z.rawFeatures = 5;
      z.states = 4;
      z.minLength = 5;
      z.maxLength = 15;
      z.seed = 23;
      z.featureScale = c.featureScale;
      support::TrainingProblem p = support::makeTrainingProblem(Layout::CRF, Graph::Chain, z);
      p.evaluator->setRegFactor(c.sigma);
      p.gradient->setRegFactor(c.sigma);
      return p;
    };
    support::TrainingProblem ref = problem();
    OptimizerLBFGS lbfgs;
    const double optimum = trainWith(lbfgs, ref);
    support::TrainingProblem p = problem();
    OptimizerSGD sgd;
    sgd.setRandomSeed(5);
    sgd.setMaxNumIterations(epochLimit);
    const double reached = trainWith(sgd, p);
    const std::string where = "sigma " + std::to_string(c.sigma) + ", scale " +
                              std::to_string(c.featureScale) + ", optimum " +
                              std::to_string(optimum);
    EXPECT_LE(reached, optimum * (1.0 + 1e-3)) << where;
    EXPECT_GE(reached, optimum * (1.0 - 1e-9)) << where;
    EXPECT_LE(sgd.getLastNbIterations(), epochLimit) << where;
    EXPECT_EQ(sgd.getLastFunctionError(), reached) << where;
  }
}

TEST(SgdOptimizer, SeedFixesTheRunForAnyThreadCount) {
  std::vector<double> first;
  for (int threads : {1, 4, 1}) {
    support::TrainingProblem p = crfProblem(200, 2.0, threads);
    OptimizerSGD sgd;
    sgd.setRandomSeed(9);
    sgd.setMaxNumIterations(5);
    trainWith(sgd, p);
    const std::vector<double> w = weightsOf(p);
    if (first.empty()) {
      first = w;
      continue;
    }
    ASSERT_EQ(w.size(), first.size());
    for (size_t k = 0; k < w.size(); ++k) ASSERT_TRUE(sameBits(w[k], first[k])) << threads;
  }
  // Another seed gives another order, so other weights.
  support::TrainingProblem p = crfProblem(200, 2.0, 1);
  OptimizerSGD sgd;
  sgd.setRandomSeed(10);
  sgd.setMaxNumIterations(5);
  trainWith(sgd, p);
  EXPECT_NE(weightsOf(p), first);
}

// The model's objective whose range evaluations turn NaN after a number of
// calls (a run that meets values that are not finite mid-epoch).
class PoisonedRanges : public ObjectiveOfModel {
 public:
  PoisonedRanges(support::TrainingProblem& p, int healthyCalls)
      : ObjectiveOfModel(p.evaluator.get(), p.gradient.get()), healthy(healthyCalls) {}
  double rangeValueAndGradient(Model* m, DataSet* d, int first, int count,
                               Vector<double>& out) override {
    const double v = ObjectiveOfModel::rangeValueAndGradient(m, d, first, count, out);
    if (++calls <= healthy) return v;
    out[0] = std::numeric_limits<double>::quiet_NaN();
    return v;
  }
  int calls = 0;

 private:
  int healthy;
};

struct HookReset {
  ~HookReset() { runcontrol::setInterruptHook(nullptr); }
};

// Ctrl-C during the calibration, during an epoch, and values that are not
// finite during an epoch: the run stops there, the model keeps the lowest
// full-set point evaluated (finite), and the statistics say so.
TEST(SgdOptimizer, StopsWithTheBestWeightsOnInterruptAndNotFiniteValues) {
  HookReset reset;
  static int hookCalls = 0;
  static int stopAt = 0;
  for (int stop : {3, 200}) {
    support::TrainingProblem p = crfProblem(200, 2.0, 1);
    ObjectiveOfModel objective(p.evaluator.get(), p.gradient.get());
    const double start = objective.value(p.model.get(), p.data.get());
    hookCalls = 0;
    stopAt = stop;
    runcontrol::setInterruptHook([] { return ++hookCalls >= stopAt; });
    OptimizerSGD sgd;
    testing::internal::CaptureStdout();
    sgd.optimizeObjective(p.model.get(), p.data.get(), objective);
    const std::string out = testing::internal::GetCapturedStdout();
    runcontrol::setInterruptHook(nullptr);
    EXPECT_TRUE(sgd.wasInterrupted()) << stop;
    EXPECT_EQ(hookCalls, stop);
    EXPECT_NE(out.find("Training interrupted: stopped after "), std::string::npos) << out;
    const double kept = objective.value(p.model.get(), p.data.get());
    EXPECT_EQ(sgd.getLastFunctionError(), kept);
    EXPECT_LE(kept, start);
  }
  support::TrainingProblem p = crfProblem(200, 2.0, 1);
  PoisonedRanges objective(p, 150);  // calibration and part of the first epochs
  OptimizerSGD sgd;
  sgd.optimizeObjective(p.model.get(), p.data.get(), objective);
  EXPECT_EQ(sgd.getLastRunEnd(), RunEnd::NotFinite);
  EXPECT_GT(objective.calls, 150);
  const double kept = objective.value(p.model.get(), p.data.get());
  EXPECT_TRUE(std::isfinite(kept));
  EXPECT_EQ(sgd.getLastFunctionError(), kept);
  for (double w : weightsOf(p)) ASSERT_TRUE(std::isfinite(w));
}

// The model's objective whose range gradients point uphill (a wrong
// gradient): every epoch ends higher than it began and is given back, so
// the run ends at its start, and says that this is not a minimum.
class UphillRanges : public ObjectiveOfModel {
 public:
  explicit UphillRanges(support::TrainingProblem& p)
      : ObjectiveOfModel(p.evaluator.get(), p.gradient.get()) {}
  double rangeValueAndGradient(Model* m, DataSet* d, int first, int count,
                               Vector<double>& out) override {
    const double v = ObjectiveOfModel::rangeValueAndGradient(m, d, first, count, out);
    for (int k = 0; k < out.getLength(); ++k) out[k] = -out[k];
    return v;
  }
};

TEST(SgdOptimizer, EpochsThatEndHigherAreGivenBack) {
  support::TrainingProblem p = crfProblem(200, 2.0, 1);
  UphillRanges objective(p);
  const double start = objective.value(p.model.get(), p.data.get());
  OptimizerSGD sgd;
  sgd.optimizeObjective(p.model.get(), p.data.get(), objective);
  const double kept = objective.value(p.model.get(), p.data.get());
  EXPECT_EQ(sgd.getLastRunEnd(), RunEnd::NotConverged);
  EXPECT_LE(kept, start);
  EXPECT_GE(kept, start * (1.0 - 1e-9));
  EXPECT_EQ(sgd.getLastFunctionError(), kept);
}

}  // namespace
