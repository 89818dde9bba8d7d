/*
 * Provides slow reference answers for least squares under the bound ||beta||_1 <= t, to compare
 * with the lasso routine. A seeded generator feeds random_problem, whose column-major data go to
 * that routine through solve and to the references directly. One reference enumerates supports and
 * signs, another takes accelerated projected gradient steps, and a separate check judges given
 * coefficients by the optimality conditions. The objective is the plain sum of squared residuals
 * without a factor 1/2, so gradients carry a factor 2 that the optimality check divides out again.
 */
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "lasso.h"

namespace ref {

std::uint64_t Rng::next() {
  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double Rng::uniform() {
  // Keeps the top 53 bits and divides by 2^53. The added 0.5 keeps the result above 0, the
  // smallest being 0.5 / 2^53, so normal() can take its logarithm.
  return ((next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double Rng::normal() {
  // Box-Muller transform, using only the cosine half: each normal value costs two uniform draws,
  // and a change in their number would alter the problem behind a given seed.
  const double u = uniform(), v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

Problem random_problem(int n, int p, double rho, std::uint64_t seed) {
  Rng rng(seed);
  Problem pb;
  pb.n = n;
  pb.p = p;
  pb.x.resize((std::size_t)n * p);
  // With rho^2 + keep^2 = 1 the variance stays at 1 from column to column; rho = 0.6 gives keep =
  // 0.8. rho must lie in [-1, 1], or the root is NaN.
  const double keep = std::sqrt(1.0 - rho * rho);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < n; ++i) {
      const double z = rng.normal();
      pb.x[(std::size_t)j * n + i] = j == 0 ? z : rho * pb.at(i, j - 1) + keep * z;
    }
  std::vector<double> b(p, 0.0);
  for (int j = 0; j < p; j += 3)
    b[j] = (rng.uniform() < 0.5 ? -1.0 : 1.0) * (1.0 + 2.0 * rng.uniform());
  pb.y.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double v = 0.5 * rng.normal();
    for (int j = 0; j < p; ++j) v += pb.at(i, j) * b[j];
    pb.y[i] = v;
  }
  return pb;
}

Solution solve(const Problem& pb, double t) {
  Solution s;
  s.beta.assign(pb.p, 0.0);
  std::vector<double> fitted(pb.n), residual(pb.n);
  if (lasso(pb.x.data(), pb.n, pb.p, t, s.beta.data(), pb.y.data(), fitted.data(), residual.data(),
            &s.lambda, &s.status) != 0)
    s.status = 99;
  return s;
}

double objective(const Problem& pb, const std::vector<double>& beta) {
  double sum = 0.0;
  for (int i = 0; i < pb.n; ++i) {
    double r = pb.y[i];
    for (int j = 0; j < pb.p; ++j) r -= pb.at(i, j) * beta[j];
    sum += r * r;
  }
  return sum;
}

double norm1(const std::vector<double>& v) {
  double s = 0.0;
  for (double e : v) s += std::fabs(e);
  return s;
}

namespace {

// Solves the m x m system a z = b (a row-major) by elimination with partial
// pivoting; false when a pivot is below tiny.
bool solve_dense(std::vector<double> a, std::vector<double>& b, int m, double tiny) {
  // a is a copy, so callers can use their matrix again, while b is overwritten by the solution.
  // After a false return b may be partly eliminated and must be dropped.
  for (int c = 0; c < m; ++c) {
    int piv = c;
    for (int r = c + 1; r < m; ++r)
      if (std::fabs(a[r * m + c]) > std::fabs(a[piv * m + c])) piv = r;
    if (std::fabs(a[piv * m + c]) <= tiny) return false;
    if (piv != c) {
      for (int k = 0; k < m; ++k) std::swap(a[c * m + k], a[piv * m + k]);
      std::swap(b[c], b[piv]);
    }
    for (int r = c + 1; r < m; ++r) {
      const double f = a[r * m + c] / a[c * m + c];
      if (f == 0.0) continue;
      for (int k = c; k < m; ++k) a[r * m + k] -= f * a[c * m + k];
      b[r] -= f * b[c];
    }
  }
  for (int c = m - 1; c >= 0; --c) {
    double v = b[c];
    for (int k = c + 1; k < m; ++k) v -= a[c * m + k] * b[k];
    b[c] = v / a[c * m + c];
  }
  return true;
}

double col_dot(const Problem& pb, int j, int k) {
  double s = 0.0;
  for (int i = 0; i < pb.n; ++i) s += pb.at(i, j) * pb.at(i, k);
  return s;
}

double col_dot_y(const Problem& pb, int j) {
  double s = 0.0;
  for (int i = 0; i < pb.n; ++i) s += pb.at(i, j) * pb.y[i];
  return s;
}

}  // namespace

std::vector<double> least_squares(const Problem& pb) {
  const int n = pb.n, p = pb.p;
  if (p <= n) {
    std::vector<double> g((std::size_t)p * p), b(p);
    for (int j = 0; j < p; ++j) {
      b[j] = col_dot_y(pb, j);
      for (int k = 0; k < p; ++k) g[(std::size_t)j * p + k] = col_dot(pb, j, k);
    }
    if (!solve_dense(g, b, p, 0.0)) return {};
    return b;
  }
  // With p > n the p x p matrix X^T X is singular, so the n x n system X X^T z = y is solved
  // instead; beta = X^T z then fits y with the smallest Euclidean norm, up to rounding.
  std::vector<double> g((std::size_t)n * n), z(pb.y);
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < n; ++l) {
      double s = 0.0;
      for (int j = 0; j < p; ++j) s += pb.at(i, j) * pb.at(l, j);
      g[(std::size_t)i * n + l] = s;
    }
  if (!solve_dense(g, z, n, 0.0)) return {};
  std::vector<double> beta(p, 0.0);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < n; ++i) beta[j] += pb.at(i, j) * z[i];
  return beta;
}

double brute_force_objective(const Problem& pb, double t) {
  const int p = pb.p;
  double best = objective(pb, std::vector<double>(p, 0.0));
  double scale = 0.0;
  for (int j = 0; j < p; ++j) scale = std::max(scale, col_dot(pb, j, j));
  const double tiny = 1e-10 * std::max(scale, 1e-300);
  std::vector<int> sup;
  // Each nonempty subset of columns is visited, and sign patterns are tried on it: for p = 3 that
  // is up to 7 subsets and 6 + 12 + 8 = 26 border systems. The cost grows like 3^p, and p must
  // stay below the bit width of unsigned.
  for (unsigned mask = 1; mask < (1u << p); ++mask) {
    sup.clear();
    for (int j = 0; j < p; ++j)
      if (mask & (1u << j)) sup.push_back(j);
    const int m = (int)sup.size();
    if (m > pb.n) continue;
    std::vector<double> g((std::size_t)m * m), xty(m);
    for (int a = 0; a < m; ++a) {
      xty[a] = col_dot_y(pb, sup[a]);
      for (int b = 0; b < m; ++b) g[(std::size_t)a * m + b] = col_dot(pb, sup[a], sup[b]);
    }
    auto consider = [&](const std::vector<double>& coef) {
      std::vector<double> beta(p, 0.0);
      for (int a = 0; a < m; ++a) beta[sup[a]] = coef[a];
      if (norm1(beta) <= t * (1.0 + 1e-12)) best = std::min(best, objective(pb, beta));
    };
    // Unconstrained least squares on S (interior solutions).
    std::vector<double> coef(xty);
    if (!solve_dense(g, coef, m, tiny)) continue;
    consider(coef);
    // On the border with every sign pattern: [G s; s^T 0] [b; mu] = [X^T y; t].
    for (unsigned signs = 0; signs < (1u << m); ++signs) {
      const int mm = m + 1;
      std::vector<double> a((std::size_t)mm * mm, 0.0), rhs(mm);
      for (int r = 0; r < m; ++r) {
        const double sr = (signs & (1u << r)) ? -1.0 : 1.0;
        for (int c = 0; c < m; ++c) a[(std::size_t)r * mm + c] = g[(std::size_t)r * m + c];
        a[(std::size_t)r * mm + m] = sr;
        a[(std::size_t)m * mm + r] = sr;
        rhs[r] = xty[r];
      }
      rhs[m] = t;
      if (!solve_dense(a, rhs, mm, 1e-14 * std::max(scale, 1e-300))) continue;
      bool consistent = true;
      for (int r = 0; r < m; ++r) {
        const double sr = (signs & (1u << r)) ? -1.0 : 1.0;
        // s^T b = t means ||b||_1 = t only if the signs of b agree with s; otherwise the norm
        // exceeds t. A zero coefficient agrees with either sign.
        if (sr * rhs[r] < 0.0) consistent = false;
      }
      if (!consistent) continue;
      rhs.resize(m);
      consider(rhs);
    }
  }
  return best;
}

namespace {

// Euclidean projection onto { ||v||_1 <= t }.
void project_l1(std::vector<double>& v, double t) {
  if (norm1(v) <= t) return;
  std::vector<double> u(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) u[i] = std::fabs(v[i]);
  std::sort(u.begin(), u.end(), std::greater<double>());
  // Finds the shift theta that brings the norm down to t. For v = (3, 1) and t = 2, the first step
  // gives (3 - 2) / 1 = 1, and 3 > 1 sets theta = 1; the second gives (4 - 2) / 2 = 1, which the
  // entry 1 does not exceed. The result is (2, 0).
  double cum = 0.0, theta = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    cum += u[i];
    const double th = (cum - t) / (double)(i + 1);
    if (u[i] > th) theta = th;
  }
  for (double& e : v) e = e > 0 ? std::max(e - theta, 0.0) : std::min(e + theta, 0.0);
}

std::vector<double> gradient(const Problem& pb, const std::vector<double>& beta) {
  std::vector<double> r(pb.y);
  for (int j = 0; j < pb.p; ++j)
    if (beta[j] != 0.0)
      for (int i = 0; i < pb.n; ++i) r[i] -= pb.at(i, j) * beta[j];
  std::vector<double> g(pb.p);
  for (int j = 0; j < pb.p; ++j) {
    double s = 0.0;
    for (int i = 0; i < pb.n; ++i) s += pb.at(i, j) * r[i];
    g[j] = -2.0 * s;
  }
  return g;
}

}  // namespace

std::vector<double> projected_gradient(const Problem& pb, double t, int iterations) {
  const int p = pb.p;
  // Lipschitz constant of the gradient, 2 ||X||_2^2, by power iteration.
  std::vector<double> v(p, 1.0), w(pb.n);
  double l = 0.0;
  for (int it = 0; it < 100; ++it) {
    for (int i = 0; i < pb.n; ++i) {
      w[i] = 0.0;
      for (int j = 0; j < p; ++j) w[i] += pb.at(i, j) * v[j];
    }
    double nv = 0.0;
    for (int j = 0; j < p; ++j) {
      v[j] = 0.0;
      for (int i = 0; i < pb.n; ++i) v[j] += pb.at(i, j) * w[i];
      nv += v[j] * v[j];
    }
    nv = std::sqrt(nv);
    if (nv == 0.0) return std::vector<double>(p, 0.0);
    l = nv;
    for (double& e : v) e /= nv;
  }
  // Power iteration approaches the largest eigenvalue of X^T X from below, so the factor 1.01
  // keeps the step short enough when l is slightly low.
  const double step = 1.0 / (2.0 * l * 1.01);
  std::vector<double> beta(p, 0.0), prev(beta), z(beta);
  double mom = 1.0;
  for (int it = 0; it < iterations; ++it) {
    // The gradient is taken at the extrapolated point z, not at beta. In the first round mom is 1,
    // so z becomes beta itself; in the second the factor is 0.618 / 2.194, about 0.28. prev may
    // only be updated after z has been formed.
    const std::vector<double> g = gradient(pb, z);
    for (int j = 0; j < p; ++j) beta[j] = z[j] - step * g[j];
    project_l1(beta, t);
    const double next = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * mom * mom));
    for (int j = 0; j < p; ++j) z[j] = beta[j] + (mom - 1.0) / next * (beta[j] - prev[j]);
    mom = next;
    prev = beta;
  }
  return beta;
}

