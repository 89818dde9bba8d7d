// Unit tests of OptimizerUncOptim with objectives computed straight from the
// model's weights (no inference).
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "data/DataSet.h"
#include "data/Matrix.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "optimizers/OptimizerUncOptim.h"
#include "reference_objective.h"

namespace {

// f(w) = sum_i c_i (w_i - t_i)^2 + offset; flat (constant) when c is empty.
struct Quadratic {
  // c and t run in parallel: the loops below go over c.size() and index t and the weights with the
  // same i, so t and the model need at least as many entries as c. With positive c the minimum is
  // offset, reached at w = t.
  std::vector<double> c, t;
  double offset = 0;
};

// Computes the objective from the model's weights alone, so the data set passed in is never read
// and may be empty. The call counter lets tests check how many passes an optimiser really made.
class QuadraticEvaluator : public Evaluator {
 public:
  explicit QuadraticEvaluator(const Quadratic& q) : q(q) {}
  double computeError(DataSequence*, Model*) override { return 0; }
  double computeError(DataSet*, Model* m) override {
    ++calls;
    const Vector<double>& w = *m->getWeights(-1);
    double s = q.offset;
    // With c = (1, 2), t = (1, -1) and w = (3, 4) this adds 1 * 4 + 2 * 25 = 54 to the offset. An
    // empty c skips the loop and leaves the constant.
    for (size_t i = 0; i < q.c.size(); ++i) s += q.c[i] * (w[i] - q.t[i]) * (w[i] - q.t[i]);
    return s;
  }
  // Held by reference, so the Quadratic has to outlive the evaluator.
  const Quadratic& q;
  int calls = 0;
};

class QuadraticGradient : public Gradient {
 public:
  explicit QuadraticGradient(const Quadratic& q) : q(q) {}
  double computeGradient(Vector<double>&, Model*, DataSequence*) override { return 0; }
  // Counterpart of QuadraticEvaluator: the derivative for weight i is 2 c_i (w_i - t_i). For c =
  // (1, 2), t = (1, -1), w = (3, 4) that gives (4, 20).
  double computeGradient(Vector<double>& out, Model* m, DataSet*) override {
    ++calls;
    const Vector<double>& w = *m->getWeights(-1);
    // The terms are added to out rather than assigned, so a leftover value would spoil the
    // gradient. With an empty c nothing is written at all, and the flat objective has a zero
    // gradient only because out arrives as zeros.
    for (int i = 0; i < out.getLength(); ++i) EXPECT_EQ(out[i], 0.0);  // handed in zeroed
    for (size_t i = 0; i < q.c.size(); ++i) out[i] += 2 * q.c[i] * (w[i] - q.t[i]);
    return 12345;  // ignored
  }
  const Quadratic& q;
  int calls = 0;
};

// Rosenbrock in the first two weights.
class RosenbrockEvaluator : public Evaluator {
 public:
  double computeError(DataSequence*, Model*) override { return 0; }
  double computeError(DataSet*, Model* m) override {
    const Vector<double>& w = *m->getWeights(-1);
    // At the usual start (-1.2, 1), a = 1 - 1.44 = -0.44 and b = 2.2, so the value is 19.36 + 4.84
    // = 24.2. The minimum is 0 at (1, 1).
    const double a = w[1] - w[0] * w[0], b = 1 - w[0];
    return 100 * a * a + b * b;
  }
};
class RosenbrockGradient : public Gradient {
 public:
  double computeGradient(Vector<double>&, Model*, DataSequence*) override { return 0; }
  double computeGradient(Vector<double>& out, Model* m, DataSet*) override {
    const Vector<double>& w = *m->getWeights(-1);
    const double a = w[1] - w[0] * w[0];
    // Assigned, not added, so the result does not depend on what out held. At (-1.2, 1) the
    // gradient is (-215.6, -88).
    out[0] = -400 * w[0] * a - 2 * (1 - w[0]);
    out[1] = 200 * a;
    return 0;
  }
};

void setWeights(Model& m, const std::vector<double>& w, bool column = true) {
  Vector<double> v(static_cast<int>(w.size()), 0.0, column);
  for (size_t i = 0; i < w.size(); ++i) v.getValues()[i] = w[i];
  m.setWeights(&v);
}

// Returns a copy, so a snapshot stays as it was when a later run changes the model.
std::vector<double> weightsOf(Model& m) {
  Vector<double>* w = m.getWeights(-1);
  return std::vector<double>(w->getValues(), w->getValues() + w->getLength());
}

// Captures std::cout while alive.
class CoutCapture {
 public:
  // The buffer is declared before old, so it already exists when its stream buffer is handed to
  // std::cout here.
  CoutCapture() : old(std::cout.rdbuf(buffer.rdbuf())) {}
  // Has to happen before the buffer is destroyed, or std::cout would go on writing to a dead
  // object.
  ~CoutCapture() { std::cout.rdbuf(old); }
  std::string text() const { return buffer.str(); }

