// OptimizerASA on objectives that are plain functions of the model's
// weights: its random generator, the box, reproducibility, the printed
// lines, the log file, repeated runs and running out of memory.
#include "optimizers/OptimizerASA.h"

#include "address_space_limit.h"
#include "reference_objective.h"
#include "scoped_temp_dir.h"
#include "text_helpers.h"
#include "weight_objectives.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Exposes the run's results and arrays.
class InspectedASA : public OptimizerASA {
 public:
  int exitCode() const { return exit_code; }
  double cost() const { return finalCost; }
  // Lists the vectors a run fills, plus the User_Quench_Param_Scale pointer, which must be null as
  // well: a pointer left set after its storage is freed would dangle into the next run.
  bool arraysReleased() const {
    return parameter_lower_bound.empty() && parameter_upper_bound.empty() &&
           cost_tangents.empty() && cost_curvature.empty() && parameter_int_real.empty() &&
           quench_param_scale.empty() && USER_OPTIONS.User_Quench_Param_Scale == nullptr;
  }
};

// The generator written out independently: 256-entry table, 1000 shuffling
// draws, then draws on the caller's seed.
struct ReferenceRandom {
  double table[256];
  uint64_t seed;
  // Linear congruential step modulo 65536; for example step(1) = 25173 + 13849 = 39022. Unsigned
  // arithmetic wraps at a power of two that 65536 divides, so even a very large seed gives the
  // right remainder.
  static uint64_t step(uint64_t s) { return (25173u * s + 13849u) % 65536u; }
  // Each draw takes two steps: the first picks a table slot, the second refills the slot just
  // read. Starting from s = 1 the first step gives 39022, so slot 39022 / 256 = 152 is returned
  // and then replaced.
  double draw(uint64_t& s) {
    s = step(s);
    // s is below 65536 after a step, so the index stays within 0 to 255.
    const int index = static_cast<int>(std::floor((s / 65536.0) * 256.0));
    const double r = table[index];
    s = step(s);
    table[index] = s / 65536.0;
    return r;
  }
  // The table is filled and shuffled on a local copy of the seed. The member seed keeps s0, so the
  // first next() steps from s0 again and not from where the shuffling ended.
  explicit ReferenceRandom(uint64_t s0) : seed(s0) {
    uint64_t s = s0;
    for (double& t : table) {
      s = step(s);
      t = s / 65536.0;
    }
    for (int i = 0; i < 1000; ++i) draw(s);
  }
  double next() { return draw(seed); }
};

// Both sides divide integers below 65536 by 65536, which a double holds exactly, so the draws are
// compared with plain equality and no tolerance.
TEST(OptimizerASA, RandomGeneratorMatchesItsDefinition) {
  // The seeds include a pair that differs only in sign, which must give the same sequence, and one
  // far larger than the modulus.
  for (long start : {696969L, 1L, -696969L, 123456789012L}) {
    long seed = start;
    ReferenceRandom ref(static_cast<uint64_t>(start < 0 ? -start : start));
    EXPECT_EQ(OptimizerASA::resettable_randflt(&seed, 1), ref.next()) << start;
    EXPECT_EQ(static_cast<uint64_t>(seed), ref.seed);  // also makes a negative seed positive
    // 5000 draws go well beyond the 256 slots, so values written back by earlier draws are
    // compared too, not just the initial table.
    for (int i = 0; i < 5000; ++i) {
      const double v = OptimizerASA::randflt(&seed);
      ASSERT_EQ(v, ref.next()) << start << " draw " << i;
      ASSERT_GE(v, 0.0);
      ASSERT_LT(v, 1.0);
    }
  }

  // The first draw after a reset comes from the table position chosen by
  // step(696969), not by the state reached while filling the table.
  ReferenceRandom ref(696969);
  // 696969 steps to 40854, and 40854 / 256 = 159 in integer division, the same slot that draw()
  // finds through floor(). ref.next() must not be called before the comparison, because it would
  // overwrite that slot.
  const uint64_t s1 = ReferenceRandom::step(696969);
  long seed = 696969;
  EXPECT_EQ(OptimizerASA::resettable_randflt(&seed, 1), ref.table[s1 / 256]);

  // Large seeds cannot overflow the step.
  long huge = LONG_MAX, hugeNeg = LONG_MIN;
  // LONG_MIN has no positive counterpart in a long, so the generator cannot simply negate it; the
  // seed must still come back non-negative.
  EXPECT_GE(OptimizerASA::resettable_randflt(&huge, 1), 0.0);
  EXPECT_GE(OptimizerASA::resettable_randflt(&hugeNeg, 1), 0.0);
  EXPECT_GE(hugeNeg, 0);
}

// sum (w_i - t_i)^2 with two targets outside the box.
const std::vector<double> T = {0.3, -0.5, 1.5, -2.0};

// Indexes T by weight position, so w may hold at most four values. The start (0, 0.9, -0.9, 0.5)
// costs 0.09 + 1.96 + 5.76 + 6.25 = 14.06.
double cost(const std::vector<double>& w) {
  double s = 0.0;
  for (size_t i = 0; i < w.size(); ++i) s += (w[i] - T[i]) * (w[i] - T[i]);
  return s;
}

