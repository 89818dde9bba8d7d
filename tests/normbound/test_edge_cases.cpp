// Edge cases of the solver: the bound 0, a bound beyond the least-squares
// norm, ties, a variable that leaves and enters again, the host command,
// degenerate data and a warm start.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lasso.h"
#include "reference.h"

namespace {

// Records the trace ("a3 a1 d2 ...") and the host commands of one run.
struct Recorder {
  static std::string trace;
  static std::vector<std::string> commands;
  Recorder() {
    trace.clear();
    commands.clear();
    lasso_set_trace_hook([](char kind, int var) { trace += kind + std::to_string(var) + " "; });
    lasso_set_command_hook([](const char* cmd) {
      commands.push_back(cmd);
      return 0;
    });
  }
  ~Recorder() {
    lasso_set_trace_hook(nullptr);
    lasso_set_command_hook(nullptr);
  }
};
std::string Recorder::trace;
std::vector<std::string> Recorder::commands;

ref::Problem make(int n, int p, const std::vector<double>& rows, const std::vector<double>& y) {
  ref::Problem pb;
  pb.n = n;
  pb.p = p;
  pb.x.resize((std::size_t)n * p);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j) pb.x[(std::size_t)j * n + i] = rows[(std::size_t)i * p + j];
  pb.y = y;
  return pb;
}

double max_abs_xty(const ref::Problem& pb) {
  double w = 0.0;
  for (int j = 0; j < pb.p; ++j) {
    double c = 0.0;
    for (int i = 0; i < pb.n; ++i) c += pb.at(i, j) * pb.y[i];
    w = std::fmax(w, std::fabs(c));
  }
  return w;
}

TEST(EdgeCases, ZeroBoundGivesZero) {
  for (const auto& shape : {std::pair<int, int>{20, 5}, {5, 30}, {1, 1}}) {
    const ref::Problem pb = ref::random_problem(shape.first, shape.second, 0.5, 3);
    const ref::Solution s = ref::solve(pb, 0.0);
    EXPECT_EQ(s.status, LASSO_CONVERGED);
    for (double b : s.beta) EXPECT_EQ(b, 0.0);
    EXPECT_DOUBLE_EQ(s.lambda, max_abs_xty(pb));
  }
}

// Full column rank, p <= n: every variable enters. Least-squares steps on
// part of the columns may pass the border on the way (then the path turns
// back); far beyond it no step does, and the host is never asked to redraw.
TEST(EdgeCases, LargeBoundGivesLeastSquares) {
  for (const auto& shape : {std::pair<int, int>{30, 8}, {12, 12}, {200, 40}}) {
    const ref::Problem pb = ref::random_problem(shape.first, shape.second, 0.9, 11);
    const std::vector<double> ls = ref::least_squares(pb);
    for (double f : {1.001, 100.0}) {
      Recorder rec;
      const ref::Solution s = ref::solve(pb, f * ref::norm1(ls));
      EXPECT_EQ(s.status, LASSO_CONVERGED);
      for (int j = 0; j < pb.p; ++j) EXPECT_NEAR(s.beta[j], ls[j], 1e-9 * ref::norm1(ls));
      EXPECT_LE(s.lambda, 1e-9 * max_abs_xty(pb));
      if (f > 10.0) {
        EXPECT_TRUE(rec.commands.empty());
      }
    }
  }
}

// p > n with a bound above the minimum-norm solution's L1 norm: the fit is
// exact.
TEST(EdgeCases, WideProblemWithLargeBoundInterpolates) {
  const ref::Problem pb = ref::random_problem(15, 60, 0.9, 21);
  const double t = 1.5 * ref::norm1(ref::least_squares(pb));
  const ref::Solution s = ref::solve(pb, t);
  EXPECT_EQ(s.status, LASSO_CONVERGED);
  EXPECT_LE(ref::norm1(s.beta), t * LASSO_ONE_PLUS_EPS);
  double yy = 0.0;
  for (double v : pb.y) yy += v * v;
  EXPECT_LE(ref::objective(pb, s.beta), 1e-18 * yy);
}

