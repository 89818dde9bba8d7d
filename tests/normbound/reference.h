// Independent computations the solver is checked against: random problems,
// exact least squares, a brute-force lasso over supports and signs, a
// projected-gradient lasso, and the optimality conditions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ref {

// A problem: X is n x p column-major, y has n values.
struct Problem {
  int n = 0, p = 0;
  std::vector<double> x;
  std::vector<double> y;
  double at(int i, int j) const { return x[(std::size_t)j * n + i]; }
};

// Deterministic generator (same stream on every platform).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  double uniform();  // in (0, 1)
  double normal();

 private:
  std::uint64_t next();
  std::uint64_t state_;
};

// Columns follow x_j = rho x_{j-1} + sqrt(1 - rho^2) z_j (rho = 0: independent);
// y = X b + noise with a few non-zero b.
Problem random_problem(int n, int p, double rho, std::uint64_t seed);

// Result of the solver on a problem.
struct Solution {
  std::vector<double> beta;
  double lambda = 0.0;
  int status = 0;
};
Solution solve(const Problem& pb, double t);

double objective(const Problem& pb, const std::vector<double>& beta);
double norm1(const std::vector<double>& v);

// Least-squares solution for p <= n (normal equations, pivoted elimination);
// for p > n the minimum-norm solution X^T (X X^T)^-1 y.
std::vector<double> least_squares(const Problem& pb);

// Smallest objective over every support S with full-rank X_S and every sign
// pattern (equality-constrained on the border, unconstrained inside). p <= 10.
double brute_force_objective(const Problem& pb, double t);

// Accelerated projected gradient onto the L1 ball; a feasible point.
std::vector<double> projected_gradient(const Problem& pb, double t, int iterations);

// Checks ||beta||_1 <= t (1 + eps) and the optimality conditions with
// tolerance tol relative to max |X^T y|. Returns "" when they hold, else a
// description of the first violation.
std::string check_optimality(const Problem& pb, double t, const std::vector<double>& beta,
                             double tol);

}  // namespace ref