// Every call builds a fresh model from start, so two calls share nothing but the optimizer passed
// in. A test that needs the number of evaluations passes its own evaluator through evalOut;
// otherwise a local one is used.
std::vector<double> train(InspectedASA& opt, const std::vector<double>& start, int level = 0,
                          WeightEvaluator* evalOut = nullptr) {
  Model model;
  model.setDebugLevel(level);
  setWeightsOf(model, start);
  WeightEvaluator local(cost);
  WeightEvaluator& eval = evalOut ? *evalOut : local;
  DataSet data;
  // The last argument is the gradient source; it is null because this optimizer has to work from
  // cost values alone.
  runOn(opt, &model, &data, &eval, nullptr);
  EXPECT_EQ(model.getWeights(-1)->getWidth(), 1);
  return weightsOf(model);
}

TEST(OptimizerASA, WeightsStayInTheBoxAndTheCostFalls) {
  ScopedTempDir dir;
  InspectedASA opt;
  const std::vector<double> start = {0.0, 0.9, -0.9, 0.5};
  WeightEvaluator eval(cost);
  const std::vector<double> w = train(opt, start, 0, &eval);
  ASSERT_EQ(w.size(), T.size());
  // The targets 1.5 and -2 pull two weights outwards, so the bounds are really put to work here.
  for (double v : w) {
    EXPECT_GE(v, -1.0);
    EXPECT_LE(v, 1.0);
  }
  EXPECT_LT(cost(w), cost(start));
  // The box minimum is (0.3, -0.5, 1, -1) with cost 1.25.
  EXPECT_NEAR(cost(w), 1.25, 1e-3);
  // The cost is computed again from the weights left in the model, so this fails if the reported
  // cost belongs to a different point than the one stored.
  EXPECT_DOUBLE_EQ(opt.cost(), cost(w));
  EXPECT_TRUE(opt.exitCode() >= 0 && opt.exitCode() <= 3) << opt.exitCode();
  // The statistics: every cost evaluation (what the closing line counts),
  // the final cost, and w'w of the final weights.
  EXPECT_EQ(opt.getLastNbIterations(), eval.calls);
  EXPECT_DOUBLE_EQ(opt.getLastFunctionError(), cost(w));
  double ww = 0.0;
  for (double v : w) ww += v * v;
  // Despite the getter's name the value is the sum of squared weights, neither a gradient norm nor
  // a square root.
  EXPECT_DOUBLE_EQ(opt.getLastNormGradient(), ww);
  EXPECT_TRUE(opt.arraysReleased());
}

