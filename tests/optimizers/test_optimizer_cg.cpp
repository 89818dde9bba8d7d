// OptimizerCG on objectives that are plain functions of the model's weights:
// the trained weights, the statistics, the printed lines, the iteration
// limit, repeated runs and running out of memory.
#include "optimizers/OptimizerCG.h"

#include "address_space_limit.h"
#include "reference_objective.h"
#include "text_helpers.h"
#include "weight_objectives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 1 + sum c_i (w_i - t_i)^2: minimum 1 at t.
const std::vector<double> T = {0.5, -1.0, 2.0, 0.0, 3.0};
// All factors are positive, which makes T the only minimum, and they differ, so the curvature is
// not the same in every direction.
const std::vector<double> C = {1.0, 2.0, 0.5, 4.0, 1.5};

// At all zeros the value is 1 + 0.25 + 2 + 2 + 0 + 13.5 = 18.75. The constant 1 keeps the minimum
// away from 0, so a reported error of 1 cannot be mistaken for an unset statistic.
double quadratic(const std::vector<double>& w) {
  double f = 1.0;
  for (size_t i = 0; i < w.size(); ++i) f += C[i] * (w[i] - T[i]) * (w[i] - T[i]);
  return f;
}
// Writes into g without resizing it, so the caller must supply as many entries as there are
// weights. At all zeros the gradient is (-1, 4, -2, 0, -9).
void quadraticGrad(const std::vector<double>& w, std::vector<double>& g) {
  for (size_t i = 0; i < w.size(); ++i) g[i] = 2.0 * C[i] * (w[i] - T[i]);
}

// The Rosenbrock valley, with minimum 0 at (1, 1). At the usual start (-1.2, 1) a is -0.44 and b
// is 2.2, giving 19.36 + 4.84 = 24.2.
double rosenbrock(const std::vector<double>& w) {
  const double a = w[1] - w[0] * w[0], b = 1.0 - w[0];
  return 100.0 * a * a + b * b;
}
// Must stay the exact derivative of rosenbrock(), since the line searches combine values and
// slopes. At (-1.2, 1) it is (-215.6, -88).
void rosenbrockGrad(const std::vector<double>& w, std::vector<double>& g) {
  const double a = w[1] - w[0] * w[0], b = 1.0 - w[0];
  g[0] = -400.0 * a * w[0] - 2.0 * b;
  g[1] = 200.0 * a;
}

double sumSquares(const std::vector<double>& w) {
  double s = 0.0;
  for (double v : w) s += v * v;
  return s;
}

TEST(OptimizerCG, TrainsToTheMinimumAndFillsStatistics) {
  Model model;
  model.setDebugLevel(0);
  // Start from a 1 x 5 row: the trained weights come back as a 5 x 1 column.
  Vector<double> row(5, 0.0, false);
  model.setWeights(&row);
  WeightEvaluator eval(quadratic);
  WeightGradientSource grad(quadraticGrad);
  DataSet data;

  OptimizerCG opt;
  // Before any run the statistics are zero and the limit is -1, which means no limit.
  EXPECT_EQ(opt.getLastNbIterations(), 0);
  EXPECT_EQ(opt.getLastFunctionError(), 0.0);
  EXPECT_EQ(opt.getLastNormGradient(), 0.0);
  EXPECT_EQ(opt.getMaxNumIterations(), -1);

  runOn(opt, &model, &data, &eval, &grad);

  const std::vector<double> w = weightsOf(model);
  ASSERT_EQ(w.size(), T.size());
  EXPECT_EQ(model.getWeights(-1)->getHeight(), 5);
  EXPECT_EQ(model.getWeights(-1)->getWidth(), 1);
  for (size_t i = 0; i < T.size(); ++i) EXPECT_NEAR(w[i], T[i], 1e-8) << i;
  EXPECT_NEAR(opt.getLastFunctionError(), 1.0, 1e-12);
  // Evaluated again at the weights in the model, so the reported error must belong to the point
  // that was stored and not to some other trial point.
  EXPECT_DOUBLE_EQ(opt.getLastFunctionError(), quadratic(w));
  EXPECT_DOUBLE_EQ(opt.getLastNormGradient(), sumSquares(w));  // sum of squares, not a norm
  EXPECT_GT(opt.getLastNbIterations(), 0);
}

