// The active-set homotopy for least squares under an L1 bound.
//
// From beta = 0, variables enter one at a time in order of their correlation
// with the residual. Inside the ball each step is the least-squares step on
// the active set; on the border it is constrained to theta^T beta = t. A step
// that leaves the ball is cut back: from the interior to the border (by
// bisection), on the border to the first coefficient that reaches zero,
// which then leaves the active set. A column that lies in the span of the
// active ones (always so once they span all n dimensions) enters by taking
// the place of an active variable, so the active columns stay independent.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "lasso.h"
#include "lasso_state.h"
#include "vec_ops.h"

namespace {

int sign_of(double v) {
  return v >= 0.0 ? 1 : -1;
}

const double* column(const double* x, int n, int j) {
  return x + (std::size_t)n * j;
}

// Sum of |beta| over the active variables.
double active_norm1(const double* beta, const int* nz, int k) {
  double sum = 0.0;
  for (int i = 0; i < k; ++i) sum += std::fabs(beta[nz[i]]);
  return sum;
}

// fitted = X_A beta_A, residual = y - fitted.
void update_residual(const double* x, int n, const double* beta, const int* nz, int k,
                     const double* y, double* fitted, double* residual) {
  for (int i = 0; i < n; ++i) fitted[i] = 0.0;
  for (int a = 0; a < k; ++a) {
    const double b = beta[nz[a]];
    const double* xa = column(x, n, nz[a]);
    axpy(b, xa, fitted, n);
  }
  for (int i = 0; i < n; ++i) residual[i] = y[i] - fitted[i];
}

// xtr = X^T r; returns the first index with the largest |xtr|.
int correlate(const double* x, int n, int p, const double* residual, double* xtr) {
  int best = 0;
  double w = -1.0;
  for (int j = 0; j < p; ++j) {
    xtr[j] = dot(column(x, n, j), residual, n);
    if (std::fabs(xtr[j]) > w) {
      w = std::fabs(xtr[j]);
      best = j;
    }
  }
  return best;
}

// Solves R_A^T v = theta (forward substitution) for the leading k x k block.
void solve_rt(const double* rm, const int* theta, int k, double* v) {
  for (int i = 0; i < k; ++i) {
    const double* ri = rm + rcol(i);
    double sum = theta[i];
    for (int l = 0; l < i; ++l) sum -= ri[l] * v[l];
    v[i] = sum / ri[i];
  }
}

// Solves R_A z = b in place (back substitution) for the leading k x k block.
void solve_r(const double* rm, int k, double* b) {
  for (int j = k - 1; j >= 0; --j) {
    const double* rj = rm + rcol(j);
    b[j] /= rj[j];
    const double zj = b[j];
    for (int l = 0; l < j; ++l) b[l] -= rj[l] * zj;
  }
}

// Least-squares step on k <= n active columns: step = R_A^-1 (qtr - mu v),
// with mu > 0 enforcing theta^T (beta + step) = t on the border. Returns mu
// when it was applied (the correlation the active columns then share), else
// 0. v = R_A^-T theta is scaled by its largest entry first, so that columns
// of very different magnitudes cannot overflow v^T v.
double square_step(lasso_state& s, int k, bool border, double slack) {
  for (int i = 0; i < k; ++i) s.step[i] = s.qtr[i];
  double applied = 0.0;
  if (border) {
    double* v = s.rinvt_theta;
    solve_rt(s.rmat, s.theta, k, v);
    double vmax = 0.0;
    for (int i = 0; i < k; ++i) vmax = std::fmax(vmax, std::fabs(v[i]));
    if (vmax > 0.0 && std::isfinite(vmax)) {
      for (int i = 0; i < k; ++i) v[i] /= vmax;
      // mu v = mu_s v_s with mu_s = mu vmax.
      const double mu_s = (dot(v, s.qtr, k) - slack / vmax) / dot(v, v, k);
      if (mu_s > 0.0) {
        for (int i = 0; i < k; ++i) s.step[i] -= mu_s * v[i];
        applied = mu_s / vmax;
      }
    }
  }
  solve_r(s.rmat, k, s.step);
  return applied;
}

// The column at position k (just added) lies in the span of the k active
// columns: x_new = X_A alpha. Moving beta_new by theta_new * g and beta_A by
// -alpha * theta_new * g keeps the fit and changes ||beta||_1 at the rate
// 1 - theta_new * sum(sign(beta_a) alpha_a). When that rate is negative the
// move goes on until the first active coefficient reaches zero; that variable
// makes room for the new one. Returns its position, or -1 when the move does
// not shrink the norm (beta unchanged).
int exchange(lasso_state& s, int k, double* beta) {
  double* alpha = s.rinvt_theta;  // scratch: recomputed by the next step
  const double* rn = s.rmat + rcol(k);
  for (int a = 0; a < k; ++a) alpha[a] = rn[a];
  solve_r(s.rmat, k, alpha);
  const int* nz = s.nz_x;
  const double tn = s.theta[k];
  double rate = 1.0;
  for (int a = 0; a < k; ++a) {
    const double b = beta[nz[a]];
    rate += b != 0.0 ? -tn * (b > 0.0 ? alpha[a] : -alpha[a]) : std::fabs(alpha[a]);
  }
  if (!(rate < 0.0)) return -1;
  int m = -1;
  double g = 0.0;
  for (int a = 0; a < k; ++a) {
    const double d = alpha[a] * tn;  // beta_a decreases by d per unit of g
    const double b = beta[nz[a]];
    if (d != 0.0 && b != 0.0 && (b > 0.0) == (d > 0.0)) {
      const double ga = b / d;
      if (m < 0 || ga < g) {
        g = ga;
        m = a;
      }
    }
  }
  if (m < 0) return -1;
  for (int a = 0; a < k; ++a) beta[nz[a]] -= alpha[a] * tn * g;
  beta[nz[m]] = 0.0;
  beta[s.nz_x[k]] = tn * g;
  return m;
}

bool is_active(const int* nz, int k, int j) {
  for (int i = 0; i < k; ++i)
    if (nz[i] == j) return true;
  return false;
}

int lasso_core(const double* x, int n, int p, double t, double* beta, const double* y,
               double* fitted, double* residual, double* lambda, int* status);

// Binary exponent of the largest magnitude of v (0 for all zeros).
int max_exponent(const double* v, std::size_t count) {
  double m = 0.0;
  for (std::size_t i = 0; i < count; ++i) m = std::fmax(m, std::fabs(v[i]));
  return m > 0.0 ? std::ilogb(m) : 0;
}

// Data within 2^-250 .. 2^250 (and y too) keep X^T r, ||x_j||^2, R and the
// coefficients (about |y| / |X|) inside the range of doubles.
const int kSafeExponent = 250;

// Smallest share of ||y|| by which a column's budget must be able to move
// the fit (see usable() in lasso_core).
const double kUseful = 1e-10;

}  // namespace

