// How runs end: lbfgs going on after failed line searches, no run called
// converged where the gradient is plainly not near zero, values below the
// objective's lower bound stopping the run, and the progress lines (every
// N iterations, the count printed equal to the statistics).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "function_objective.h"
#include "scoped_temp_dir.h"
#include "text_helpers.h"
#include "weight_objectives.h"

#include "data/DataSet.h"
#include "model/Model.h"
#include "optimizers/BridgeFrame.h"
#include "optimizers/OptimizerASA.h"
#include "optimizers/OptimizerCG.h"
#include "optimizers/OptimizerLBFGS.h"
#include "optimizers/OptimizerUncOptim.h"

namespace {

std::unique_ptr<Optimizer> make(const std::string& name) {
  if (name == "bfgs") return std::unique_ptr<Optimizer>(new OptimizerUncOptim(OPTIMIZER_BFGS));
  if (name == "cg") return std::unique_ptr<Optimizer>(new OptimizerCG());
  if (name == "lbfgs") return std::unique_ptr<Optimizer>(new OptimizerLBFGS());
  return std::unique_ptr<Optimizer>(new OptimizerASA());
}

// Runs opt on objective from start; returns what it printed.
std::string run(Optimizer& opt, WeightObjective& objective, Model& model, const Weights& start,
                int debugLevel = 0) {
  model.setDebugLevel(debugLevel);
  setWeightsOf(model, start);
  DataSet data;
  testing::internal::CaptureStdout();
  opt.optimizeObjective(&model, &data, objective);
  return testing::internal::GetCapturedStdout();
}

// 1 + sum_i (1 + 20 i) (w_i - 1)^2: minimum 1 at w = 1, condition number 101.
double quadratic(const Weights& w) {
  double s = 1.0;
  for (size_t i = 0; i < w.size(); ++i) s += (1 + 20.0 * i) * (w[i] - 1) * (w[i] - 1);
  return s;
}
void quadraticGrad(const Weights& w, Weights& g) {
  for (size_t i = 0; i < w.size(); ++i) g[i] = 2 * (1 + 20.0 * i) * (w[i] - 1);
}

// A gradient that is wrong (negated) on two passes in a row, as when an
// evaluation loses its precision: the library's line search fails there
// (before, the run ended at that point, objectives 94.3, 15.5, 12.8, 1.30
// for the four cases). From the best point, with the memory dropped, the
// run goes on to the minimum and its closing line says it restarted.
TEST(RunEnds, LbfgsGoesOnAfterAFailedLineSearch) {
  for (int spoiled : {3, 5, 8, 12}) {
    int passes = 0;
    FunctionObjective f(quadratic, [&passes, spoiled](const Weights& w, Weights& g) {
      quadraticGrad(w, g);
      ++passes;
      if (passes == spoiled || passes == spoiled + 1)
        for (double& v : g) v = -v;
    });
    Model model;
    OptimizerLBFGS opt;
    opt.setMaxNumIterations(1000);
    opt.setProgress(1000000);  // only the closing line
    const std::string out = run(opt, f, model, {-3, 4, 2, -1, 0, 5});
    EXPECT_EQ(opt.getLastRunEnd(), RunEnd::Converged) << spoiled << "\n" << out;
    EXPECT_GE(opt.getLastRestarts(), 1) << spoiled;
    EXPECT_NEAR(opt.getLastFunctionError(), 1.0, 1e-9) << spoiled;
    EXPECT_EQ(opt.getLastFunctionError(), quadratic(weightsOf(model)));
    EXPECT_LT(opt.getLastGradientNorm(), 1e-4);
    const std::string restarts = opt.getLastRestarts() == 1 ? "1 restart" : "restarts";
    EXPECT_NE(out.find("Converged: "), std::string::npos) << out;
    EXPECT_NE(out.find(" from the best point after failed line searches, after " +
                       std::to_string(opt.getLastNbIterations()) + " iterations: objective "),
              std::string::npos)
        << out;
    EXPECT_EQ(countOf(out, "\n"), 1u) << out;
  }
}

// A kink at the minimum (0.75 at (0.5, 0.5, 0.5, 1)): no gradient test can
// hold there and the one-sided gradient is no descent direction, so the
// restarts stop helping; the run ends after two fruitless restarts in a
// row, says so, and keeps its lowest point (below the 1.197 where the run
// used to end at the first failure).
double kink(const Weights& w) {
  double s = 0;
  for (double v : w) s += (v - 1) * (v - 1);
  return s + 5 * std::fabs(w[0] + w[1] - 1) + 3 * std::fabs(w[2] - 0.5);
}
void kinkGrad(const Weights& w, Weights& g) {
  for (size_t i = 0; i < w.size(); ++i) g[i] = 2 * (w[i] - 1);
  const double a = w[0] + w[1] - 1 >= 0 ? 5 : -5;
  g[0] += a;
  g[1] += a;
  g[2] += w[2] - 0.5 >= 0 ? 3 : -3;
}

TEST(RunEnds, LbfgsStopsAfterTwoFruitlessRestarts) {
  FunctionObjective f(kink, kinkGrad);
  Model model;
  OptimizerLBFGS opt;
  opt.setMaxNumIterations(1000);
  const std::string out = run(opt, f, model, {3, -2, 4, 0}, 1);
  EXPECT_EQ(opt.getLastRunEnd(), RunEnd::LineSearchStopped);
  EXPECT_GE(opt.getLastRestarts(), OptimizerLBFGS::MAX_FRUITLESS_RESTARTS);
  EXPECT_LT(opt.getLastNbIterations(), 1000);
  EXPECT_EQ(opt.getLastFunctionError(), f.lowest);
  EXPECT_EQ(weightsOf(model), f.lowestAt);
  EXPECT_LT(f.lowest, 1.0);
  EXPECT_GE(f.lowest, 0.75);
  EXPECT_NE(out.find("Training stopped early: the line search made no further progress, also "
                     "after " +
                     std::to_string(opt.getLastRestarts()) +
                     " restarts from the best point; the model keeps the best weights found"),
            std::string::npos)
      << out;
  // The summary of the debug level counts the iterations of the statistics.
  EXPECT_NE(out.find("  Iteration # = " + std::to_string(opt.getLastNbIterations()) + "   "),
            std::string::npos);
}

class EveryRunEnd : public ::testing::TestWithParam<std::string> {};

// Badly scaled objectives (the objective of features times 1e100, 1e-100,
// and one offset by 1e9): a run may stop on its own test where the
// gradient is far from 0, but then it never says "converged" and its line
// says why.
TEST_P(EveryRunEnd, NoConvergedEndWhereTheGradientTestPlainlyFails) {
  ScopedTempDir dir;
  const double scales[] = {1e100, 1e-100, 1.0};
  for (double scale : scales) {
    const double offset = scale == 1.0 ? 1e9 : 0.0;
    auto f = [scale, offset](const Weights& w) {
      double s = offset;
      for (size_t i = 0; i < w.size(); ++i) {
        const double z = scale * w[i] - (i + 1.0) * 0.1;
        // log(1 + e^-z) + log(1 + e^z), without overflow
        s += std::fabs(z) + 2 * std::log1p(std::exp(-std::fabs(z))) + 0.05 * w[i] * w[i];
      }
      return s;
    };
    auto g = [scale](const Weights& w, Weights& out) {
      for (size_t i = 0; i < w.size(); ++i) {
        const double z = scale * w[i] - (i + 1.0) * 0.1;
        out[i] = scale * std::tanh(z / 2) + 0.1 * w[i];
      }
    };
    FunctionObjective objective(f, g);
    Model model;
    std::unique_ptr<Optimizer> opt = make(GetParam());
    opt->setMaxNumIterations(50);
    const std::string out = run(*opt, objective, model, {0.3, -0.2, 0.1, 0.4}, 1);
    const double gnorm = opt->getLastGradientNorm(), value = opt->getLastFunctionError();
    const bool plainlyFails = Optimizer::gradientTestPlainlyFails(gnorm, value);
    if (plainlyFails) {
      EXPECT_NE(opt->getLastRunEnd(), RunEnd::Converged) << GetParam() << " at " << scale;
      if (opt->getLastRunEnd() == RunEnd::NotConverged) {
        EXPECT_NE(out.find("Training stopped early: the objective stopped decreasing where the "
                           "gradient norm ("),
                  std::string::npos)
            << out;
      }
    }
    if (opt->getLastRunEnd() == RunEnd::Converged) {
      EXPECT_FALSE(plainlyFails);
    }
  }
}

// Values below the objective's lower bound (0 for training: negative
// log-likelihoods and a prior) cannot be right: beyond w0 = 0.5 this
// objective "loses its precision" and comes out negative. Every optimiser
// stops there, keeps its best point with a valid value, and says so even
// at debug level 0.
TEST_P(EveryRunEnd, ValueBelowTheLowerBoundStopsTheRun) {
  ScopedTempDir dir;
  auto f = [](const Weights& w) {
    if (w[0] > 0.5) return -1e3 * w[0];
    double s = 0.0;
    for (double v : w) s += (v - 3) * (v - 3);
    return s;
  };
  auto g = [](const Weights& w, Weights& out) {
    for (size_t i = 0; i < w.size(); ++i) out[i] = 2 * (w[i] - 3);
    if (w[0] > 0.5) out[0] = -1e3;
  };
  FunctionObjective objective(f, g);
  objective.bound = 0.0;
  Model model;
  std::unique_ptr<Optimizer> opt = make(GetParam());
  const std::string out = run(*opt, objective, model, {0.0, 0.0}, 0);
  EXPECT_EQ(opt->getLastRunEnd(), RunEnd::InvalidValue) << out;
  const Weights w = weightsOf(model);
  EXPECT_LE(w[0], 0.5);
  EXPECT_GE(opt->getLastFunctionError(), 0.0);
  EXPECT_EQ(opt->getLastFunctionError(), f(w));
  EXPECT_LE(f(w), 18.0);  // the start or below
  EXPECT_NE(out.find("Training stopped early: the objective came out as -"), std::string::npos)
      << out;
  EXPECT_NE(out.find(", below its lower bound 0, which it cannot be"), std::string::npos);
  EXPECT_EQ(countOf(out, "\n"), 1u) << out;
}

// "progress" N: a line after every N-th iteration (evaluation for asa)
// and none other, -1 at most one per interval (0 here: every one); then
// one closing line whose count is the statistics' iteration count, in
// place of the summary lines of debug level 1.
TEST_P(EveryRunEnd, ProgressEveryNIterations) {
  ScopedTempDir dir;
  struct Restore {
    ~Restore() { BridgeFrame::setProgressInterval(1.0); }
  } restore;
  BridgeFrame::setProgressInterval(0.0);
  const bool asa = GetParam() == "asa";
  const std::string unit = asa ? "evaluations" : "iterations";
  const std::string prefix = asa ? "Evaluation " : "Iteration ";
  for (int every : {1, 3, -1, 0}) {
    FunctionObjective f(quadratic, quadraticGrad);
    Model model;
    std::unique_ptr<Optimizer> opt = make(GetParam());
    opt->setProgress(asa && every == 3 ? 300 : every);
    opt->setMaxNumIterations(30);
    const std::string out = run(*opt, f, model, {0.3, -0.2, 0.1}, 1);
    const int count = opt->getLastNbIterations();
    ASSERT_GT(count, 0) << GetParam();
    if (every == 0) {
      EXPECT_EQ(out.find(prefix + "1:"), std::string::npos);
      if (!asa) {
        EXPECT_NE(out.find("  Iteration # = " + std::to_string(count) + "   "), std::string::npos)
            << out;
      }
      continue;
    }
    const int step = asa && every == 3 ? 300 : every == -1 ? 1 : every;
    size_t lines = 0;
    for (int k = 1; k <= count; ++k) {
      const bool printed = out.find(prefix + std::to_string(k) + ": ") != std::string::npos;
      EXPECT_EQ(printed, k % step == 0) << GetParam() << " every " << every << " at " << k;
      lines += printed;
    }
    EXPECT_EQ(out.find("F = "), std::string::npos) << out;
    EXPECT_EQ(out.find("exit code = "), std::string::npos) << out;
    EXPECT_EQ(countOf(out, " after " + std::to_string(count) + " " + unit + ": objective "), 1u)
        << GetParam() << "\n"
        << out;
    EXPECT_EQ(countOf(out, "\n"), lines + 1) << GetParam() << " every " << every;
  }
}

INSTANTIATE_TEST_SUITE_P(RunEnds, EveryRunEnd, ::testing::Values("bfgs", "cg", "lbfgs", "asa"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
