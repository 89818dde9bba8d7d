// What the four optimiser bridges share through the bridge frame: the
// lbfgs optimiser, the interrupt hook, the progress lines, the gradient norm
// at the final weights, and the end of runs whose values stop being finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "function_objective.h"
#include "reference_objective.h"
#include "scoped_temp_dir.h"
#include "text_helpers.h"
#include "weight_objectives.h"

#include "data/DataSet.h"
#include "model/Model.h"
#include "optimizers/BridgeFrame.h"
#include "optimizers/OptimizerASA.h"
#include "optimizers/OptimizerCG.h"
#include "optimizers/OptimizerError.h"
#include "optimizers/OptimizerLBFGS.h"
#include "optimizers/OptimizerUncOptim.h"
#include "optimizers/RunControl.h"
#include "optimizers/WeightObjective.h"

namespace {

// sum_i log(1 + exp(a_i' w)) + |w|^2 / 20 over six fixed rows a_i: smooth,
// strictly convex, minimum away from zero.
const double kRows[6][4] = {{1, 2, -1, 0.5}, {-2, 1, 0.5, 1},  {0.5, -1, 2, -1},
                            {1, 1, 1, 1},    {-1, 0.5, -2, 2}, {2, -0.5, 1, -1.5}};
const double kShift[6] = {1, -2, 0.5, -1, 2, -0.5};

double logistic(const Weights& w) {
  double s = 0.0;
  for (int i = 0; i < 6; ++i) {
    double z = kShift[i];
    for (int j = 0; j < 4; ++j) z += kRows[i][j] * w[j];
    s += z > 0 ? z + std::log1p(std::exp(-z)) : std::log1p(std::exp(z));
  }
  for (double v : w) s += v * v / 20.0;
  return s;
}
void logisticGrad(const Weights& w, Weights& g) {
  for (int j = 0; j < 4; ++j) g[j] = w[j] / 10.0;
  for (int i = 0; i < 6; ++i) {
    double z = kShift[i];
    for (int j = 0; j < 4; ++j) z += kRows[i][j] * w[j];
    const double p = 1.0 / (1.0 + std::exp(-z));
    for (int j = 0; j < 4; ++j) g[j] += p * kRows[i][j];
  }
}

double rosenbrock(const Weights& w) {
  const double a = w[1] - w[0] * w[0], b = 1 - w[0];
  return 100 * a * a + b * b;
}
void rosenbrockGrad(const Weights& w, Weights& g) {
  const double a = w[1] - w[0] * w[0];
  g[0] = -400 * w[0] * a - 2 * (1 - w[0]);
  g[1] = 200 * a;
}

double norm(const Weights& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// The four optimisers by their host names.
std::unique_ptr<Optimizer> make(const std::string& name) {
  if (name == "bfgs") return std::unique_ptr<Optimizer>(new OptimizerUncOptim(OPTIMIZER_BFGS));
  if (name == "cg") return std::unique_ptr<Optimizer>(new OptimizerCG());
  if (name == "lbfgs") return std::unique_ptr<Optimizer>(new OptimizerLBFGS());
  return std::unique_ptr<Optimizer>(new OptimizerASA());
}

struct TrainingRun {
  TrainingRun(const Weights& start, int debugLevel = 0) {
    model.setDebugLevel(debugLevel);
    setWeightsOf(model, start);
  }
  Model model;
  DataSet data;
};

// Restores the defaults however a test ends.
struct HookScope {
  ~HookScope() {
    runcontrol::setInterruptHook(nullptr);
    BridgeFrame::setProgressInterval(1.0);
  }
};

TEST(Bridges, LbfgsReachesTheBfgsOptimum) {
  FunctionObjective fBfgs(logistic, logisticGrad), fLbfgs(logistic, logisticGrad);
  TrainingRun a(Weights(4, 0.0)), b(Weights(4, 0.0));
  OptimizerUncOptim bfgs(OPTIMIZER_BFGS);
  OptimizerLBFGS lbfgs;
  bfgs.optimizeObjective(&a.model, &a.data, fBfgs);
  lbfgs.optimizeObjective(&b.model, &b.data, fLbfgs);
  const double fb = bfgs.getLastFunctionError(), fl = lbfgs.getLastFunctionError();
  EXPECT_LE(std::fabs(fl - fb), 1e-6 * std::fabs(fb));
  EXPECT_EQ(fl, logistic(weightsOf(b.model)));
  EXPECT_EQ(lbfgs.getLastRunEnd(), RunEnd::Converged);
  const Weights wa = weightsOf(a.model), wb = weightsOf(b.model);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(wb[j], wa[j], 1e-4);
  // Statistics as the other bridges: w'w, and the true gradient norm.
  double ww = 0.0;
  for (double v : wb) ww += v * v;
  EXPECT_DOUBLE_EQ(lbfgs.getLastNormGradient(), ww);
  EXPECT_DOUBLE_EQ(lbfgs.getLastGradientNorm(), norm(fLbfgs.gradientAt(wb)));
  EXPECT_LT(lbfgs.getLastGradientNorm(), 1e-4);
}

TEST(Bridges, LbfgsHonoursMaxIterationsAndPrintsTheSummary) {
  for (int level : {0, 1, 2}) {
    FunctionObjective f(rosenbrock, rosenbrockGrad);
    TrainingRun r({-1.2, 1.0}, level);
    OptimizerLBFGS opt;
    EXPECT_EQ(opt.getMaxNumIterations(), 200);
    opt.setMaxNumIterations(3);
    testing::internal::CaptureStdout();
    opt.optimizeObjective(&r.model, &r.data, f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opt.getLastNbIterations(), 3);
    EXPECT_EQ(opt.getLastRunEnd(), RunEnd::IterationLimit);
    EXPECT_EQ(opt.getLastFunctionError(), rosenbrock(weightsOf(r.model)));
    std::ostringstream summary;
    summary << "F = " << opt.getLastFunctionError() << "  |w| = " << opt.getLastNormGradient()
            << "\n  Iteration # = 3   Nb error eval = " << f.calls
            << "   Nb gradient eval =  " << f.calls << "\n\n";
    if (level == 0) {
      EXPECT_EQ(out, "");
    }
    if (level == 1) {
      EXPECT_EQ(out, summary.str());
    }
    if (level == 2) {
      // One line per evaluation with the objective and the gradient norm,
      // the first at the start (-1.2, 1): 24.2 and |(-215.6, -88)|.
      EXPECT_EQ(countOf(out, "Compute error and gradient: F = "), static_cast<size_t>(f.calls));
      char first[120];
      std::snprintf(first, sizeof first, "Compute error and gradient: F = %.10g  |g| = %.6g\n",
                    24.2, std::hypot(215.6, 88.0));
      EXPECT_EQ(out.compare(0, std::strlen(first), first), 0) << out;
      EXPECT_EQ(out.substr(out.size() - summary.str().size()), summary.str());
    }
  }
  // Below 1: one iteration.
  FunctionObjective f(rosenbrock, rosenbrockGrad);
  TrainingRun r({-1.2, 1.0});
  OptimizerLBFGS opt;
  opt.setMaxNumIterations(0);
  opt.optimizeObjective(&r.model, &r.data, f);
  EXPECT_EQ(opt.getLastNbIterations(), 1);
}

// A hundred thousand weights: lbfgs needs a few vectors of n doubles, well
// inside a 256 MB address-space allowance; bfgs would need an 80 GB matrix
// and refuses with an error that suggests lbfgs, before any evaluation.
TEST(Bridges, HundredThousandWeightsTrainWithLbfgsOnly) {
  const int n = 100000;
  auto f = [](const Weights& w) {
    double s = 0.0;
    for (size_t i = 0; i < w.size(); ++i) s += (1 + i % 7) * (w[i] - 1) * (w[i] - 1);
    return s;
  };
  auto g = [](const Weights& w, Weights& out) {
    for (size_t i = 0; i < w.size(); ++i) out[i] = 2 * (1 + i % 7) * (w[i] - 1);
  };
  FunctionObjective objective(f, g);
  TrainingRun r(Weights(n, 0.0));
  OptimizerLBFGS opt;
  {
    AddressSpaceLimit limit(256u << 20);
    if (!limit.available()) GTEST_SKIP() << "address space cannot be limited here";
    opt.optimizeObjective(&r.model, &r.data, objective);
  }
  // From 400,000 at the start; converged when |g| < 1e-5 |w|.
  EXPECT_LT(opt.getLastFunctionError(), 1e-6);
  EXPECT_EQ(opt.getLastRunEnd(), RunEnd::Converged);

  FunctionObjective again(f, g);
  OptimizerUncOptim bfgs(OPTIMIZER_BFGS);
  const Weights before = weightsOf(r.model);
  const std::string error =
      optimizerErrorOf([&] { bfgs.optimizeObjective(&r.model, &r.data, again); });
  EXPECT_NE(error.find("Quorvel: bfgs needs a 100000 x 100000 matrix (80 GB)"), std::string::npos)
      << error;
  EXPECT_NE(error.find("\"lbfgs\""), std::string::npos);
  EXPECT_EQ(again.calls, 0);
  EXPECT_EQ(weightsOf(r.model), before);
}

// The ldcrf hang at the bridge: values near 1e14 with a slope of -1e9 that
// stop falling at w = 1 (the gradient still says -1e9). bfgs used to loop
// in its line search for ever; it now ends with the lowest value evaluated
// and one line saying why.
TEST(Bridges, BfgsEndsTheHangOfACollapsingLineSearch) {
  auto f = [](const Weights& w) { return 1e14 + (w[0] <= 1.0 ? -1e9 * w[0] : -1e9 + 1.0); };
  auto g = [](const Weights&, Weights& out) { out[0] = -1e9; };
  FunctionObjective objective(f, g);
  TrainingRun r({0.0}, 1);
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  opt.setMaxNumIterations(5);
  testing::internal::CaptureStdout();
  opt.optimizeObjective(&r.model, &r.data, objective);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(opt.getLastRunEnd(), RunEnd::LineSearchStopped);
  EXPECT_LE(objective.calls, 6 * 101 + 2);
  EXPECT_EQ(opt.getLastFunctionError(), objective.lowest);
  EXPECT_EQ(f(weightsOf(r.model)), objective.lowest);
  EXPECT_TRUE(out.find("Training stopped early: a line search reached its limit of 100 "
                       "evaluations; the model keeps the best weights found (objective ") !=
                  std::string::npos ||
              out.find("Training stopped early: a line search could not shrink its interval any "
                       "further; the model keeps the best weights found (objective ") !=
                  std::string::npos)
      << out;
}

class EveryOptimizer : public ::testing::TestWithParam<std::string> {};

// The hook reports an interrupt from the k-th evaluation on: the run stops
// at once (no further evaluation), the model keeps the lowest point
// evaluated, and one line says so, with progress lines too (then it is the
// closing line).
TEST_P(EveryOptimizer, InterruptStopsAtOnceWithTheBestWeights) {
  ScopedTempDir dir;  // asa writes its log here
  HookScope scope;
  static FunctionObjective* watched = nullptr;
  static int stopAt = 0;
  std::unique_ptr<Optimizer> opt;
  TrainingRun r({0.5, -0.5, 0.25, 0.0}, 0);
  for (int progress : {0, 1000000}) {
    FunctionObjective f(logistic, logisticGrad);
    watched = &f;
    stopAt = GetParam() == "asa" ? 300 : 7;
    runcontrol::setInterruptHook([] { return watched->calls >= stopAt; });
    setWeightsOf(r.model, {0.5, -0.5, 0.25, 0.0});
    opt = make(GetParam());
    opt->setProgress(progress);
    testing::internal::CaptureStdout();
    opt->optimizeObjective(&r.model, &r.data, f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.calls, stopAt);
    EXPECT_TRUE(opt->wasInterrupted());
    EXPECT_EQ(weightsOf(r.model), f.lowestAt);
    EXPECT_EQ(countOf(out, "Training interrupted: stopped after "), 1u) << out;
    EXPECT_EQ(countOf(out, "\n"), 1u) << out;
    EXPECT_NE(out.find("the model keeps the best weights found (objective "), std::string::npos);
    if (GetParam() != "asa") {
      EXPECT_EQ(opt->getLastFunctionError(), f.lowest);
    }
  }

  // Without the hook the next run is a normal one.
  runcontrol::setInterruptHook(nullptr);
  FunctionObjective again(logistic, logisticGrad);
  opt->optimizeObjective(&r.model, &r.data, again);
  EXPECT_FALSE(opt->wasInterrupted());
}

// At progress 1 (every iteration): one line per iteration with the
// objective, the gradient norm and the time, and a last line with the
// outcome; at progress 0 none of them.
TEST_P(EveryOptimizer, ProgressLinesAndTheLastLine) {
  ScopedTempDir dir;
  HookScope scope;
  BridgeFrame::setProgressInterval(0.0);
  for (int progress : {0, 1}) {
    for (bool limited : {false, true}) {
      FunctionObjective f(logistic, logisticGrad);
      TrainingRun r({0.0, 0.0, 0.0, 0.0}, 0);
      std::unique_ptr<Optimizer> opt = make(GetParam());
      opt->setProgress(progress);
      if (limited) opt->setMaxNumIterations(2);
      testing::internal::CaptureStdout();
      opt->optimizeObjective(&r.model, &r.data, f);
      const std::string out = testing::internal::GetCapturedStdout();
      if (progress == 0) {
        EXPECT_EQ(out.find("Iteration 1: objective "), std::string::npos);
        EXPECT_EQ(out.find(" after "), std::string::npos);
        continue;
      }
      if (GetParam() == "asa") {
        EXPECT_NE(out.find("Evaluation "), std::string::npos);
        EXPECT_NE(out.find("Annealing finished"), std::string::npos) << out;
        EXPECT_NE(
            out.find(" after " + std::to_string(opt->getLastNbIterations()) + " evaluations: "),
            std::string::npos);
        break;  // asa has no iteration limit
      }
      const int iterations = opt->getLastNbIterations();
      for (int k = 1; k <= iterations; ++k)
        EXPECT_NE(out.find("Iteration " + std::to_string(k) + ": objective "), std::string::npos)
            << GetParam() << " iteration " << k << "\n"
            << out;
      const std::string last = limited ? "Stopped at maxIterations after " : "Converged after ";
      EXPECT_NE(out.find(last + std::to_string(iterations) + " iterations: objective "),
                std::string::npos)
          << GetParam() << "\n"
          << out;
      EXPECT_NE(out.find(", gradient norm "), std::string::npos);
      EXPECT_EQ(out.back(), '\n');
    }
  }
}

// The statistic of the true gradient norm: the Euclidean norm of the
// gradient at the final weights, for every optimiser, also when the
// objective is scaled so far that the plain sum of squares of the gradient
// overflows (1e160) or underflows (1e-170).
TEST_P(EveryOptimizer, GradientNormIsTheTrueNormAtTheFinalWeights) {
  ScopedTempDir dir;
  for (double scale : {1.0, 1e160, 1e-170}) {
    FunctionObjective f([scale](const Weights& w) { return scale * logistic(w); },
                        [scale](const Weights& w, Weights& g) {
                          logisticGrad(w, g);
                          for (double& v : g) v *= scale;
                        });
    TrainingRun r({0.3, -0.2, 0.1, 0.4});
    std::unique_ptr<Optimizer> opt = make(GetParam());
    opt->setMaxNumIterations(3);  // not converged: the norm is not tiny
    opt->optimizeObjective(&r.model, &r.data, f);
    Weights g(4, 0.0);
    logisticGrad(weightsOf(r.model), g);
    const double expected = scale * norm(g);
    EXPECT_NEAR(opt->getLastGradientNorm(), expected, 1e-12 * (scale + expected))
        << GetParam() << " at scale " << scale;
  }
}

// The norm of values whose squares overflow or underflow.
TEST(Bridges, TwoNormWithoutOverflowOrUnderflow) {
  const double inf = std::numeric_limits<double>::infinity(),
               nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Weights v;
    double expected;
  } cases[] = {
      {{3, 4}, 5},
      {{0, 0, 0}, 0},
      {{}, 0},
      {{1e200, -1e200}, std::sqrt(2.0) * 1e200},
      {{3e300, 4e300}, 5e300},
      {{3e-170, 0, -4e-170}, 5e-170},
      {{1e-310, 1e-310}, std::sqrt(2.0) * 1e-310},
      {{1e200, 1e-200}, 1e200},
  };
  for (const auto& c : cases) {
    const double n = euclideanNorm(c.v.data(), static_cast<int>(c.v.size()));
    EXPECT_NEAR(n, c.expected, 1e-15 * c.expected) << c.expected;
  }
  const Weights withNan = {1, nan, 1e200}, withInf = {1e200, inf};
  EXPECT_TRUE(std::isnan(euclideanNorm(withNan.data(), 3)));
  EXPECT_EQ(euclideanNorm(withInf.data(), 2), inf);
}

// Values that stop being finite beyond a boundary the minimiser lies past:
// every optimiser ends with finite weights inside the region where values
// are finite, lower than at the start, says so at debug level 1 when it
// stopped early, and never hangs.
TEST_P(EveryOptimizer, NonFiniteValuesEndTheRunWithFiniteWeights) {
  ScopedTempDir dir;
  auto f = [](const Weights& w) {
    double s = 0.0;
    for (double v : w) {
      if (v > 1.0) return std::numeric_limits<double>::quiet_NaN();
      s += (v - 3) * (v - 3);
    }
    return s;
  };
  auto g = [](const Weights& w, Weights& out) {
    for (size_t i = 0; i < w.size(); ++i)
      out[i] = w[i] > 1.0 ? std::numeric_limits<double>::quiet_NaN() : 2 * (w[i] - 3);
  };
  FunctionObjective objective(f, g);
  TrainingRun r({0.0, 0.5}, 1);
  std::unique_ptr<Optimizer> opt = make(GetParam());
  testing::internal::CaptureStdout();
  opt->optimizeObjective(&r.model, &r.data, objective);
  const std::string out = testing::internal::GetCapturedStdout();
  const Weights w = weightsOf(r.model);
  for (double v : w) {
    EXPECT_TRUE(std::isfinite(v)) << GetParam();
    EXPECT_LE(v, 1.0) << GetParam();
  }
  EXPECT_LT(objective.calls, 5000) << GetParam();
  const RunEnd end = opt->getLastRunEnd();
  if (end == RunEnd::NotFinite) {
    EXPECT_NE(out.find("Training stopped early: the objective or its gradient is not finite; "
                       "the model keeps the best weights found (objective "),
              std::string::npos)
        << out;
  }
  if (end == RunEnd::LineSearchStopped) {
    EXPECT_NE(out.find("Training stopped early: "), std::string::npos) << out;
  }
  // Every optimiser gets below the start (15.25) before it stops; lbfgs
  // starts again with a backtracking line search after the value that is
  // not finite and gets as far as bfgs.
  EXPECT_LT(f(w), 12.0) << GetParam();
  if (GetParam() == "lbfgs") {
    EXPECT_LT(f(w), 10.0);
  }
}

// Out of memory in an evaluation: the start weights back, an error naming
// the optimiser.
TEST_P(EveryOptimizer, OutOfMemoryRestoresTheWeights) {
  ScopedTempDir dir;
  FunctionObjective f(logistic, logisticGrad);
  f.failAt = 5;
  const Weights start = {0.3, -0.2, 0.1, 0.4};
  TrainingRun r(start);
  std::unique_ptr<Optimizer> opt = make(GetParam());
  testing::internal::CaptureStdout();
  const std::string error = optimizerErrorOf([&] { opt->optimizeObjective(&r.model, &r.data, f); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "Quorvel: not enough memory to train with " + GetParam() +
                       " (4 weights); the weights are unchanged.");
  EXPECT_EQ(weightsOf(r.model), start);
}

INSTANTIATE_TEST_SUITE_P(Bridges, EveryOptimizer, ::testing::Values("bfgs", "cg", "lbfgs", "asa"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
