// The line searches of UnconstrainedOptim always end: a cap on evaluations
// per search, a stop when the interval can no longer shrink (adjacent
// doubles), and a stop when values or slopes are not finite. Each ends the
// method at the lowest point seen.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "optimizers/UnconstrainedOptim.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Far above what any ending search needs; reaching it means a hang.
const long kHangGuard = 200000;

// One variable, value and slope given as functions of x; counts the calls,
// keeps the lowest finite value evaluated, and throws at the hang guard.
class LineProblem : public UnconstrainedOptim {
 public:
  LineProblem(std::function<double(double)> value, std::function<double(double)> slope, int search,
              double lowerBound = 0.0)
      : UnconstrainedOptim(1, lowerBound, 0.0, search),
        fn(std::move(value)),
        gn(std::move(slope)) {}

  void F() override {
    if (++calls > kHangGuard) throw std::runtime_error("line search does not end");
    f = fn(x[0]);
    if (std::isfinite(f) && f < lowest) lowest = f;
  }
  void G() override {
    if (++calls > kHangGuard) throw std::runtime_error("line search does not end");
    g[0] = gn(x[0]);
  }

  std::function<double(double)> fn, gn;
  long calls = 0;
  double lowest = std::numeric_limits<double>::infinity();
};

// The ldcrf hang in one variable: values near 1e14 that fall with a slope of
// -1e9 up to x = 1 and stay flat beyond, the gradient still reporting -1e9.
// The bracket of the sectioning searches collapses onto adjacent doubles
// with |slope * width| far above the tolerance; before the cap they looped
// for ever.
double kinkValue(double x) {
  return 1e14 + (x <= 1.0 ? -1e9 * x : -1e9 + 1.0);
}
double kinkSlope(double) {
  return -1e9;
}

const char* const kSearchNames[] = {"golden", "BS", "S", "RS"};

class CollapsingBracket : public ::testing::TestWithParam<int> {};

