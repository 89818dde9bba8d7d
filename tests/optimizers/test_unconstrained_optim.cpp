// Unit tests of the UnconstrainedOptim engine on small closed-form problems.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "optimizers/UnconstrainedOptim.h"

namespace {

enum Method { BFGS, DFP, FR, FR_RESET, PR, PR_RESET };
const char* const kMethodNames[] = {"BFGS", "DFP", "FR", "FR_RESET", "PR", "PR_RESET"};
const char* const kSearchNames[] = {"golden", "BS", "S", "RS"};
const Method kMethods[] = {BFGS, DFP, FR, FR_RESET, PR, PR_RESET};

enum ProblemKind {
  HALF_SQUARE,  // f = 1/2 |x|^2, minimum 0 at 0
  QUADRATIC,    // f = 1/2 (x - x*)' A (x - x*) + 1, 4 variables, A positive definite
  ROSENBROCK,   // f = 100 (x1 - x0^2)^2 + (1 - x0)^2, minimum 0 at (1, 1)
  NAN_BEYOND    // f = sum (x_i - 2)^2 while every x_i <= 2.5; f and g not a number beyond
};

// A (4 x 4, symmetric positive definite) and x* of QUADRATIC.
const double kA[4][4] = {{1, 0.5, 0, 0}, {0.5, 2, 0.5, 0}, {0, 0.5, 5, 0.5}, {0, 0, 0.5, 10}};
const double kXStar[4] = {1, -2, 3, 0.5};

class TestProblem : public UnconstrainedOptim {
 public:
  TestProblem(ProblemKind k, int n, double lowerBound = 0.0, double reference = 0.0)
      : UnconstrainedOptim(n, lowerBound, reference, SEARCH_RS), kind(k) {}

  void F() override {
    if (++fCalls > kCallLimit) throw std::runtime_error("line search does not end");
    f = value();
  }
  void G() override {
    ++gCalls;
    gradient();
  }

  int run(Method m, int search) {
    switch (m) {
      case BFGS:
        return BFGSoptimize(search);
      case DFP:
        return DFPoptimize(search);
      case FR:
        return FRoptimize(search, 0);
      case FR_RESET:
        return FRoptimize(search, 1);
      case PR:
        return PRoptimize(search, 0);
      case PR_RESET:
        return PRoptimize(search, 1);
    }
    return -2;
  }
  void setPoint(const std::vector<double>& p) {
    for (int i = 0; i < dimension; ++i) x[i] = p[i];
  }
  std::vector<double> point() const { return std::vector<double>(x.get(), x.get() + dimension); }

  // Tuning parameters in constructor order.
  std::vector<double> parameters() const {
    return {epsilon,
            goldenRatio,
            goldenComplement,
            armijoRho,
            wolfeSigma,
            tau1,
            tau2,
            tau3,
            sectionMarginLow,
            sectionMarginHigh,
            extrapMin,
            extrapMax,
            bracketMarginLow,
            bracketMarginHigh};
  }

  ProblemKind kind;
  int fCalls = 0;
  int gCalls = 0;
  static const int kCallLimit = 1000000;

 private:
  double value() const {
    switch (kind) {
      case HALF_SQUARE: {
        double s = 0;
        for (int i = 0; i < dimension; ++i) s += 0.5 * x[i] * x[i];
        return s;
      }
      case QUADRATIC: {
        double s = 1.0;
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) s += 0.5 * (x[i] - kXStar[i]) * kA[i][j] * (x[j] - kXStar[j]);
        return s;
      }
      case ROSENBROCK: {
        const double a = x[1] - x[0] * x[0], b = 1 - x[0];
        return 100 * a * a + b * b;
      }
      case NAN_BEYOND: {
        double s = 0;
        for (int i = 0; i < dimension; ++i) {
          if (x[i] > 2.5) return std::numeric_limits<double>::quiet_NaN();
          s += (x[i] - 2) * (x[i] - 2);
        }
        return s;
      }
    }
    return 0;
  }
  void gradient() {
    switch (kind) {
      case HALF_SQUARE:
        for (int i = 0; i < dimension; ++i) g[i] = x[i];
        break;
      case QUADRATIC:
        for (int i = 0; i < 4; ++i) {
          double s = 0;
          for (int j = 0; j < 4; ++j) s += kA[i][j] * (x[j] - kXStar[j]);
          g[i] = s;
        }
        break;
      case ROSENBROCK: {
        const double a = x[1] - x[0] * x[0];
        g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
        g[1] = 200 * a;
        break;
      }
      case NAN_BEYOND:
        for (int i = 0; i < dimension; ++i)
          g[i] = x[i] > 2.5 ? std::numeric_limits<double>::quiet_NaN() : 2 * (x[i] - 2);
        break;
    }
  }
};