// Equal largest |X^T r|: the lower index enters first; with duplicate
// columns the later copy never enters.
TEST(EdgeCases, TieGoesToLowerIndex) {
  const std::vector<double> y = {1, 1, 1, 1};
  // Columns (1,1,0,0) and (0,0,1,1), and the same with the second negated:
  // |X^T y| = 2 for both.
  for (double sgn : {1.0, -1.0}) {
    const ref::Problem pb = make(4, 2, {1, 0, 1, 0, 0, sgn, 0, sgn}, y);
    Recorder rec;
    const ref::Solution s = ref::solve(pb, 0.5);
    EXPECT_EQ(rec.trace.substr(0, 3), "a0 ") << rec.trace;
    EXPECT_NEAR(s.beta[0], 0.25, 1e-12);
    EXPECT_NEAR(s.beta[1], 0.25 * sgn, 1e-12);
  }
  // Columns z, x, x (and z, x, -x): all weight on column 1.
  const ref::Problem base = ref::random_problem(10, 2, 0.0, 8);
  for (double sgn : {1.0, -1.0}) {
    ref::Problem pb = base;
    pb.p = 3;
    for (int i = 0; i < pb.n; ++i) pb.x.push_back(sgn * base.at(i, 1));
    for (double t : {0.3, 2.0, 50.0}) {
      Recorder rec;
      const ref::Solution s = ref::solve(pb, t);
      EXPECT_EQ(s.beta[2], 0.0) << "t " << t;
      EXPECT_EQ(rec.trace.find("a2"), std::string::npos) << rec.trace;
      EXPECT_EQ(ref::check_optimality(pb, t, s.beta, 1e-9), "");
    }
  }
}

// Variable 2 enters, crosses zero on the border, leaves and enters again;
// each boundary event asks the host to redraw.
TEST(EdgeCases, VariableLeavesAndEntersAgain) {
  const ref::Problem pb = make(5, 4, {0, -1, 3,  2,    //
                                      0, -3, -3, 1,    //
                                      2, 2,  2,  -2,   //
                                      0, 2,  -1, -3,   //
                                      1, 1,  -1, -2},  //
                               {-1, 3, 4, 3, 2});
  const double t = 3.0;
  Recorder rec;
  const ref::Solution s = ref::solve(pb, t);
  EXPECT_EQ(rec.trace, "a3 a1 a2 a0 d2 a2 ");
  EXPECT_EQ(s.status, LASSO_CONVERGED);
  EXPECT_EQ(ref::check_optimality(pb, t, s.beta, 1e-10), "");
  EXPECT_NEAR(ref::objective(pb, s.beta), ref::brute_force_objective(pb, t), 1e-10);
  ASSERT_GE(rec.commands.size(), 2u);  // reaching the border, the crossing
  for (const std::string& c : rec.commands) EXPECT_EQ(c, "drawnow;");
}

// Variable 2 reaches zero exactly where the border is reached; on the
// border its step points against the sign it was given, so it leaves at
// once instead of pushing the step out of the ball.
TEST(EdgeCases, CoefficientAtZeroMovingAgainstItsSignLeaves) {
  const ref::Problem pb = make(3, 3,
                               {0, 0, 1,     //
                                -1, -1, -2,  //
                                0, 0, -1},   //
                               {4, 3, 2});
  const double t = 2.0;
  Recorder rec;
  const ref::Solution s = ref::solve(pb, t);
  EXPECT_EQ(rec.trace, "a2 a0 d2 ");
  EXPECT_EQ(s.status, LASSO_CONVERGED);
  EXPECT_EQ(ref::check_optimality(pb, t, s.beta, 1e-10), "");
  EXPECT_NEAR(ref::objective(pb, s.beta), ref::brute_force_objective(pb, t), 1e-10);
}

TEST(EdgeCases, ZeroResponseAndZeroColumns) {
  ref::Problem pb = ref::random_problem(8, 4, 0.0, 2);
  std::fill(pb.y.begin(), pb.y.end(), 0.0);
  ref::Solution s = ref::solve(pb, 1.0);
  EXPECT_EQ(s.status, LASSO_CONVERGED);
  for (double b : s.beta) EXPECT_EQ(b, 0.0);

  pb = ref::random_problem(8, 4, 0.0, 2);
  for (int i = 0; i < pb.n; ++i) pb.x[(std::size_t)2 * pb.n + i] = 0.0;
  for (double t : {0.5, 1e3}) {
    s = ref::solve(pb, t);
    EXPECT_EQ(s.status, LASSO_CONVERGED);
    EXPECT_EQ(s.beta[2], 0.0);
    EXPECT_EQ(ref::check_optimality(pb, t, s.beta, 1e-10), "");
  }

  pb = ref::random_problem(0, 3, 0.0, 2);  // no observations at all
  s = ref::solve(pb, 1.0);
  for (double b : s.beta) EXPECT_EQ(b, 0.0);
}