std::string check_optimality(const Problem& pb, double t, const std::vector<double>& beta,
                             double tol) {
  char msg[256];
  const int p = pb.p;
  const double nb = norm1(beta);
  if (nb > t * LASSO_ONE_PLUS_EPS * (1.0 + 1e-12)) {
    std::snprintf(msg, sizeof msg, "||beta||_1 = %.17g exceeds t(1+eps), t = %.17g", nb, t);
    return msg;
  }
  std::vector<double> c = gradient(pb, beta);  // -2 X^T r
  double scale = 0.0;
  std::vector<double> zero(p, 0.0);
  // At beta = 0 half the gradient has the size of X^T y, so tol is relative to the largest |X^T
  // y|; if that is 0, tol counts as absolute.
  for (double g : gradient(pb, zero)) scale = std::max(scale, 0.5 * std::fabs(g));
  if (scale == 0.0) scale = 1.0;
  const double tl = tol * scale;
  for (double& e : c) e *= -0.5;  // X^T r
  if (nb < t * LASSO_ONE_MINUS_EPS) {
    for (int j = 0; j < p; ++j)
      if (std::fabs(c[j]) > tl) {
        std::snprintf(msg, sizeof msg, "inside the ball but |X^T r|_%d = %.3g > %.3g", j,
                      std::fabs(c[j]), tl);
        return msg;
      }
    return "";
  }
  double bmax = 0.0;
  for (double b : beta) bmax = std::max(bmax, std::fabs(b));
  const double small = 1e-9 * bmax;
  double lambda = 0.0;
  int count = 0;
  // On the border each active column should have c[j] = sign(beta[j]) * lambda, so lambda is
  // averaged over them: beta = (2, -1) with c = (0.5, -0.5) gives 0.5. Coefficients up to 1e-9 of
  // the largest count as zero.
  for (int j = 0; j < p; ++j)
    if (std::fabs(beta[j]) > small) {
      lambda += beta[j] > 0 ? c[j] : -c[j];
      ++count;
    }
  if (count > 0) {
    lambda /= count;
  } else {
    for (double e : c) lambda = std::max(lambda, std::fabs(e));
  }
  // A negative multiplier would mean that a smaller norm lowers the objective, so the point cannot
  // be a minimum.
  if (lambda < -tl) {
    std::snprintf(msg, sizeof msg, "lambda = %.3g < 0", lambda);
    return msg;
  }
  for (int j = 0; j < p; ++j) {
    if (std::fabs(beta[j]) > small) {
      const double dev = std::fabs(c[j] - (beta[j] > 0 ? lambda : -lambda));
      if (dev > tl) {
        std::snprintf(msg, sizeof msg,
                      "active %d: X^T r = %.6g, beta = %.3g, lambda = %.6g (dev %.3g > %.3g)", j,
                      c[j], beta[j], lambda, dev, tl);
        return msg;
      }
    } else if (std::fabs(c[j]) > lambda + tl) {
      std::snprintf(msg, sizeof msg, "inactive %d: |X^T r| = %.6g > lambda = %.6g", j,
                    std::fabs(c[j]), lambda);
      return msg;
    }
  }
  return "";
}

}  // namespace ref