std::string caseName(Method m, int search) {
  return std::string(kMethodNames[m]) + "/" + kSearchNames[search];
}

// ---------------------------------------------------------------------------
// Edge cases of the iteration frame.

TEST(UncOptimFrame, HalfSquareEndsInFirstLineSearch) {
  TestProblem p(HALF_SQUARE, 3, 0.0);
  p.setPoint({3, -4, 1});
  EXPECT_EQ(p.BFGSoptimize(UnconstrainedOptim::SEARCH_RS), 0);
  // Step 1 along -g lands exactly on 0, where f reaches the lower bound; the
  // second iteration finds a zero slope and stops.
  EXPECT_EQ(p.getNbIterations(), 2);
  EXPECT_EQ(p.getNbFunctionEval(), 2);
  EXPECT_EQ(p.getNbGradientEval(), 2);
  EXPECT_EQ(p.point(), std::vector<double>({0, 0, 0}));
  EXPECT_EQ(p.getF(), 0.0);
}

TEST(UncOptimFrame, ZeroIterationLimitStillRunsOneIteration) {
  for (Method m : kMethods) {
    TestProblem p(ROSENBROCK, 2);
    p.setPoint({-1.2, 1});
    p.setMaxIterations(0);
    p.run(m, UnconstrainedOptim::SEARCH_RS);
    EXPECT_EQ(p.getNbIterations(), 1) << kMethodNames[m];
    EXPECT_LT(p.getF(), 24.2) << kMethodNames[m];  // f(-1.2, 1) = 24.2
  }
}

TEST(UncOptimFrame, ZeroGradientAtStartGivesOneIteration) {
  for (Method m : kMethods)
    for (int search = UnconstrainedOptim::SEARCH_BS; search <= UnconstrainedOptim::SEARCH_RS;
         ++search) {
      TestProblem p(HALF_SQUARE, 2, -1.0);
      p.setPoint({0, 0});
      p.run(m, search);
      const std::string what = caseName(m, search);
      EXPECT_EQ(p.getNbIterations(), 1) << what;
      EXPECT_EQ(p.getNbFunctionEval(), 1) << what;
      EXPECT_EQ(p.getNbGradientEval(), 1) << what;
      EXPECT_EQ(p.fCalls, 1) << what;
      EXPECT_EQ(p.gCalls, 1) << what;
      EXPECT_EQ(p.point(), std::vector<double>({0, 0})) << what;
    }
}

TEST(UncOptimFrame, CountersRestartAtEveryCall) {
  TestProblem p(ROSENBROCK, 2);
  p.setPoint({-1.2, 1});
  p.BFGSoptimize(UnconstrainedOptim::SEARCH_RS);
  const int first = p.getNbFunctionEval();
  p.setPoint({-1.2, 1});
  p.BFGSoptimize(UnconstrainedOptim::SEARCH_RS);
  EXPECT_EQ(p.getNbFunctionEval(), first);  // same run again, H back at the identity
  EXPECT_EQ(p.fCalls, 2 * first);
}

TEST(UncOptimFrame, ResultFigureCountsDigitsToReference) {
  // |f - reference| < epsilon gives 0; a miss of 1 gives floor((8 + 1) / 2) = 4;
  // a miss of 1e4 gives floor((12 + 1) / 2) = 6.
  TestProblem exact(HALF_SQUARE, 2, 0.0, 0.0);
  exact.setPoint({1, 2});
  EXPECT_EQ(exact.BFGSoptimize(UnconstrainedOptim::SEARCH_RS), 0);
  TestProblem one(QUADRATIC, 4, 0.0, 0.0);
  EXPECT_EQ(one.BFGSoptimize(UnconstrainedOptim::SEARCH_RS), 4);
  TestProblem far(QUADRATIC, 4, 0.0, 1e4 + 1.0);
  EXPECT_EQ(far.BFGSoptimize(UnconstrainedOptim::SEARCH_RS), 6);
}