TEST_P(CollapsingBracket, EveryMethodEndsAtItsLowestPoint) {
  const int search = GetParam();
  for (int method = 0; method < 3; ++method) {
    LineProblem p(kinkValue, kinkSlope, search);
    p.setMaxIterations(5);
    p.getX()[0] = 0.0;
    ASSERT_NO_THROW(method == 0   ? p.BFGSoptimize(search)
                    : method == 1 ? p.DFPoptimize(search)
                                  : p.PRoptimize(search, 0))
        << kSearchNames[search] << " method " << method;
    // At most maxIterations + 1 searches of at most the cap each, plus the
    // first value and gradient and one gradient per iteration.
    EXPECT_LE(p.calls, 6L * (UnconstrainedOptim::DEFAULT_MAX_LINE_SEARCH_EVALUATIONS + 1) + 2);
    EXPECT_TRUE(std::isfinite(p.getX()[0]));
    if (search == UnconstrainedOptim::SEARCH_S || search == UnconstrainedOptim::SEARCH_RS) {
      // These two were the ones that hung.
      EXPECT_TRUE(p.getStopReason() == UnconstrainedOptim::STOP_NO_SHRINK ||
                  p.getStopReason() == UnconstrainedOptim::STOP_LINE_SEARCH_LIMIT)
          << p.getStopReason();
      EXPECT_EQ(p.getF(), p.lowest);
      EXPECT_EQ(p.getF(), kinkValue(p.getX()[0]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, CollapsingBracket, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kSearchNames[info.param]);
                         });

// A value that alternates between two levels at every call (noise larger
// than any tolerance): no search can settle, each must stop at its cap.
TEST(LineSearchCap, NoisyValuesStopEverySearchAtTheCap) {
  for (int search = 0; search < 4; ++search) {
    long n = 0;
    LineProblem p([&n](double) { return (++n % 2) ? 1.0 : 2.0; }, [](double) { return -1.0; },
                  search, -1e300);
    p.setMaxLineSearchEvaluations(12);
    p.setMaxIterations(3);
    p.getX()[0] = 0.0;
    ASSERT_NO_THROW(p.BFGSoptimize(search)) << kSearchNames[search];
    EXPECT_LE(p.calls, 4L * 13 + 2) << kSearchNames[search];
    EXPECT_TRUE(std::isfinite(p.getX()[0]));
  }
}

// Unbounded below and a far lower bound: RSsearch extrapolates tenfold per
// step and would need hundreds of evaluations; the cap ends it at the
// lowest point reached.
TEST(LineSearchCap, ExtrapolationStopsAtTheCapAtTheLowestPoint) {
  LineProblem p([](double x) { return -x; }, [](double) { return -1.0; },
                UnconstrainedOptim::SEARCH_RS, -1e300);
  p.setMaxLineSearchEvaluations(7);
  p.getX()[0] = 0.0;
  p.BFGSoptimize(UnconstrainedOptim::SEARCH_RS);
  EXPECT_EQ(p.getStopReason(), UnconstrainedOptim::STOP_LINE_SEARCH_LIMIT);
  EXPECT_EQ(p.getNbIterations(), 1);
  // 1 F and 1 G at the start, 7 in the search, and the gradient at the end.
  EXPECT_EQ(p.calls, 2 + 7 + 1);
  EXPECT_EQ(p.getF(), p.lowest);
  EXPECT_EQ(p.getX()[0], -p.lowest);
  EXPECT_EQ(p.getG()[0], -1.0);
}

// Values that are not finite: at the start the method stops at once; inside
// a search a non-finite value counts as a failed point and a non-finite
// slope ends the search at its lowest point.
TEST(LineSearchNotFinite, NonFiniteStartStopsAtOnce) {
  for (double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
    LineProblem p([bad](double) { return bad; }, [](double) { return -1.0; },
                  UnconstrainedOptim::SEARCH_RS);
    p.getX()[0] = 0.25;
    p.BFGSoptimize(UnconstrainedOptim::SEARCH_RS);
    EXPECT_EQ(p.getStopReason(), UnconstrainedOptim::STOP_NOT_FINITE);
    EXPECT_EQ(p.getNbFunctionEval(), 1);
    EXPECT_EQ(p.getNbGradientEval(), 1);
    EXPECT_EQ(p.getNbIterations(), 0);
    EXPECT_EQ(p.getX()[0], 0.25);
  }
  LineProblem p([](double) { return 1.0; }, [](double) { return kNaN; },
                UnconstrainedOptim::SEARCH_RS);
  p.getX()[0] = 0.25;
  p.BFGSoptimize(UnconstrainedOptim::SEARCH_RS);
  EXPECT_EQ(p.getStopReason(), UnconstrainedOptim::STOP_NOT_FINITE);
  EXPECT_EQ(p.calls, 2);
}

TEST(LineSearchNotFinite, EverySearchEndsOnFinitePoints) {
  // (x - 3)^2 for x <= 1, NaN beyond (value and slope): the minimiser lies
  // in the region without values.
  auto value = [](double x) { return x <= 1.0 ? (x - 3) * (x - 3) : kNaN; };
  auto slope = [](double x) { return x <= 1.0 ? 2 * (x - 3) : kNaN; };
  for (int search = 0; search < 4; ++search) {
    LineProblem p(value, slope, search);
    p.setMaxIterations(50);
    p.getX()[0] = 0.0;
    ASSERT_NO_THROW(p.BFGSoptimize(search)) << kSearchNames[search];
    EXPECT_TRUE(std::isfinite(p.getX()[0])) << kSearchNames[search];
    EXPECT_TRUE(std::isfinite(p.getF())) << kSearchNames[search];
    EXPECT_LE(p.getX()[0], 1.0) << kSearchNames[search];
    EXPECT_EQ(p.getF(), value(p.getX()[0])) << kSearchNames[search];
    EXPECT_LT(p.calls, 51L * 102 + 2);
  }
}

// Ordinary problems are untouched by the stops: the reason says converged
// or iteration limit.
TEST(LineSearchStops, OrdinaryRunsReportTheirUsualEnd) {
  LineProblem p([](double x) { return (x - 2) * (x - 2); }, [](double x) { return 2 * (x - 2); },
                UnconstrainedOptim::SEARCH_RS);
  p.getX()[0] = -1.0;
  p.BFGSoptimize(UnconstrainedOptim::SEARCH_RS);
  EXPECT_EQ(p.getStopReason(), UnconstrainedOptim::STOP_CONVERGED);
  EXPECT_NEAR(p.getX()[0], 2.0, 1e-6);

  LineProblem r([](double x) { return std::cosh(x); }, [](double x) { return std::sinh(x); },
                UnconstrainedOptim::SEARCH_RS);
  r.setMaxIterations(0);
  r.getX()[0] = 5.0;
  r.BFGSoptimize(UnconstrainedOptim::SEARCH_RS);
  EXPECT_EQ(r.getNbIterations(), 1);
  EXPECT_EQ(r.getStopReason(), UnconstrainedOptim::STOP_ITERATION_LIMIT);
}

}  // namespace