// Scaling X by 2^-ex and y by 2^-ey (exact: powers of two) turns the problem
// into one with coefficients beta' = 2^(ex - ey) beta and the bound
// t' = 2^(ex - ey) t. Data in the safe range run as they are.
int lasso(const double* x, int n, int p, double t, double* beta, const double* y, double* fitted,
          double* residual, double* lambda, int* status) {
  const std::size_t nx = (std::size_t)n * (std::size_t)p;
  const int ex = max_exponent(x, nx), ey = max_exponent(y, (std::size_t)n);
  if (std::abs(ex) <= kSafeExponent && std::abs(ey) <= kSafeExponent)
    return lasso_core(x, n, p, t, beta, y, fitted, residual, lambda, status);

  double* xs = (double*)std::malloc((nx > 0 ? nx : 1) * sizeof(double));
  double* ys = (double*)std::malloc((n > 0 ? (std::size_t)n : 1) * sizeof(double));
  if (!xs || !ys) {
    std::free(xs);
    std::free(ys);
    *lambda = 0.0;
    *status = LASSO_CONVERGED;
    return errmsg("lasso_alloc", "Cannot allocate dynamic memory");
  }
  for (std::size_t i = 0; i < nx; ++i) xs[i] = std::ldexp(x[i], -ex);
  for (int i = 0; i < n; ++i) ys[i] = std::ldexp(y[i], -ey);
  for (int j = 0; j < p; ++j) beta[j] = std::ldexp(beta[j], ex - ey);
  // A bound beyond the doubles in these units is no bound for coefficients
  // that are doubles: it is kept finite (usable() needs a finite one).
  const double ts = std::fmin(std::ldexp(t, ex - ey), DBL_MAX / 8);
  const int failed = lasso_core(xs, n, p, ts, beta, ys, fitted, residual, lambda, status);
  std::free(xs);
  std::free(ys);
  for (int j = 0; j < p; ++j) beta[j] = std::ldexp(beta[j], ey - ex);
  for (int i = 0; i < n; ++i) {
    fitted[i] = std::ldexp(fitted[i], ey);
    residual[i] = std::ldexp(residual[i], ey);
  }
  *lambda = std::ldexp(*lambda, ex + ey);
  return failed;
}