TEST(UncOptimFrame, ConstructorsSetParametersInOrder) {
  TestProblem defaults(HALF_SQUARE, 0);
  EXPECT_EQ(defaults.parameters(),
            std::vector<double>({1e-8, 0.61803398875, 0.38196601125, 0.01, 0.2, 9.0, 0.1, 0.5, 0.05,
                                 0.05, 1.05, 10.0, 0.0025, 0.5}));
  EXPECT_EQ(defaults.getMaxIterations(), 200);
  EXPECT_EQ(defaults.getDimension(), 0);

  class Tuned : public UnconstrainedOptim {
   public:
    Tuned() : UnconstrainedOptim(3, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14) {}
    void F() override {}
    void G() override {}
    std::vector<double> parameters() const {
      return {epsilon,
              goldenRatio,
              goldenComplement,
              armijoRho,
              wolfeSigma,
              tau1,
              tau2,
              tau3,
              sectionMarginLow,
              sectionMarginHigh,
              extrapMin,
              extrapMax,
              bracketMarginLow,
              bracketMarginHigh};
    }
  } tuned;
  EXPECT_EQ(tuned.parameters(),
            std::vector<double>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(tuned.getDimension(), 3);
  EXPECT_EQ(tuned.getMaxIterations(), 200);
}

TEST(UncOptimFrame, SetDimensionKeepsArraysOfTheSameSize) {
  TestProblem p(HALF_SQUARE, 3);
  p.setPoint({1, 2, 3});
  double* before = p.getX();
  p.setDimension(3);
  EXPECT_EQ(p.getX(), before);
  EXPECT_EQ(p.point(), std::vector<double>({1, 2, 3}));
  p.setDimension(5);
  EXPECT_EQ(p.getDimension(), 5);
  EXPECT_EQ(p.point().size(), 5u);
}

// A function that is not a number beyond x = 2.5 counts as failed trial
// points: every method and search shrinks back and ends at the minimiser 2.
TEST(UncOptimFrame, NotANumberBeyondTheStepEndsTheSearch) {
  for (Method m : kMethods)
    for (int search = UnconstrainedOptim::SEARCH_BS; search <= UnconstrainedOptim::SEARCH_RS;
         ++search) {
      TestProblem p(NAN_BEYOND, 1, -1.0);
      p.setPoint({0});
      ASSERT_NO_THROW(p.run(m, search)) << caseName(m, search);
      EXPECT_NEAR(p.point()[0], 2.0, 1e-4) << caseName(m, search);
      EXPECT_TRUE(std::isfinite(p.getF())) << caseName(m, search);
    }
}

// ---------------------------------------------------------------------------
// The n x n matrix of the quasi-Newton methods.

TEST(UncOptimMemory, MatrixFitsRejectsSizesBeyondMemory) {
  EXPECT_TRUE(UnconstrainedOptim::matrixFits(0));
  EXPECT_TRUE(UnconstrainedOptim::matrixFits(1000));
  // n * n * 8 bytes overflows the address range.
  EXPECT_FALSE(UnconstrainedOptim::matrixFits(static_cast<std::size_t>(INT_MAX)));
  EXPECT_FALSE(UnconstrainedOptim::matrixFits(std::size_t(1) << 32));
  EXPECT_FALSE(UnconstrainedOptim::matrixFits(SIZE_MAX));
  // 8e12 bytes: more than any test machine holds.
  EXPECT_FALSE(UnconstrainedOptim::matrixFits(1000000));
}

TEST(UncOptimMemory, QuasiNewtonFailsCleanlyWhenTheMatrixDoesNotFit) {
  const int n = 1000000;  // the five vectors take 40 MB, the matrix would take 8 TB
  TestProblem p(HALF_SQUARE, n);
  p.getX()[0] = 3.0;
  p.getX()[n - 1] = -4.0;
  EXPECT_EQ(p.BFGSoptimize(UnconstrainedOptim::SEARCH_RS), UnconstrainedOptim::RESULT_NO_MEMORY);
  EXPECT_EQ(p.DFPoptimize(UnconstrainedOptim::SEARCH_RS), UnconstrainedOptim::RESULT_NO_MEMORY);
  EXPECT_EQ(p.fCalls, 0);
  EXPECT_EQ(p.gCalls, 0);
  EXPECT_EQ(p.getNbIterations(), 0);
  EXPECT_EQ(p.getX()[0], 3.0);
  EXPECT_EQ(p.getX()[n - 1], -4.0);
  // The conjugate-gradient methods need no matrix and still run.
  p.FRoptimize(UnconstrainedOptim::SEARCH_RS, 0);
  EXPECT_EQ(p.getX()[0], 0.0);
  EXPECT_EQ(p.getX()[n - 1], 0.0);
}

// ---------------------------------------------------------------------------
// chooseCC against a brute-force minimum of the same polynomial.

struct CubicCase {
  const char* name;
  double c3, c2, c1, c0;  // p(t) = c3 t^3 + c2 t^2 + c1 t + c0
  double lo, hi;          // interval
  double x0, x1, x2;      // where value (and at x0 slope) are sampled
};

double poly(const CubicCase& c, double t) {
  return ((c.c3 * t + c.c2) * t + c.c1) * t + c.c0;
}
double polySlope(const CubicCase& c, double t) {
  return (3 * c.c3 * t + 2 * c.c2) * t + c.c1;
}

TEST(UncOptimChooseCC, QuadraticWhenTwoAbscissaeCoincide) {
  // x1 = x0: the quadratic through (0, 1) with slope -1 and (1, 1), minimum at 0.5.
  EXPECT_DOUBLE_EQ(UnconstrainedOptim::chooseCC(0, 1, 0, 1, -1, 0, 1, 1, 1), 0.5);
  EXPECT_DOUBLE_EQ(UnconstrainedOptim::chooseCC(1, 0, 0, 1, -1, 0, 1, 1, 1), 0.5);
  // x1 = x2: x1 and f1 are ignored.
  EXPECT_DOUBLE_EQ(UnconstrainedOptim::chooseCC(0, 1, 0, 1, -1, 1, 50, 1, 1), 0.5);
}

TEST(UncOptimChooseCC, MatchesBruteForceMinimumInEitherOrder) {
  const CubicCase cases[] = {
      {"cubic, local minimum inside", 1, 0, -3, 0, -0.5, 2, 0, 0.7, 1.9},
      {"cubic, low end beats local minimum", 1, 0, -3, 0, -3, 2, -1, 0.5, 1.5},
      {"cubic, local minimum left of interval", 1, 0, -3, 0, 1.5, 3, 1.5, 2.2, 3},
      {"cubic, increasing", 1, 0, 1, 2, -1, 1, 0, 0.5, 1},
      {"cubic, decreasing", -1, 0, -1, 2, -1, 1, -1, 0.3, 0.8},
      {"cubic, negative lead", -2, 3, 1, 0, 0, 1.2, 0.2, 0.6, 1.1},
      {"convex quadratic, vertex inside", 0, 2, -1, 0, 0, 1, 0, 0.4, 1},
      {"convex quadratic, clamped to the end", 0, 2, -1, 0, 0.5, 2, 0.5, 1, 2},
      {"concave quadratic", 0, -1, 0.2, 0, 0, 1, 0, 0.3, 1},
      {"rising line", 0, 0, 2, -1, -1, 1, -1, 0, 1},
      {"falling line", 0, 0, -3, 0, -1, 1, -1, 0, 1},
  };
  for (const CubicCase& c : cases) {
    const double f0 = poly(c, c.x0), g0 = polySlope(c, c.x0);
    const double f1 = poly(c, c.x1), f2 = poly(c, c.x2);
    const double t = UnconstrainedOptim::chooseCC(c.lo, c.hi, c.x0, f0, g0, c.x1, f1, c.x2, f2);
    const double swapped =
        UnconstrainedOptim::chooseCC(c.hi, c.lo, c.x0, f0, g0, c.x1, f1, c.x2, f2);
    EXPECT_EQ(t, swapped) << c.name;
    EXPECT_GE(t, c.lo) << c.name;
    EXPECT_LE(t, c.hi) << c.name;
    double best = poly(c, c.lo);
    const int steps = 100000;
    for (int k = 1; k <= steps; ++k)
      best = std::min(best, poly(c, c.lo + (c.hi - c.lo) * k / steps));
    EXPECT_LE(poly(c, t), best + 1e-9) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Every method with every line search on a convex quadratic and on the
// Rosenbrock function. The methods stop once an iteration lowers f by less
// than 1e-8, which bounds the reachable accuracy; each row states its bound
// on max |x_i - x*_i| and on f - f*.

struct ConvergenceCase {
  ProblemKind problem;
  Method method;
  int search;
  double xTol;
  double fTol;
};

std::vector<ConvergenceCase> convergenceCases() {
  std::vector<ConvergenceCase> cases;
  for (Method m : kMethods)
    for (int search = 0; search <= 3; ++search) {
      const bool quasiNewton = m == BFGS || m == DFP;
      cases.push_back({QUADRATIC, m, search, quasiNewton ? 1e-4 : 3e-4, 2e-8});
      // Conjugate gradients with the golden search are left out on
      // Rosenbrock: the golden search brackets the step on [0, 1.05] whatever
      // the gradient's scale and keeps its last trial point, so on this
      // badly scaled valley FR/PR stall within a few iterations.
      if (quasiNewton)
        cases.push_back({ROSENBROCK, m, search, 1e-4, 1e-8});
      else if (search != UnconstrainedOptim::SEARCH_GOLDEN)
        cases.push_back({ROSENBROCK, m, search, 5e-3, 2e-6});
    }
  return cases;
}

class UncOptimConvergence : public ::testing::TestWithParam<ConvergenceCase> {};

TEST_P(UncOptimConvergence, ReachesTheMinimiser) {
  const ConvergenceCase& c = GetParam();
  const bool rosenbrock = c.problem == ROSENBROCK;
  TestProblem p(c.problem, rosenbrock ? 2 : 4);
  p.setMaxIterations(10000);
  p.setPoint(rosenbrock ? std::vector<double>{-1.2, 1} : std::vector<double>{0, 0, 0, 0});
  p.run(c.method, c.search);

  const std::vector<double> xs =
      rosenbrock ? std::vector<double>{1, 1} : std::vector<double>(kXStar, kXStar + 4);
  const double fStar = rosenbrock ? 0.0 : 1.0;
  double err = 0;
  for (size_t i = 0; i < xs.size(); ++i) err = std::max(err, std::fabs(p.point()[i] - xs[i]));
  EXPECT_LE(err, c.xTol);
  EXPECT_LE(p.getF() - fStar, c.fTol);
  EXPECT_GE(p.getF() - fStar, 0.0);
  EXPECT_LT(p.getNbIterations(), 10000);
  EXPECT_EQ(p.getNbFunctionEval(), p.fCalls);
  EXPECT_EQ(p.getNbGradientEval(), p.gCalls);
  // f and g describe the final point.
  const double fHere = p.getF();
  const std::vector<double> gHere(p.getG(), p.getG() + p.getDimension());
  p.F();
  p.G();
  EXPECT_EQ(p.getF(), fHere);
  EXPECT_EQ(std::vector<double>(p.getG(), p.getG() + p.getDimension()), gHere);
}

INSTANTIATE_TEST_SUITE_P(Table, UncOptimConvergence, ::testing::ValuesIn(convergenceCases()),
                         [](const ::testing::TestParamInfo<ConvergenceCase>& info) {
                           const ConvergenceCase& c = info.param;
                           return std::string(c.problem == ROSENBROCK ? "Rosenbrock_"
                                                                      : "Quadratic_") +
                                  kMethodNames[c.method] + "_" + kSearchNames[c.search];
                         });

}  // namespace