// The generator is reached through static functions, so draws made outside a run could leak into
// it. The results must be bitwise equal, both for a reused object and for a new one.
TEST(OptimizerASA, SameStartSameWeights) {
  ScopedTempDir dir;
  const std::vector<double> start = {0.1, 0.2, 0.3, 0.4};
  InspectedASA opt, other;
  const std::vector<double> a = train(opt, start);
  // Draws in between must not matter: every run restarts the generator.
  long seed = 5;
  for (int i = 0; i < 100; ++i) OptimizerASA::randflt(&seed);
  const std::vector<double> b = train(opt, start);
  const std::vector<double> c = train(other, start);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

TEST(OptimizerASA, PrintedLinesFollowTheDebugLevel) {
  ScopedTempDir dir;
  for (int level : {0, 1, 2}) {
    InspectedASA opt;
    WeightEvaluator eval(cost);
    testing::internal::CaptureStdout();
    const std::vector<double> w = train(opt, {0.0, 0.0, 0.0, 0.0}, level, &eval);
    const std::string out = testing::internal::GetCapturedStdout();

    char line[128];
    std::string summary;
    // The expected text is built from the run's own results, since the exit code and the cost are
    // not fixed in advance.
    std::snprintf(line, sizeof line, "exit code = %d\n", opt.exitCode());
    summary += line;
    std::snprintf(line, sizeof line, "final cost value = %12.7g\n", opt.cost());
    summary += line;
    summary += "parameter\tvalue\n";
    if (level == 0) {
      EXPECT_EQ(out, "");
    } else if (level == 1) {
      EXPECT_EQ(out, summary);
    } else {
      for (size_t i = 0; i < w.size(); ++i) {
        std::snprintf(line, sizeof line, "%ld\t\t%12.7g\n", static_cast<long>(i), w[i]);
        summary += line;
      }
      ASSERT_GE(out.size(), summary.size());
      // At level 2 the evaluation lines come first, so only the end of the output is compared with
      // the summary; the lines before it are checked by counting.
      EXPECT_EQ(out.substr(out.size() - summary.size()), summary);
      EXPECT_EQ(countOf(out, "Compute error... \n"), static_cast<size_t>(eval.calls));
      EXPECT_EQ(countOf(out, "erroval = "), static_cast<size_t>(eval.calls));
      // Two lines per evaluation, three summary lines and one line per weight: 100 evaluations
      // with 4 weights would give 200 + 3 + 4 = 207. Any extra or lost line breaks the sum.
      EXPECT_EQ(countOf(out, "\n"), static_cast<size_t>(2 * eval.calls + 3 + w.size()));
    }
  }
}

TEST(OptimizerASA, LogIsAppendedInTheWorkingDirectory) {
  ScopedTempDir dir;
  // The log is read by its bare name, so the test makes sense only if the temporary directory was
  // set up.
  ASSERT_TRUE(dir.ok());
  InspectedASA opt;
  train(opt, {0.0, 0.0, 0.0, 0.0});
  const std::string first = readFile("asa_out");
  train(opt, {0.0, 0.0, 0.0, 0.0});
  const std::string second = readFile("asa_out");
  EXPECT_EQ(countOf(first, "exit code = "), 1u);
  EXPECT_EQ(countOf(second, "exit code = "), 2u);
  // The first log must be an unchanged prefix of the second, which shows that the second run
  // appended and did not rewrite the file.
  EXPECT_EQ(second.compare(0, first.size(), first), 0);
  EXPECT_EQ(countOf(second, "Limit_Generated = 99999\n"), 2u);
}

TEST(OptimizerASA, NothingDanglesAfterARun) {
  ScopedTempDir dir;
  InspectedASA opt;
  Model model;
  model.setDebugLevel(0);
  setWeightsOf(model, {0.0, 0.0, 0.0, 0.0});
  WeightEvaluator eval(cost);
  DataSet data;
  runOn(opt, &model, &data, &eval, nullptr);
  EXPECT_TRUE(opt.arraysReleased());

  const std::vector<double> before = weightsOf(model);
  const int calls = eval.calls;
  // Values outside the box that differ from every trained weight, so a callback that still wrote
  // to the model would be noticed.
  double x[4] = {9.0, 9.0, 9.0, 9.0};
  long n = 4;
  int flag = 1, code = 0;
  // With no run active the callback must return 0 without touching the weights or calling the
  // evaluator, even though both objects are still alive here.
  EXPECT_EQ(OptimizerASA::callbackComputeError(x, nullptr, nullptr, nullptr, nullptr, &n, nullptr,
                                               &flag, &code, nullptr),
            0.0);
  EXPECT_EQ(weightsOf(model), before);
  EXPECT_EQ(eval.calls, calls);

  opt.setMaxNumIterations(7);
  EXPECT_EQ(opt.getMaxNumIterations(), 7);
  runOn(opt, &model, &data, &eval, nullptr);  // a second run on the same object
  EXPECT_NEAR(cost(weightsOf(model)), 1.25, 1e-3);
}

TEST(OptimizerASA, OutOfMemoryDuringTheRunLeavesTheWeights) {
  ScopedTempDir dir;
  InspectedASA opt;
  Model model;
  model.setDebugLevel(1);
  const std::vector<double> start = {0.1, -0.2, 0.3, -0.4};
  setWeightsOf(model, start);
  WeightEvaluator eval(cost);
  // The failure comes in the middle of the search, after trial points have been evaluated, so the
  // weights checked below must be the start values and not the last trial.
  eval.failAt = 20;
  DataSet data;
  testing::internal::CaptureStdout();
  const std::string error = optimizerErrorOf([&] { runOn(opt, &model, &data, &eval, nullptr); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n\n*** error in calloc in ASA ***\n");
  EXPECT_EQ(error,
            "Quorvel: not enough memory to train with asa (4 weights); the weights are unchanged.");
  EXPECT_EQ(weightsOf(model), start);
  EXPECT_TRUE(opt.arraysReleased());
}

TEST(OptimizerASA, OutOfMemoryBeforeTheRunLeavesTheWeights) {
  ScopedTempDir dir;
  const int n = 20000;  // the n x n curvature array needs 3.2 GB
  InspectedASA opt;
  Model model;
  model.setDebugLevel(1);
  std::vector<double> start(n, 0.0);
  // One non-zero entry, so that a weight vector replaced by zeros would not pass as unchanged.
  start[1] = 0.5;
  setWeightsOf(model, start);
  WeightEvaluator eval(cost);
  DataSet data;
  std::string out, error;
  {
    // 64 MB, far below the 3.2 GB needed. The inner block ends the limit's lifetime before the
    // comparisons, which allocate memory themselves.
    AddressSpaceLimit limit(64u << 20);
    // The skip returns from the test, so it has to come before the capture starts; otherwise
    // stdout would stay captured.
    if (!limit.available()) GTEST_SKIP() << "address space cannot be limited here";
    testing::internal::CaptureStdout();
    error = optimizerErrorOf([&] { runOn(opt, &model, &data, &eval, nullptr); });
    out = testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(
      error,
      "Quorvel: not enough memory to train with asa (20000 weights); the weights are unchanged.");
  // The message names the n x n array, so the smaller arrays allocated before it must be released
  // on this path too, as the last check demands.
  EXPECT_EQ(out, "\n\n*** EXIT calloc failed *** main()/asa_main(): cost_curvature\n");
  EXPECT_EQ(eval.calls, 0);
  EXPECT_EQ(weightsOf(model), start);
  EXPECT_TRUE(opt.arraysReleased());
}

}  // namespace
