// Data of any finite magnitude: no NaN, no failure, and the optimality
// conditions hold. The conditions are checked on the same problem written
// in other units (X by 2^-a, y by 2^-b, exact), where the plain check of the
// reference cannot overflow.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "lasso.h"
#include "reference.h"

namespace {

int max_exponent(const std::vector<double>& v) {
  double m = 0.0;
  for (double e : v) m = std::fmax(m, std::fabs(e));
  return m > 0.0 ? std::ilogb(m) : 0;
}

// The solution of (pb, t) checked in units where X and y are of order 1.
std::string check_in_units(const ref::Problem& pb, double t, const std::vector<double>& beta) {
  const int a = max_exponent(pb.x), b = max_exponent(pb.y);
  ref::Problem unit = pb;
  for (double& v : unit.x) v = std::ldexp(v, -a);
  for (double& v : unit.y) v = std::ldexp(v, -b);
  std::vector<double> bu(beta);
  for (double& v : bu) v = std::ldexp(v, a - b);
  return ref::check_optimality(unit, std::ldexp(t, a - b), bu, 1e-8);
}

void expect_sound(const ref::Problem& pb, double t, const char* what) {
  const ref::Solution s = ref::solve(pb, t);
  ASSERT_NE(s.status, 99) << what << ": " << lasso_last_error();
  for (double v : s.beta) ASSERT_TRUE(std::isfinite(v)) << what;
  EXPECT_EQ(check_in_units(pb, t, s.beta), "") << what << ", t " << t;
}

ref::Problem scaled(const ref::Problem& base, double sx, double sy) {
  ref::Problem pb = base;
  for (double& v : pb.x) v *= sx;
  for (double& v : pb.y) v *= sy;
  return pb;
}

}  // namespace

// normbound([1e200 0; 0 1; 1 1], [1; 2; 3], 1) gave [NaN; 0]: the norm of
// the first column was the square root of 1e400.
TEST(ExtremeScales, HugeColumnBesideOrdinaryOnes) {
  ref::Problem pb;
  pb.n = 3;
  pb.p = 2;
  pb.x = {1e200, 0, 1, 0, 1, 1};
  pb.y = {1, 2, 3};
  for (double t : {0.5, 1.0, 10.0, 1e300}) expect_sound(pb, t, "1e200 column");
  const ref::Solution s = ref::solve(pb, 1.0);
  // Column 2 fits rows 1 and 2 best; column 1 takes up row 0 for almost nothing.
  EXPECT_NEAR(s.beta[1], 1.0, 1e-6);
  EXPECT_LE(std::fabs(s.beta[0]), 1e-199);
}

// Every magnitude of X and y from 1e-300 to 1e300 (1e155 x randn failed
// with "Cannot orthogonalise new column"), bounds from small to beyond the
// least-squares norm, on paths with crossings.
TEST(ExtremeScales, WholeRangeOfMagnitudes) {
  const double scales[] = {1e-300, 1e-155, 1e-80, 1.0, 1e80, 1e155, 1e300};
  for (const ref::Problem& base :
       {ref::random_problem(20, 5, 0.9, 11), ref::random_problem(8, 15, 0.5, 12)}) {
    const double ls = ref::norm1(ref::least_squares(base));
    for (double sx : scales)
      for (double sy : scales) {
        const ref::Problem pb = scaled(base, sx, sy);
        for (double f : {0.01, 0.3, 0.9, 3.0}) {
          const double t = f * ls * (sy / sx);
          if (!std::isfinite(t) || t == 0.0) continue;
          SCOPED_TRACE(testing::Message() << "sx " << sx << " sy " << sy << " f " << f);
          expect_sound(pb, t, "scaled random problem");
        }
      }
  }
}

// Columns of very different magnitudes within one X (1e-150 .. 1e150), and
// a column of values whose squares underflow.
TEST(ExtremeScales, ColumnsOfDifferentMagnitudes) {
  ref::Problem pb = ref::random_problem(12, 4, 0.0, 21);
  const double col_scale[] = {1e-150, 1.0, 1e150, 1e-170};
  for (int j = 0; j < pb.p; ++j)
    for (int i = 0; i < pb.n; ++i) pb.x[(std::size_t)j * pb.n + i] *= col_scale[j];
  for (double t : {1e-155, 1e-3, 1.0, 1e100, 1e200}) expect_sound(pb, t, "mixed columns");
  // X = [1 0; 0 1e-200]: the second column is not zero, only its square is.
  ref::Problem tiny;
  tiny.n = 2;
  tiny.p = 2;
  tiny.x = {1, 0, 0, 1e-200};
  tiny.y = {1, 1};
  const ref::Solution s = ref::solve(tiny, 1e300);
  EXPECT_NEAR(s.beta[0], 1.0, 1e-12);
  EXPECT_NEAR(s.beta[1] / 1e200, 1.0, 1e-12);
}

