// The solver against independent computations: the optimality conditions on
// random problems, a brute-force optimum on small ones, a projected-gradient
// point on medium ones, and the same path in other units.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "lasso.h"
#include "reference.h"

namespace {

const double kFractions[] = {0.0, 0.01, 0.1, 0.3, 0.6, 0.9, 0.99, 1.0, 1.01, 1.5, 10.0};

// max |X^T (y - X beta)|, computed apart from the solver.
double max_correlation(const ref::Problem& pb, const std::vector<double>& beta) {
  std::vector<double> r(pb.y);
  for (int j = 0; j < pb.p; ++j)
    for (int i = 0; i < pb.n; ++i) r[i] -= pb.at(i, j) * beta[j];
  double w = 0.0;
  for (int j = 0; j < pb.p; ++j) {
    double c = 0.0;
    for (int i = 0; i < pb.n; ++i) c += pb.at(i, j) * r[i];
    w = std::fmax(w, std::fabs(c));
  }
  return w;
}

// Bounds from 0 to far beyond the least-squares norm (the minimum-norm
// solution's norm when p > n) on n x p problems whose neighbouring columns
// have correlation rho: ||beta||_1 <= t (1 + eps) and the conditions
// X_A^T r = lambda sign(beta_A), |X^T r| <= lambda elsewhere, lambda = 0
// inside the ball, to 1e-8 of max |X^T y|.
TEST(Optimality, RandomProblems) {
  const struct {
    int n, p;
    double rho;
    int seeds;
  } shapes[] = {{5, 1, 0.0, 3},      {5, 3, 0.9, 3},     {10, 50, 0.0, 2},  {30, 10, 0.99, 2},
                {30, 200, 0.9, 1},   {50, 50, 0.99, 6},  {100, 50, 0.9, 7}, {100, 200, 0.0, 1},
                {100, 200, 0.99, 1}, {500, 20, 0.99, 1}, {500, 200, 0.0, 1}};
  for (const auto& sh : shapes) {
    for (int seed = 0; seed < sh.seeds; ++seed) {
      const ref::Problem pb = ref::random_problem(sh.n, sh.p, sh.rho, 1000 * sh.n + sh.p + seed);
      const double ls_norm = ref::norm1(ref::least_squares(pb));
      ASSERT_GT(ls_norm, 0.0);
      for (double f : kFractions) {
        SCOPED_TRACE(testing::Message() << sh.n << " x " << sh.p << ", rho " << sh.rho << ", seed "
                                        << seed << ", t/|b_ls| " << f);
        const double t = f * ls_norm;
        const ref::Solution s = ref::solve(pb, t);
        EXPECT_EQ(s.status, LASSO_CONVERGED);
        EXPECT_EQ(ref::check_optimality(pb, t, s.beta, 1e-8), "");
        const double w = max_correlation(pb, s.beta);
        EXPECT_NEAR(s.lambda, w, 1e-8 * (1.0 + w)) << "lambda is the final max |X^T r|";
      }
    }
  }
}

// Small problems, including p > n, exact duplicates, scaled copies, sums of
// columns and zero columns: the objective is the brute-force optimum.
TEST(Objective, MatchesBruteForceOnSmallProblems) {
  for (int seed = 0; seed < 300; ++seed) {
    ref::Rng rng(seed + 77);
    const int n = 2 + (int)(rng.uniform() * 9), p = 1 + (int)(rng.uniform() * 6);
    ref::Problem pb = ref::random_problem(n, p, seed % 2 ? 0.9 : 0.0, seed);
    const int kind = seed % 5;  // 0: plain; 1-4: dependent or zero columns
    for (int j = 1; j < p; ++j) {
      if (rng.uniform() > 0.4) continue;
      for (int i = 0; i < n; ++i) {
        double& v = pb.x[(std::size_t)j * n + i];
        const double prev = pb.at(i, j - 1);
        if (kind == 1) v = prev;
        if (kind == 2) v = -2.0 * prev;
        if (kind == 3 && j >= 2) v = prev + pb.at(i, j - 2);
        if (kind == 4) v = 0.0;
      }
    }
    double l1 = 0.0;
    for (double v : pb.y) l1 += std::fabs(v);
    const double zero_obj = ref::objective(pb, std::vector<double>(p, 0.0));
    for (double f : {0.01, 0.05, 0.2, 0.5, 1.0, 3.0}) {
      const double t = f * l1;
      const ref::Solution s = ref::solve(pb, t);
      ASSERT_EQ(s.status, LASSO_CONVERGED) << "seed " << seed << " f " << f;
      EXPECT_LE(ref::norm1(s.beta), t * LASSO_ONE_PLUS_EPS);
      EXPECT_LE(ref::objective(pb, s.beta), ref::brute_force_objective(pb, t) + 1e-10 * zero_obj)
          << "seed " << seed << " kind " << kind << " n " << n << " p " << p << " f " << f;
    }
  }
}

// Medium problems: never above a feasible point found by projected gradient.
TEST(Objective, NotAboveProjectedGradient) {
  const struct {
    int n, p;
    double rho;
  } shapes[] = {{40, 60, 0.9}, {80, 30, 0.99}, {25, 25, 0.0}};
  for (const auto& sh : shapes) {
    const ref::Problem pb = ref::random_problem(sh.n, sh.p, sh.rho, sh.n + sh.p);
    const double ls_norm = ref::norm1(ref::least_squares(pb));
    const double zero_obj = ref::objective(pb, std::vector<double>(sh.p, 0.0));
    for (double f : {0.1, 0.5, 0.9}) {
      const double t = f * ls_norm;
      const ref::Solution s = ref::solve(pb, t);
      const std::vector<double> pg = ref::projected_gradient(pb, t, 3000);
      EXPECT_LE(ref::objective(pb, s.beta), ref::objective(pb, pg) + 1e-12 * zero_obj)
          << "n " << sh.n << " p " << sh.p << " f " << f;
    }
  }
}

// Every threshold is relative: the same problem in other units gives the
// same coefficients in those units (on paths with crossings and exchanges).
TEST(Objective, SameSolutionInOtherUnits) {
  const struct { double sx, sy; } units[] = {{1e-4, 1.0}, {1e3, 1e-6}, {1.0, 1e5}};
  for (const ref::Problem& base :
       {ref::random_problem(40, 12, 0.9, 5), ref::random_problem(30, 60, 0.95, 3)}) {
    const double ls_norm = ref::norm1(ref::least_squares(base));
    for (double f : {0.05, 0.4, 0.8}) {
      const ref::Solution s0 = ref::solve(base, f * ls_norm);
      for (const auto& u : units) {
        ref::Problem pb = base;
        for (double& v : pb.x) v *= u.sx;
        for (double& v : pb.y) v *= u.sy;
        const double c = u.sy / u.sx;  // beta scales by c
        const ref::Solution s = ref::solve(pb, f * ls_norm * c);
        ASSERT_EQ(s.status, LASSO_CONVERGED);
        for (int j = 0; j < pb.p; ++j)
          EXPECT_NEAR(s.beta[j] / c, s0.beta[j], 1e-9 * ls_norm)
              << "p " << pb.p << " f " << f << " sx " << u.sx << " sy " << u.sy;
      }
    }
  }
}

}  // namespace