 private:
  std::ostringstream buffer;
  std::streambuf* old;
};

// A model at the given start weights with the objective q, its evaluator
// and gradient, and an empty data set.
struct QuadraticRun {
  // The objective is copied into the member q, and e and g bind to that member. Callers can
  // therefore pass a temporary.
  QuadraticRun(const Quadratic& quad, const std::vector<double>& start, int debugLevel = 0,
               bool column = true)
      : q(quad), e(q), g(q) {
    m.setDebugLevel(debugLevel);
    setWeights(m, start, column);
  }
  // A copied run would have an evaluator and gradient that still refer to the q of the source.
  QuadraticRun(const QuadraticRun&) = delete;
  QuadraticRun& operator=(const QuadraticRun&) = delete;
  void optimize(OptimizerUncOptim& opt) { runOn(opt, &m, &d, &e, &g); }

  Quadratic q;  // before e and g, which refer to it
  QuadraticEvaluator e;
  QuadraticGradient g;
  Model m;
  DataSet d;
};

// A flat objective of value 7.5: zero gradient everywhere.
const Quadratic kFlat{{}, {}, 7.5};

TEST(UncOptimBridge, StatisticsAreZeroBeforeTheFirstRun) {
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  Optimizer& base = opt;
  EXPECT_EQ(base.getLastNbIterations(), 0);
  EXPECT_EQ(base.getLastFunctionError(), 0.0);
  EXPECT_EQ(base.getLastNormGradient(), 0.0);
  EXPECT_EQ(base.getMaxNumIterations(), 200);
  base.setMaxNumIterations(17);
  EXPECT_EQ(base.getMaxNumIterations(), 17);
  // The limit set through the base class must also be what the derived class's own getter returns.
  EXPECT_EQ(opt.getMaxIterations(), 17);
}

// The weights stay (3, 4) on a flat objective.
TEST(UncOptimBridge, NormFigureIsTheSumOfSquaresOfTheWeights) {
  QuadraticRun run(kFlat, {3, 4});
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  run.optimize(opt);
  // Exact comparison is right here: with a zero gradient the weights must not move at all, not
  // even by rounding.
  EXPECT_EQ(weightsOf(run.m), std::vector<double>({3, 4}));
  EXPECT_EQ(opt.getLastNormGradient(), 25.0);
  EXPECT_EQ(opt.getLastFunctionError(), 7.5);
  EXPECT_EQ(opt.getLastNbIterations(), 1);
  EXPECT_EQ(run.e.calls, 1);
  EXPECT_EQ(run.g.calls, 1);
}

TEST(UncOptimBridge, UnknownMethodLeavesTheWeights) {
  QuadraticRun run({{1, 1}, {0, 0}, 0}, {3, 4});
  // The cast yields a value that selects no method. The gradient at (3, 4) is (6, 8), so any
  // method that did run would move the weights.
  OptimizerUncOptim opt(static_cast<typeOptimizer>(6));
  run.optimize(opt);
  EXPECT_EQ(weightsOf(run.m), std::vector<double>({3, 4}));
  // The norm is still filled in from the weights, although neither the evaluator nor the gradient
  // is called.
  EXPECT_EQ(opt.getLastNormGradient(), 25.0);
  EXPECT_EQ(run.e.calls + run.g.calls, 0);
}

TEST(UncOptimBridge, PrintsSummaryAtDebugLevelOne) {
  QuadraticRun run(kFlat, {3, 4}, 1);
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  CoutCapture out;
  run.optimize(opt);
  EXPECT_EQ(out.text(),
            "F = 7.5  |w| = 25\n"
            "  Iteration # = 1   Nb error eval = 1   Nb gradient eval =  1\n"
            "\n");
}

TEST(UncOptimBridge, AnnouncesEveryPassAtDebugLevelTwo) {
  QuadraticRun run(kFlat, {3, 4}, 2);
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  CoutCapture out;
  run.optimize(opt);
  // The counters are printed before the first pass, hence the zeros; the closing summary shows
  // them after it.
  EXPECT_EQ(out.text(),
            "Compute error...\n"
            "  Iteration # = 0   Nb error eval = 0   Nb gradient eval =  0\n"
            "\n"
            "F = 7.5\n"
            "Compute gradient...\n"
            "|g| = 0\n"
            "F = 7.5  |w| = 25\n"
            "  Iteration # = 1   Nb error eval = 1   Nb gradient eval =  1\n"
            "\n");
}

TEST(UncOptimBridge, SilentAtDebugLevelZero) {
  QuadraticRun run({{1, 2}, {1, -1}, 0}, {3, 4});
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  CoutCapture out;
  run.optimize(opt);
  EXPECT_EQ(out.text(), "");
}

TEST(UncOptimBridge, IterationLimitZeroStillRunsOneIteration) {
  RosenbrockEvaluator e;
  RosenbrockGradient g;
  Model m;
  m.setDebugLevel(0);
  DataSet d;
  setWeights(m, {-1.2, 1});
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  opt.setMaxNumIterations(0);
  runOn(opt, &m, &d, &e, &g);
  EXPECT_EQ(opt.getLastNbIterations(), 1);
  EXPECT_LT(opt.getLastFunctionError(), 24.2);  // f(-1.2, 1) = 24.2
  EXPECT_NE(weightsOf(m), std::vector<double>({-1.2, 1}));
}

TEST(UncOptimBridge, WeightsBecomeAColumn) {
  QuadraticRun run({{1, 2, 3}, {1, -1, 2}, 0}, {0, 0, 0}, 0, false);  // a 1 x 3 row
  ASSERT_EQ(run.m.getWeights(-1)->getHeight(), 1);
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  run.optimize(opt);
  // The row given at the start comes back as a column after a successful run.
  EXPECT_EQ(run.m.getWeights(-1)->getHeight(), 3);
  EXPECT_EQ(run.m.getWeights(-1)->getWidth(), 1);
}

// Every method through the bridge, twice in a row on one optimiser: the
// second run starts from the model's weights (already at the minimum).
TEST(UncOptimBridge, EveryMethodTrainsTheWeights) {
  const Quadratic q{{1, 2, 5, 0.5}, {1, -2, 3, 0.5}, 2};
  // Relies on the enumerators from OPTIMIZER_BFGS to OPTIMIZER_PR_RESET having consecutive values.
  for (int t = OPTIMIZER_BFGS; t <= OPTIMIZER_PR_RESET; ++t) {
    QuadraticRun run(q, {0, 0, 0, 0});
    OptimizerUncOptim opt(static_cast<typeOptimizer>(t));
    run.optimize(opt);
    const std::vector<double> w = weightsOf(run.m);
    double norm = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      // Matches the value check below: for the flattest weight, c = 0.5, an excess of 1e-8 allows
      // a deviation of about 1.4e-4.
      EXPECT_NEAR(w[i], q.t[i], 2e-4) << "method " << t << " weight " << i;
      norm += w[i] * w[i];
    }
    EXPECT_NEAR(opt.getLastFunctionError(), 2.0, 1e-8) << "method " << t;
    // Exact equality shows that the reported value belongs to the weights left in the model, not
    // to some other trial point.
    EXPECT_EQ(opt.getLastFunctionError(), run.e.computeError(&run.d, &run.m)) << "method " << t;
    EXPECT_DOUBLE_EQ(opt.getLastNormGradient(), norm) << "method " << t;

    run.optimize(opt);
    EXPECT_LE(opt.getLastNbIterations(), 2) << "method " << t;
    EXPECT_LE(opt.getNbFunctionEval(), 10) << "method " << t;
  }
}