// A start inside the ball and one outside it (scaled back onto the border)
// both end at the optimum.
TEST(EdgeCases, WarmStart) {
  const ref::Problem pb = ref::random_problem(30, 10, 0.5, 9);
  const double t = 0.5 * ref::norm1(ref::least_squares(pb));
  const ref::Solution cold = ref::solve(pb, t);
  for (double scale : {0.5, 3.0}) {
    std::vector<double> beta(cold.beta), fitted(pb.n), residual(pb.n);
    for (double& b : beta) b *= scale;
    double lambda = 0.0;
    int status = 1;
    ASSERT_EQ(lasso(pb.x.data(), pb.n, pb.p, t, beta.data(), pb.y.data(), fitted.data(),
                    residual.data(), &lambda, &status),
              0);
    EXPECT_EQ(status, LASSO_CONVERGED);
    EXPECT_EQ(ref::check_optimality(pb, t, beta, 1e-9), "") << "scale " << scale;
    EXPECT_NEAR(ref::objective(pb, beta), ref::objective(pb, cold.beta),
                1e-10 * ref::objective(pb, std::vector<double>(pb.p, 0.0)));
    for (int i = 0; i < pb.n; ++i) {
      double fit = 0.0;
      for (int j = 0; j < pb.p; ++j) fit += pb.at(i, j) * beta[j];
      EXPECT_NEAR(fitted[i], fit, 1e-10);
      EXPECT_NEAR(residual[i], pb.y[i] - fit, 1e-10);
    }
  }
}

// Starts the solver cannot take as they are end where the cold start ends,
// inside the ball: columns whose whole budget cannot move the fit (a
// subnormal bound: the cut back to the border left ||beta||_1 at 1e-92 for
// a bound of 1e-318), and a start beyond the doubles in the units the data
// are solved in (it turned into NaN).
TEST(EdgeCases, WarmStartThatCannotBeTaken) {
  struct Case {
    const char* what;
    ref::Problem pb;
    double t;
    std::vector<double> start;
  };
  ref::Problem tiny_bound;
  tiny_bound.n = 2;
  tiny_bound.p = 2;
  tiny_bound.x = {0x1.827e641a72338p+140, -0x1.0e635f7fb16d9p+140, -0x1.7d7c31ee4e4f8p+137,
                  -0x1.1fa610b0681c3p+140};
  tiny_bound.y = {-0x1.13115e2dd310dp+38, -0x1.86afe8a6b75f8p+35};
  ref::Problem far_units = ref::random_problem(5, 3, 0.3, 21);
  for (double& v : far_units.x) v = std::ldexp(v, 600);
  for (double& v : far_units.y) v = std::ldexp(v, -600);
  const Case cases[] = {
      {"subnormal bound", tiny_bound, 0x0.0000000025705p-1022, {0x1.3609383037bp-2, -0.43}},
      {"start beyond the doubles", far_units, 1e-300, {1.0, -1.0, 0.5}},
  };
  for (const Case& c : cases) {
    const ref::Solution cold = ref::solve(c.pb, c.t);
    std::vector<double> beta(c.start), fitted(c.pb.n), residual(c.pb.n);
    double lambda = 0.0;
    int status = 1;
    ASSERT_EQ(lasso(c.pb.x.data(), c.pb.n, c.pb.p, c.t, beta.data(), c.pb.y.data(), fitted.data(),
                    residual.data(), &lambda, &status),
              0)
        << c.what << ": " << lasso_last_error();
    EXPECT_EQ(status, LASSO_CONVERGED) << c.what;
    for (int j = 0; j < c.pb.p; ++j) EXPECT_EQ(beta[j], cold.beta[j]) << c.what << ", " << j;
  }
}

}  // namespace