// A bound far below the first least-squares step (t / |step| < eps): the cut
// back to the border used to stop at a fraction of eps, leave beta at 0 and
// spin to the iteration limit. A bound whose whole budget moves the fit by
// less than 1e-10 ||y|| leaves beta at 0 (the objective differs by less than
// 2e-10 ||y||^2; the border step would divide a cancellation by that).
TEST(ExtremeScales, BoundFarBelowTheFirstStep) {
  const ref::Problem pb = ref::random_problem(30, 10, 0.5, 31);
  const double ls = ref::norm1(ref::least_squares(pb));
  for (double f : {1e-5, 1e-8}) {
    const ref::Solution s = ref::solve(pb, f * ls);
    EXPECT_EQ(s.status, LASSO_CONVERGED) << f;
    EXPECT_NEAR(ref::norm1(s.beta), f * ls, f * ls * LASSO_EPS) << f;
    EXPECT_EQ(ref::check_optimality(pb, f * ls, s.beta, 1e-8), "") << f;
  }
  const ref::Solution s = ref::solve(pb, 1e-13 * ls);
  EXPECT_EQ(s.status, LASSO_CONVERGED);
  EXPECT_EQ(ref::norm1(s.beta), 0.0);
}

namespace {

// ||beta||_1 in long double, against the border band of the ball.
void expect_in_ball(const std::vector<double>& beta, double t, const char* what) {
  long double l1 = 0.0L;
  for (double b : beta) {
    ASSERT_TRUE(std::isfinite(b)) << what;
    l1 += std::fabs(b);
  }
  EXPECT_LE(l1, static_cast<long double>(t) * LASSO_ONE_PLUS_EPS * (1 + 1e-12L))
      << what << ", t " << t << " (" << t / 4.9406564584124654e-324 << " subnormal units)";
}

}  // namespace

// Columns near 2^820, y near 2^-250 and a bound of 482 subnormal units: the
// coefficients, solved in units of order 1, were rounded to the nearest
// subnormal on the way back, and three roundings up took ||beta||_1 to 483
// units, outside the ball. The same problem with y larger by 2^600 has
// normal coefficients: those are optimal, and the subnormal ones are the
// same values taken toward zero.
TEST(ExtremeScales, SubnormalCoefficientsStayInTheBall) {
  ref::Problem pb;
  pb.n = 3;
  pb.p = 3;
  pb.x = {0x1.bb4b4b4b4b4b4p+820,
          0x1.4b4b483aep+820,
          -0x1.fffffffdf4b4bp+820,
          0x1.4b4b4b4b4b4b4p+810,
          0.0,
          0x1.9ce96a009923cp+809,
          0x1.b208693c932c8p+817,
          0x1.ca80d3ff76968p+817,
          0x1.4b4b4b4b4b4b4p+818};
  pb.y = {0x1.696969697a7cp-255, 0x1.4b4b4b4b4b4b4p-250, 0x1.4bddaace74b44p-250};
  const double t = 482 * 0x1p-1074;
  const ref::Solution s = ref::solve(pb, t);
  ASSERT_EQ(s.status, LASSO_CONVERGED) << lasso_last_error();
  expect_in_ball(s.beta, t, "subnormal coefficients");

  const ref::Problem big = scaled(pb, 1.0, 0x1p600);
  const ref::Solution sb = ref::solve(big, std::ldexp(t, 600));
  ASSERT_EQ(sb.status, LASSO_CONVERGED) << lasso_last_error();
  EXPECT_EQ(check_in_units(big, std::ldexp(t, 600), sb.beta), "");
  for (int j = 0; j < pb.p; ++j) {
    const long double exact = std::ldexp(static_cast<long double>(sb.beta[j]), -600);
    EXPECT_LE(std::fabs(s.beta[j]), std::fabs(exact)) << j;
    EXPECT_LT(std::fabs(exact - s.beta[j]), 0x1p-1074L) << j;
  }
}