TEST(OptimizerCG, PrintedLinesFollowTheDebugLevel) {
  for (int level : {0, 1, 2}) {
    Model model;
    model.setDebugLevel(level);
    setWeightsOf(model, std::vector<double>(5, 0.0));
    WeightEvaluator eval(quadratic);
    WeightGradientSource grad(quadraticGrad);
    DataSet data;
    OptimizerCG opt;

    testing::internal::CaptureStdout();
    runOn(opt, &model, &data, &eval, &grad);
    const std::string out = testing::internal::GetCapturedStdout();

    std::ostringstream summary;
    // Uses the default stream format, six significant digits, which the optimizer's output has to
    // match character for character. The value printed as |w| is the sum of squares.
    summary << "F = " << opt.getLastFunctionError() << "  |w| = " << opt.getLastNormGradient()
            << "\n"
            << "  Iteration # = " << opt.getLastNbIterations()
            << "   Nb error eval = " << eval.calls << "   Nb gradient eval =  " << grad.calls
            << "\n\n";
    if (level == 0) {
      EXPECT_EQ(out, "");
    } else if (level == 1) {
      EXPECT_EQ(out, summary.str());
    } else {
      EXPECT_EQ(countOf(out, "Compute error... \n"), static_cast<size_t>(eval.calls));
      EXPECT_EQ(countOf(out, "Compute gradient... \n"), static_cast<size_t>(grad.calls));
      const std::string tail = summary.str();
      ASSERT_GE(out.size(), tail.size());
      // Only the tail is compared as a whole; the number of evaluations before it depends on the
      // path of the search, so those lines are counted.
      EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
      // Each announcement is followed by the value or the gradient norm.
      EXPECT_EQ(countOf(out, "Compute error... \nF = "), static_cast<size_t>(eval.calls));
      EXPECT_EQ(countOf(out, "Compute gradient... \n|g| = "), static_cast<size_t>(grad.calls));
      // Two lines for each value or gradient call, plus the summary's three newlines, one of which
      // ends the blank line. With 10 values and 8 gradients that is 2 * 18 + 3 = 39.
      EXPECT_EQ(countOf(out, "\n"), static_cast<size_t>(2 * (eval.calls + grad.calls) + 3));
    }
  }
}

TEST(OptimizerCG, IterationLimitReachesTheEngine) {
  DataSet data;
  // The same start is run with a tight limit and with none, so the difference in the result can
  // come only from the limit.
  for (int limit : {3, -1}) {
    Model model;
    model.setDebugLevel(0);
    setWeightsOf(model, {-1.2, 1.0});
    WeightEvaluator eval(rosenbrock);
    WeightGradientSource grad(rosenbrockGrad);
    OptimizerCG opt;
    opt.setMaxNumIterations(limit);
    EXPECT_EQ(opt.getMaxNumIterations(), limit);
    runOn(opt, &model, &data, &eval, &grad);
    const std::vector<double> w = weightsOf(model);
    if (limit == 3) {
      EXPECT_EQ(opt.getLastNbIterations(), 3);
      // Still well above the minimum of 0, which shows that the limit ended the run and not
      // convergence.
      EXPECT_GT(rosenbrock(w), 1e-3);
    } else {
      EXPECT_GT(opt.getLastNbIterations(), 3);
      EXPECT_NEAR(w[0], 1.0, 1e-6);
      EXPECT_NEAR(w[1], 1.0, 1e-6);
    }
  }
}

