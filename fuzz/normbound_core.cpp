// normbound on random small problems: X n x p and y with magnitudes over the
// whole range of doubles (and zeros, duplicate and dependent columns), any
// bound t >= 0. The solver must succeed with finite coefficients inside the
// ball, and the duality gap of the answer, computed apart in long double,
// must be small: t ||X^T r||_inf - beta^T X^T r <= tol (the gap of the
// constrained problem, 0 exactly at the optimum).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fuzz_common.h"
#include "lasso.h"

namespace {

double draw(FuzzedDataProvider& in, double scale) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return 0.0;
    case 1:
      return in.ConsumeIntegralInRange<int>(-3, 3) * scale;
    default:
      return (in.ConsumeProbability<double>() * 2 - 1) * scale;
  }
}

// The smallest relative distance of a column from the span of a set of other
// columns, over the distances above 1e-15 (exact dependence, which the
// solver handles, is left out); 1 when there is none. The solver takes a
// column within 1.2e-8 of the span of the active ones as dependent (its rank
// decision), which may leave a large part of the fit out, and on badly
// conditioned sets the rounding of X^T r grows with the condition number:
// such problems get only the checks that do not depend on either.
long double nearest_dependence(const std::vector<double>& x, int n, int p) {
  long double nearest = 1;
  std::vector<long double> basis(static_cast<size_t>(n) * p), v(n);
  for (int j = 0; j < p; ++j) {
    long double xx = 0;
    for (int i = 0; i < n; ++i)
      xx += (long double)x[static_cast<size_t>(j) * n + i] * x[static_cast<size_t>(j) * n + i];
    if (xx == 0) continue;
    for (unsigned mask = 1; mask < (1u << p); ++mask) {
      if (mask & (1u << j)) continue;
      int q = 0;  // orthonormal basis of the columns in mask
      for (int k = 0; k < p; ++k) {
        if (!(mask & (1u << k))) continue;
        long double* b = &basis[static_cast<size_t>(q) * n];
        for (int i = 0; i < n; ++i) b[i] = x[static_cast<size_t>(k) * n + i];
        long double before = 0;
        for (int i = 0; i < n; ++i) before += b[i] * b[i];
        for (int pass = 0; pass < 2; ++pass)
          for (int l = 0; l < q; ++l) {
            const long double* c = &basis[static_cast<size_t>(l) * n];
            long double d = 0;
            for (int i = 0; i < n; ++i) d += c[i] * b[i];
            for (int i = 0; i < n; ++i) b[i] -= d * c[i];
          }
        long double nb = 0;
        for (int i = 0; i < n; ++i) nb += b[i] * b[i];
        if (nb <= 1e-24L * before) continue;  // dependent within the set
        nb = std::sqrt(nb);
        for (int i = 0; i < n; ++i) b[i] /= nb;
        ++q;
      }
      for (int i = 0; i < n; ++i) v[i] = x[static_cast<size_t>(j) * n + i];
      for (int pass = 0; pass < 2; ++pass)
        for (int l = 0; l < q; ++l) {
          const long double* c = &basis[static_cast<size_t>(l) * n];
          long double d = 0;
          for (int i = 0; i < n; ++i) d += c[i] * v[i];
          for (int i = 0; i < n; ++i) v[i] -= d * c[i];
        }
      long double vv = 0;
      for (int i = 0; i < n; ++i) vv += v[i] * v[i];
      const long double rho = std::sqrt(vv / xx);
      if (rho > 1e-15L) nearest = std::fmin(nearest, rho);
    }
  }
  return nearest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int n = in.ConsumeIntegralInRange<int>(1, 8);
  const int p = in.ConsumeIntegralInRange<int>(1, 8);
  const double sx = std::ldexp(1.0, in.ConsumeIntegralInRange<int>(-1000, 1000));
  const double sy = std::ldexp(1.0, in.ConsumeIntegralInRange<int>(-1000, 1000));
  // Per-column magnitudes within a range of 2^60 around sx.
  std::vector<double> x(static_cast<size_t>(n) * p), y(n);
  for (int j = 0; j < p; ++j) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 5);
    const double cs = std::ldexp(sx, in.ConsumeIntegralInRange<int>(-30, 30));
    for (int i = 0; i < n; ++i) {
      double& v = x[static_cast<size_t>(j) * n + i];
      if (kind == 4 && j > 0)
        v = x[static_cast<size_t>(j - 1) * n + i];  // duplicate
      else if (kind == 5 && j > 0)
        v = -2 * x[static_cast<size_t>(j - 1) * n + i];  // dependent
      else
        v = draw(in, cs);
      if (!std::isfinite(v)) v = 0.0;
    }
  }
  for (double& v : y) v = draw(in, sy);
  const double tf = in.ConsumeProbability<double>();
  const double t =
      tf < 0.05 ? 0.0 : std::ldexp(tf, in.ConsumeIntegralInRange<int>(-40, 40)) * (sy / sx);
  if (!std::isfinite(t)) return 0;

  std::vector<double> beta(p, 0.0), fitted(n), residual(n);
  double lambda = 0.0;
  int status = 0;
  FUZZ_CHECK(lasso(x.data(), n, p, t, beta.data(), y.data(), fitted.data(), residual.data(),
                   &lambda, &status) == 0,
             "solver failed: %s", lasso_last_error());
  long double l1 = 0;
  for (double b : beta) {
    FUZZ_CHECK(std::isfinite(b), "coefficient not finite");
    l1 += std::fabs(b);
  }
  FUZZ_CHECK(l1 <= (long double)t * LASSO_ONE_PLUS_EPS * (1 + 1e-12L), "outside the ball");

  // Coefficients of a bound near the bottom of the doubles cannot carry
  // their digits (subnormal): only finiteness and the ball are checked.
  if (t < std::ldexp(1.0, -960)) return 0;

  // Residual and correlations in long double (wider range and precision).
  std::vector<long double> r(n);
  long double yy = 0;
  for (int i = 0; i < n; ++i) {
    long double v = y[i];
    for (int j = 0; j < p; ++j) v -= (long double)x[static_cast<size_t>(j) * n + i] * beta[j];
    r[i] = v;
    yy += (long double)y[i] * y[i];
  }
  long double cmax = 0, bc = 0;
  for (int j = 0; j < p; ++j) {
    long double c = 0;
    for (int i = 0; i < n; ++i) c += (long double)x[static_cast<size_t>(j) * n + i] * r[i];
    cmax = std::fmax(cmax, std::fabs(c));
    bc += beta[j] * c;
  }
  const long double gap = (long double)t * cmax - bc;
  // Allowed: the solver's border band (t within a relative 3.5e-4), columns
  // whose whole budget moves the fit by less than 1e-10 |y| (left out), and
  // the rounding of X^T r in the solver, which t multiplies.
  long double fit = std::sqrt(yy), ynorm = fit, noise = 0;
  std::vector<long double> xn(p);
  for (int j = 0; j < p; ++j) {
    long double q = 0;
    for (int i = 0; i < n; ++i)
      q += (long double)x[static_cast<size_t>(j) * n + i] * x[static_cast<size_t>(j) * n + i];
    xn[j] = std::sqrt(q);
    fit += xn[j] * std::fabs(beta[j]);
  }
  for (int j = 0; j < p; ++j)
    noise = std::fmax(noise, 64.0L * (n + p) * 2.220446049250313e-16L * xn[j] * fit);
  const long double tol = 1e-3L * (long double)t * cmax + 1e-9L * yy + (long double)t * noise;
  const long double dependence = nearest_dependence(x, n, p);
  const bool near = dependence < 1e-6L, illConditioned = dependence < 1e-3L;

  // Whatever the rounding of X^T r, the objective is never above the best
  // single column with a coefficient inside the ball.
  long double obj = 0;
  for (int i = 0; i < n; ++i) obj += r[i] * r[i];
  for (int j = 0; j < p; ++j) {
    if (xn[j] == 0) continue;
    long double xy = 0;
    for (int i = 0; i < n; ++i) xy += (long double)x[static_cast<size_t>(j) * n + i] * y[i];
    long double b = xy / (xn[j] * xn[j]);
    b = std::fmax(-(long double)t, std::fmin((long double)t, b));
    long double oj = 0;
    for (int i = 0; i < n; ++i) {
      const long double e = y[i] - (long double)x[static_cast<size_t>(j) * n + i] * b;
      oj += e * e;
    }
    FUZZ_CHECK(obj <= oj + 1e-9L * yy || near,
               "objective %Lg above %Lg of column %d alone (n %d, p %d, t %g)", obj, oj, j, n, p,
               t);
  }
  (void)ynorm;
  if (!(gap <= tol) && std::getenv("FUZZ_VERBOSE")) {
    for (int j = 0; j < p; ++j) {
      std::fprintf(stderr, "x%d:", j);
      for (int i = 0; i < n; ++i) std::fprintf(stderr, " %.17g", x[static_cast<size_t>(j) * n + i]);
      std::fprintf(stderr, "  beta %.17g\n", beta[j]);
    }
    std::fprintf(stderr, "y:");
    for (int i = 0; i < n; ++i) std::fprintf(stderr, " %.17g", y[i]);
    std::fprintf(stderr, "\nt %.17g\n", t);
  }
  FUZZ_CHECK(gap <= tol || illConditioned, "duality gap %Lg > %Lg (n %d, p %d, t %g, status %d)",
             gap, tol, n, p, t, status);
  return 0;
}