namespace {

// The homotopy on data whose magnitudes keep every product in range.
int lasso_core(const double* x, int n, int p, double t, double* beta, const double* y,
               double* fitted, double* residual, double* lambda, int* status) {
  *lambda = 0.0;
  *status = LASSO_CONVERGED;
  // The bound 0 admits only beta = 0.
  if (t == 0.0) {
    for (int j = 0; j < p; ++j) beta[j] = 0.0;
    for (int i = 0; i < n; ++i) {
      fitted[i] = 0.0;
      residual[i] = y[i];
    }
    for (int j = 0; j < p; ++j) *lambda = std::fmax(*lambda, std::fabs(dot(column(x, n, j), y, n)));
    return 0;
  }

  if (lasso_alloc(n, p)) return 1;
  lasso_state& s = lasso_ws;
  int* nz = s.nz_x;
  int* theta = s.theta;

  // 1. Active set of the start; more than n start values cannot be
  // factorised, so such a start is replaced by a cold one.
  int k = 0;
  double h = 0.0;
  for (int j = 0; j < p; ++j) {
    if (std::fabs(beta[j]) > LASSO_EPS) {
      nz[k++] = j;
      h += std::fabs(beta[j]);
    } else {
      beta[j] = 0.0;
    }
  }
  if (k > n) {
    for (int a = 0; a < k; ++a) beta[nz[a]] = 0.0;
    k = 0;
    h = 0.0;
  }
  if (t < h) {
    for (int a = 0; a < k; ++a) beta[nz[a]] *= t / h;
    h = t;
  }

  // Rounding noise of X^T r: |fl(x_j^T r) - x_j^T r| stays below
  // noise_factor ||x_j|| (||y|| + sum_a ||x_a|| |beta_a|). A variable enters
  // only when its correlation passes the active ones by more than that.
  const double ynorm = norm2(y, n);
  for (int j = 0; j < p; ++j) s.xnorm[j] = norm2(column(x, n, j), n);
  const double noise_factor = 4.0 * (n + p) * DBL_EPSILON;
  // A column whose whole budget t moves the fit by less than kUseful ||y||
  // changes the objective by less than 2 kUseful ||y||^2, but its
  // coefficient would be the quotient of a cancellation by that small norm:
  // such columns never enter.
  const double useful = kUseful * ynorm;
  auto usable = [&](int j) { return s.xnorm[j] * t > useful; };

  // 2. Residual and correlations of the start; the first usable column
  // with the largest |X^T r|.
  update_residual(x, n, beta, nz, k, y, fitted, residual);
  int jstar = correlate(x, n, p, residual, s.xtr);
  if (!usable(jstar)) {
    jstar = -1;
    for (int j = 0; j < p; ++j)
      if (usable(j) && (jstar < 0 || std::fabs(s.xtr[j]) > std::fabs(s.xtr[jstar]))) jstar = j;
  }
  if (k == 0 && (jstar < 0 || s.xtr[jstar] == 0.0)) {
    // No usable column correlates with y: beta = 0 is the solution.
    for (int j = 0; j < p; ++j) *lambda = std::fmax(*lambda, std::fabs(s.xtr[j]));
    lasso_free();
    return 0;
  }

  // 3-4. Factorise [X_A | y]; an empty start takes the best column.
  if (qr_add(y, 1)) return 1;
  for (int a = 0; a < k; ++a) {
    if (qr_add(column(x, n, nz[a]), 1)) return 1;
    const double b = beta[nz[a]];
    theta[a] = std::fabs(b) < LASSO_EPS ? sign_of(s.xtr[nz[a]]) : sign_of(b);
  }
  if (k == 0) {
    nz[0] = jstar;
    theta[0] = sign_of(s.xtr[jstar]);
    if (qr_add(column(x, n, jstar), 1)) return 1;
    k = 1;
    lasso_trace('a', jstar);
  }
  s.num_nz_x = k;

  const double t_lo = t * LASSO_ONE_MINUS_EPS;
  const double t_hi = t * LASSO_ONE_PLUS_EPS;
  const long max_iter = 20L * ((long)n + p) + 100;
  for (long iter = 0;; ++iter) {
    if (iter == max_iter) {
      *status = LASSO_ITER_LIMIT;
      break;
    }
    // a. qtr = Q_A^T r.
    const int kq = k < n ? k : n;
    for (int i = 0; i < kq; ++i) s.qtr[i] = dot(s.qmat + (std::size_t)n * i, residual, n);

    // b-c. The step on the active set.
    const bool border = h >= t_lo;
    if (border) {
      // Inside the ball the signs are free; a full step that ends in the
      // border band leaves theta at the signs of entry. The border step
      // needs theta^T beta_A = ||beta_A||_1.
      for (int a = 0; a < k; ++a) {
        const double b = beta[nz[a]];
        if (b != 0.0) theta[a] = sign_of(b);
      }
    }
    const double mu = square_step(s, k, border, t - h);

    // d. Take it.
    for (int a = 0; a < k; ++a) {
      s.btmp[a] = beta[nz[a]];
      beta[nz[a]] += s.step[a];
    }
    double snorm = active_norm1(beta, nz, k);

    // e. A step that leaves the ball is cut back. On the border a step also
    // stops where a coefficient would cross zero: past that point the signs
    // no longer match theta and the step is not the constrained optimum. A
    // coefficient at zero that would move against its sign stops it at once.
    double phi = 1.0;
    int m = -1;
    if (border) {
      for (int a = 0; a < k; ++a) {
        const double d = s.step[a];
        if (d == 0.0) continue;
        const double q = s.btmp[a] == 0.0 ? (theta[a] * d < 0.0 ? 0.0 : -1.0) : -s.btmp[a] / d;
        if (q >= 0.0 && q < phi) {
          phi = q;
          m = a;
        }
      }
    }
    const bool event = snorm > t_hi || m >= 0;
    if (event) {
      if (!border) {
        // From the interior: bisect for the fraction that reaches the border.
        double lo = 0.0, hi = 1.0;
        for (int it = 0; it < 200; ++it) {
          double nrm = 0.0;
          for (int a = 0; a < k; ++a) nrm += std::fabs(s.btmp[a] + phi * s.step[a]);
          if (std::fabs(t - nrm) <= t * LASSO_EPS) break;
          if (nrm > t) {
            hi = phi;
            phi = 0.5 * (phi + lo);
          } else {
            lo = phi;
            phi = 0.5 * (phi + hi);
          }
        }
        // A bound far below the step asks for a small fraction: the
        // bisection goes on to it (no stop at a fraction of eps, which left
        // beta at 0 on every pass). Only a coefficient that cancels against
        // its own start counts as at zero.
        for (int a = 0; a < k; ++a) {
          const double b0 = s.btmp[a], d = s.step[a];
          const double b = b0 + phi * d;
          if (std::fabs(b) <= LASSO_EPS * std::fmax(std::fabs(b0), std::fabs(phi * d))) {
            // At zero: it takes the sign it is heading for.
            beta[nz[a]] = 0.0;
            theta[a] = b0 > 0.0 ? -1 : b0 < 0.0 ? 1 : sign_of(d);
          } else {
            beta[nz[a]] = b;
            theta[a] = sign_of(b);
          }
        }
        snorm = active_norm1(beta, nz, k);
      } else if (m < 0) {
        // The step leaves the ball and no coefficient reaches zero: keep the
        // last point, which is inside.
        for (int a = 0; a < k; ++a) beta[nz[a]] = s.btmp[a];
        update_residual(x, n, beta, nz, k, y, fitted, residual);
        *status = LASSO_NO_SHRINK;
        break;
      } else {
        // On the border: stop at the first coefficient that reaches zero; it leaves.
        for (int a = 0; a < k; ++a) beta[nz[a]] = s.btmp[a] + phi * s.step[a];
        const int leaving = nz[m];
        beta[leaving] = 0.0;
        if (qr_del(m)) return 1;
        for (int a = m + 1; a < k; ++a) {
          nz[a - 1] = nz[a];
          theta[a - 1] = theta[a];
        }
        --k;
        s.num_nz_x = k;
        lasso_trace('d', leaving);
        snorm = active_norm1(beta, nz, k);
      }
      lasso_host_command("drawnow;");
    }

    // f. New residual.
    update_residual(x, n, beta, nz, k, y, fitted, residual);

    // g. Converged, or the best column enters.
    if (!event) {
      jstar = correlate(x, n, p, residual, s.xtr);
      const double w = std::fabs(s.xtr[jstar]);
      double fit_scale = ynorm;
      for (int a = 0; a < k; ++a) fit_scale += s.xnorm[nz[a]] * std::fabs(beta[nz[a]]);
      const double noise_unit = noise_factor * fit_scale;
      // The correlation the active columns share: the border multiplier, or
      // what their correlations show beyond their noise (a column of huge
      // norm shows mostly noise).
      double lam = mu;
      for (int a = 0; a < k; ++a)
        lam = std::fmax(lam, std::fabs(s.xtr[nz[a]]) - noise_unit * s.xnorm[nz[a]]);
      // The inactive column that passes it by most in correlation, the
      // first of equals.
      int enter = -1;
      double best = 0.0;
      for (int j = 0; j < p; ++j) {
        const double c = std::fabs(s.xtr[j]);
        if (c > lam + noise_unit * s.xnorm[j] && (enter < 0 || c > best) && usable(j) &&
            !is_active(nz, k, j)) {
          enter = j;
          best = c;
        }
      }
      if (enter < 0) {
        *lambda = w;
        break;
      }
      jstar = enter;
      const double* xj = column(x, n, jstar);
      if (qr_add(xj, 1)) return 1;
      nz[k] = jstar;
      theta[k] = sign_of(s.xtr[jstar]);
      lasso_trace('a', jstar);
      // The new column's R diagonal is its distance from the span of X_A
      // (0 once X_A spans all n dimensions).
      const double dist = k < n ? std::fabs(s.rmat[rcol(k) + k]) : 0.0;
      if (dist > LASSO_ORTH_FLOOR * norm2(xj, n)) {
        ++k;
        s.num_nz_x = k;
      } else {
        const int ex = exchange(s, k, beta);
        if (ex < 0) {
          // Dependent and of no use: take it out again, converged.
          if (qr_del(k)) return 1;
          lasso_trace('d', jstar);
          *lambda = w;
          break;
        }
        const int leaving = nz[ex];
        if (qr_del(ex)) return 1;
        for (int a = ex + 1; a <= k; ++a) {
          nz[a - 1] = nz[a];
          theta[a - 1] = theta[a];
        }
        lasso_trace('d', leaving);
        update_residual(x, n, beta, nz, k, y, fitted, residual);
        snorm = active_norm1(beta, nz, k);
      }
    }

    // h.
    h = snorm;
  }
  lasso_free();
  return 0;
}

}  // namespace