TEST(UncOptimBridge, BfgsMinimisesRosenbrock) {
  RosenbrockEvaluator e;
  RosenbrockGradient g;
  Model m;
  m.setDebugLevel(0);
  DataSet d;
  setWeights(m, {-1.2, 1});
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  runOn(opt, &m, &d, &e, &g);
  const std::vector<double> w = weightsOf(m);
  EXPECT_NEAR(w[0], 1.0, 1e-4);
  EXPECT_NEAR(w[1], 1.0, 1e-4);
  EXPECT_LT(opt.getLastFunctionError(), 1e-8);
}

// The n x n matrix of BFGS cannot be held for a million weights (8 TB): the
// run fails with an error that suggests "lbfgs", prints nothing and leaves
// the model as it was.
TEST(UncOptimBridge, MatrixTooLargeIsAnErrorAndLeavesTheWeights) {
  const int n = 1000000;
  std::vector<double> start(n, 0.5);
  // Distinct first and last values let the test check both ends of the vector after the failure.
  start[n - 1] = 3.0;
  QuadraticRun run(Quadratic{}, start, 0, false);  // a 1 x n row
  OptimizerUncOptim opt(OPTIMIZER_BFGS);
  CoutCapture out;
  const std::string error = optimizerErrorOf([&] { run.optimize(opt); });
  // 1e6 x 1e6 entries of 8 bytes make 8e12 bytes, printed as 8e+03 GB.
  EXPECT_EQ(error,
            "Quorvel: bfgs needs a 1000000 x 1000000 matrix (8e+03 GB) for 1000000 weights, more "
            "than this machine can hold; the weights are unchanged. Use the \"lbfgs\" optimiser, "
            "whose memory grows only linearly with the number of weights: "
            "quorvel('createToolbox', modelType, 'lbfgs').");
  EXPECT_EQ(out.text(), "");
  Vector<double>* w = run.m.getWeights(-1);
  // Still a row: the change to a column seen after successful runs must not happen when the run
  // fails.
  EXPECT_EQ(w->getHeight(), 1);
  EXPECT_EQ(w->getWidth(), n);
  EXPECT_EQ(w->getValues()[0], 0.5);
  EXPECT_EQ(w->getValues()[n - 1], 3.0);
  // The failure comes before any pass over the objective, and the statistics keep their initial
  // zeros.
  EXPECT_EQ(run.e.calls + run.g.calls, 0);
  EXPECT_EQ(opt.getLastNbIterations(), 0);
  EXPECT_EQ(opt.getLastNormGradient(), 0.0);
}

}  // namespace