TEST(OptimizerCG, SecondRunContinuesAndNothingDangles) {
  Model model;
  model.setDebugLevel(0);
  setWeightsOf(model, {-1.2, 1.0});
  WeightEvaluator eval(rosenbrock);
  WeightGradientSource grad(rosenbrockGrad);
  DataSet data;
  OptimizerCG opt;
  opt.setMaxNumIterations(10);
  runOn(opt, &model, &data, &eval, &grad);
  const double afterFirst = rosenbrock(weightsOf(model));
  runOn(opt, &model, &data, &eval, &grad);  // starts from the first run's weights
  const double afterSecond = rosenbrock(weightsOf(model));
  EXPECT_LT(afterSecond, afterFirst);
  // The count is that of the last run alone: two runs of 10 report 10, not 20. It also shows that
  // the limit holds for each run anew.
  EXPECT_EQ(opt.getLastNbIterations(), 10);

  // Without a run the callbacks touch nothing.
  const std::vector<double> before = weightsOf(model);
  const int evalCalls = eval.calls, gradCalls = grad.calls;
  // Values unlike the trained weights, so that a callback writing x into the model would show up
  // in the comparison.
  double x[2] = {5.0, 5.0}, g[2] = {7.0, 7.0};
  // Called with a null instance, as there is no run to refer to; the callback must return 0
  // without reaching the evaluator or the model.
  EXPECT_EQ(OptimizerCG::callbackComputeError(nullptr, x), 0.0);
  OptimizerCG::callbackComputeGradient(nullptr, g, x);
  EXPECT_EQ(weightsOf(model), before);
  EXPECT_EQ(eval.calls, evalCalls);
  EXPECT_EQ(grad.calls, gradCalls);
}

TEST(OptimizerCG, OutOfMemoryDuringTheRunLeavesTheWeights) {
  Model model;
  model.setDebugLevel(1);
  const std::vector<double> start = {0.25, 0.5, -0.75, 1.0, 2.0};
  setWeightsOf(model, start);
  WeightEvaluator eval(quadratic);
  WeightGradientSource grad(quadraticGrad);
  // The failure comes once the run is under way, so the optimizer has to leave the model at its
  // start and not at a trial point.
  eval.failAt = 4;
  DataSet data;
  OptimizerCG opt;

  testing::internal::CaptureStdout();
  const std::string error = optimizerErrorOf([&] { runOn(opt, &model, &data, &eval, &grad); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error,
            "Quorvel: not enough memory to train with cg (5 weights); the weights are unchanged.");
  EXPECT_EQ(out, "");
  EXPECT_EQ(weightsOf(model), start);
  // This object has not completed a run before, so the count must still have its initial value;
  // the failed run may not leave partial statistics.
  EXPECT_EQ(opt.getLastNbIterations(), 0);

  // The next run is a normal one.
  eval.failAt = -1;
  model.setDebugLevel(0);
  // The same optimizer, model and sources are used again, so anything the failed run left behind
  // would disturb this one.
  runOn(opt, &model, &data, &eval, &grad);
  EXPECT_NEAR(opt.getLastFunctionError(), 1.0, 1e-12);
}

TEST(OptimizerCG, OutOfMemoryBeforeTheRunLeavesTheWeights) {
  const int n = 4000000;  // 32 MB of weights; the run needs five times more
  Model model;
  model.setDebugLevel(1);
  std::vector<double> start(n, 0.0);
  start[0] = 0.5;
  setWeightsOf(model, start);
  // The objective is a dummy, as the run is expected to fail before it is needed.
  WeightEvaluator eval([](const std::vector<double>&) { return 0.0; });
  WeightGradientSource grad([](const std::vector<double>&, std::vector<double>&) {});
  DataSet data;
  OptimizerCG opt;

  std::string out, error;
  {
    // 16 MB is less than a single 32 MB vector of this length, so the run's working storage cannot
    // fit. The limit is gone at the end of the block, before the weights are copied out for
    // comparison.
    AddressSpaceLimit limit(16u << 20);
    // Checked before the capture starts, because the skip leaves the test at once and would
    // otherwise leave stdout captured.
    if (!limit.available()) GTEST_SKIP() << "address space cannot be limited here";
    testing::internal::CaptureStdout();
    error = optimizerErrorOf([&] { runOn(opt, &model, &data, &eval, &grad); });
    out = testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(
      error,
      "Quorvel: not enough memory to train with cg (4000000 weights); the weights are unchanged.");
  EXPECT_EQ(out, "");
  // No evaluation at all shows that the failure struck while the run was being set up, unlike the
  // test above where it comes in the middle.
  EXPECT_EQ(eval.calls, 0);
  EXPECT_EQ(weightsOf(model), start);
}

}  // namespace
