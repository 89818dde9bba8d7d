// Least squares under an L1 bound by an active-set method.
//
// Method: the compact descent method for a fixed bound of
//   M. R. Osborne, B. Presnell and B. A. Turlach, "A new approach to variable
//   selection in least squares problems", IMA J. Numer. Anal. 20 (2000)
//   389-403 (OPT below),
// carried out, as OPT suggests, on an orthogonal factorisation of the
// augmented design matrix [X_A | y] that is updated as columns enter and
// leave (qr_update.cpp).
//
// From beta = 0, variables enter one at a time in order of their correlation
// with the residual. Inside the ball each step is the least-squares step on
// the active set; on the border it is constrained to theta^T beta = t. A step
// that leaves the ball is cut back: from the interior to the border (by
// bisection), on the border to the first coefficient that reaches zero,
// which then leaves the active set. A column that lies in the span of the
// active ones (always so once they span all n dimensions) enters by taking
// the place of an active variable, so the active columns stay independent.
//
// The steps of one run (class homotopy), in the order they are taken:
//   noise_scales, start_active_set, first_column,
//   factorise_start, then per iteration: project_residual, descent_step,
//   take_step, first_zero_crossing, and when the step leaves the ball
//   cut_to_border or leave_at_zero (both end in drop_column for a leaving
//   variable); otherwise choose_entering and enter_column. What goes beyond
//   OPT (the bisection, the noise bands of the entry test, the exchange of a
//   dependent column, the iteration limit, the scaling in lasso()) is marked
//   "Not in OPT" where it is done.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "lasso.h"
#include "lasso_state.h"
#include "vec_ops.h"

namespace {

int sign_of(double v) {
  return v >= 0.0 ? 1 : -1;
}

const double* column(const double* x, int n, int j) {
  return x + static_cast<std::size_t>(n) * j;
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

// The descent direction of OPT's compact descent method on k <= n active
// columns: step = (X_A^T X_A)^-1 (X_A^T r - mu theta), with mu = 0 inside the
// ball and, on the border, mu > 0 the multiplier that enforces
// theta^T (beta + step) = t. With X_A = Q_A R_A this is
// step = R_A^-1 (Q_A^T r - mu v), v = R_A^-T theta. Returns mu when it was
// applied (the correlation the active columns then share), else 0. v is
// scaled by its largest entry first, so that columns of very different
// magnitudes cannot overflow v^T v.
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

// Not in OPT. The column at position k (just added) lies in the span of the
// k active columns: x_new = X_A alpha. Moving beta_new by theta_new * g and
// beta_A by -alpha * theta_new * g keeps the fit and changes ||beta||_1 at
// the rate 1 - theta_new * sum(sign(beta_a) alpha_a). When that rate is
// negative the move goes on until the first active coefficient reaches zero;
// that variable makes room for the new one. Returns its position, or -1 when
// the move does not shrink the norm (beta unchanged).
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
// the fit (see homotopy::usable).
const double kUseful = 1e-10;

// What an iteration goes on with after one of its steps.
enum class outcome { go_on, done, failed };

// The bound 0 admits only beta = 0; lambda is then max |X^T y|.
void zero_bound(const double* x, int n, int p, double* beta, const double* y, double* fitted,
                double* residual, double* lambda) {
  for (int j = 0; j < p; ++j) beta[j] = 0.0;
  for (int i = 0; i < n; ++i) {
    fitted[i] = 0.0;
    residual[i] = y[i];
  }
  for (int j = 0; j < p; ++j) *lambda = std::fmax(*lambda, std::fabs(dot(column(x, n, j), y, n)));
}

// One run of the method on data whose magnitudes keep every product in
// range. Works in the module's working state s (allocated by the caller).
class homotopy {
 public:
  homotopy(const double* x, int n, int p, double t, double* beta, const double* y, double* fitted,
           double* residual, lasso_state& s)
      : x_(x),
        n_(n),
        p_(p),
        t_(t),
        beta_(beta),
        y_(y),
        fitted_(fitted),
        residual_(residual),
        s_(s),
        nz_(s.nz_x),
        theta_(s.theta),
        t_lo_(t * LASSO_ONE_MINUS_EPS),
        t_hi_(t * LASSO_ONE_PLUS_EPS) {}

  // Returns 0, or 1 after a failure of the factorisation (errmsg).
  int run(double* lambda, int* status);

 private:
  void start_active_set();
  void noise_scales();
  int first_column();
  int factorise_start(int jstar);
  void project_residual();
  double descent_step(bool border);
  double take_step();
  void first_zero_crossing(double* phi, int* m) const;
  double cut_to_border();
  void keep_last_point();
  int leave_at_zero(double phi, int m);
  int drop_column(int m);
  int choose_entering(double mu, double* w) const;
  outcome enter_column(double mu, double* lambda, double* snorm);
  void refresh_residual() { update_residual(x_, n_, beta_, nz_, k_, y_, fitted_, residual_); }
  double norm1() const { return active_norm1(beta_, nz_, k_); }

  // Not in OPT. A column whose whole budget t moves the fit by less than
  // kUseful ||y|| changes the objective by less than 2 kUseful ||y||^2, but
  // its coefficient would be the quotient of a cancellation by that small
  // norm: such columns never enter.
  bool usable(int j) const { return s_.xnorm[j] * t_ > useful_; }

  const double* const x_;  // n x p, column-major
  const int n_, p_;
  const double t_;
  double* const beta_;  // p
  const double* const y_;
  double* const fitted_;    // n: X_A beta_A
  double* const residual_;  // n: y - X_A beta_A
  lasso_state& s_;
  int* const nz_;             // s.nz_x
  int* const theta_;          // s.theta
  const double t_lo_, t_hi_;  // the border band of the ball
  int k_ = 0;                 // active variables
  double h_ = 0.0;            // ||beta_A||_1 before the current step
  double ynorm_ = 0.0;        // ||y||
  double noise_factor_ = 0.0;
  double useful_ = 0.0;  // kUseful ||y||
};

// Step 1: the active set of the start; more than n start values cannot be
// factorised, so such a start is replaced by a cold one. A start outside the
// ball is scaled onto its border (the descent needs a feasible start). A
// column that is not usable never enters, from the start neither: its step
// can be too large for the cut back to the border to reach the ball.
void homotopy::start_active_set() {
  for (int j = 0; j < p_; ++j) {
    if (std::fabs(beta_[j]) > LASSO_EPS && usable(j)) {
      nz_[k_++] = j;
      h_ += std::fabs(beta_[j]);
    } else {
      beta_[j] = 0.0;
    }
  }
  if (k_ > n_) {
    for (int a = 0; a < k_; ++a) beta_[nz_[a]] = 0.0;
    k_ = 0;
    h_ = 0.0;
  }
  if (t_ < h_) {
    for (int a = 0; a < k_; ++a) beta_[nz_[a]] *= t_ / h_;
    h_ = t_;
  }
}

// Not in OPT. Rounding noise of X^T r: |fl(x_j^T r) - x_j^T r| stays below
// noise_factor ||x_j|| (||y|| + sum_a ||x_a|| |beta_a|). A variable enters
// only when its correlation passes the active ones by more than that.
void homotopy::noise_scales() {
  ynorm_ = norm2(y_, n_);
  for (int j = 0; j < p_; ++j) s_.xnorm[j] = norm2(column(x_, n_, j), n_);
  noise_factor_ = 4.0 * (n_ + p_) * DBL_EPSILON;
  useful_ = kUseful * ynorm_;
}

// Step 2: residual and correlations of the start; returns the first usable
// column with the largest |X^T r|, or -1 when no column is usable.
int homotopy::first_column() {
  refresh_residual();
  int jstar = correlate(x_, n_, p_, residual_, s_.xtr);
  if (!usable(jstar)) {
    jstar = -1;
    for (int j = 0; j < p_; ++j)
      if (usable(j) && (jstar < 0 || std::fabs(s_.xtr[j]) > std::fabs(s_.xtr[jstar]))) jstar = j;
  }
  return jstar;
}

// Steps 3-4: factorise [X_A | y] with y first, each active column then
// entering in front of it; an empty start takes column jstar, with the sign
// of its correlation. Returns 0, or 1 after errmsg.
int homotopy::factorise_start(int jstar) {
  if (qr_add(y_, 1)) return 1;
  for (int a = 0; a < k_; ++a) {
    if (qr_add(column(x_, n_, nz_[a]), 1)) return 1;
    const double b = beta_[nz_[a]];
    theta_[a] = std::fabs(b) < LASSO_EPS ? sign_of(s_.xtr[nz_[a]]) : sign_of(b);
  }
  if (k_ == 0) {
    nz_[0] = jstar;
    theta_[0] = sign_of(s_.xtr[jstar]);
    if (qr_add(column(x_, n_, jstar), 1)) return 1;
    k_ = 1;
    lasso_trace('a', jstar);
  }
  s_.num_nz_x = k_;
  return 0;
}

// Step a: qtr = Q_A^T r, the right-hand side of the least-squares step.
void homotopy::project_residual() {
  const int kq = k_ < n_ ? k_ : n_;
  for (int i = 0; i < kq; ++i)
    s_.qtr[i] = dot(s_.qmat + static_cast<std::size_t>(n_) * i, residual_, n_);
}

// Steps b-c: OPT's descent direction on the active set (square_step); on the
// border with theta set to the signs of the coefficients. Inside the ball the
// signs are free; a full step that ends in the border band leaves theta at
// the signs of entry. The border step needs theta^T beta_A = ||beta_A||_1.
// Returns the border multiplier mu (0 when none was applied).
double homotopy::descent_step(bool border) {
  if (border) {
    for (int a = 0; a < k_; ++a) {
      const double b = beta_[nz_[a]];
      if (b != 0.0) theta_[a] = sign_of(b);
    }
  }
  return square_step(s_, k_, border, t_ - h_);
}

// Step d: btmp = beta_A, beta_A += step; returns the new ||beta_A||_1.
double homotopy::take_step() {
  for (int a = 0; a < k_; ++a) {
    s_.btmp[a] = beta_[nz_[a]];
    beta_[nz_[a]] += s_.step[a];
  }
  return norm1();
}

// Step e, on the border: OPT's sign test. The step stops where a coefficient
// would cross zero: past that point the signs no longer match theta and the
// step is not the constrained optimum. A coefficient at zero that would move
// against its sign stops it at once. Sets phi to the smallest such fraction
// of the step and m to its position (the first of equals); leaves them at
// 1 and -1 when no coefficient crosses.
void homotopy::first_zero_crossing(double* phi, int* m) const {
  for (int a = 0; a < k_; ++a) {
    const double d = s_.step[a];
    if (d == 0.0) continue;
    const double q = s_.btmp[a] == 0.0 ? (theta_[a] * d < 0.0 ? 0.0 : -1.0) : -s_.btmp[a] / d;
    if (q >= 0.0 && q < *phi) {
      *phi = q;
      *m = a;
    }
  }
}

// Step e, from the interior. Not in OPT: bisection for the fraction of the
// step that reaches the border, then every coefficient takes its sign there.
// Returns the new ||beta_A||_1.
double homotopy::cut_to_border() {
  double phi = 1.0, lo = 0.0, hi = 1.0;
  for (int it = 0; it < 200; ++it) {
    double nrm = 0.0;
    for (int a = 0; a < k_; ++a) nrm += std::fabs(s_.btmp[a] + phi * s_.step[a]);
    if (std::fabs(t_ - nrm) <= t_ * LASSO_EPS) break;
    if (nrm > t_) {
      hi = phi;
      phi = 0.5 * (phi + lo);
    } else {
      lo = phi;
      phi = 0.5 * (phi + hi);
    }
  }
  // A bound far below the step asks for a small fraction: the bisection goes
  // on to it (no stop at a fraction of eps, which left beta at 0 on every
  // pass). Only a coefficient that cancels against its own start counts as
  // at zero.
  for (int a = 0; a < k_; ++a) {
    const double b0 = s_.btmp[a], d = s_.step[a];
    const double b = b0 + phi * d;
    if (std::fabs(b) <= LASSO_EPS * std::fmax(std::fabs(b0), std::fabs(phi * d))) {
      // At zero: it takes the sign it is heading for.
      beta_[nz_[a]] = 0.0;
      theta_[a] = b0 > 0.0 ? -1 : b0 < 0.0 ? 1 : sign_of(d);
    } else {
      beta_[nz_[a]] = b;
      theta_[a] = sign_of(b);
    }
  }
  return norm1();
}

// Step e, on the border, when the step leaves the ball and no coefficient
// reaches zero: keep the last point, which is inside.
void homotopy::keep_last_point() {
  for (int a = 0; a < k_; ++a) beta_[nz_[a]] = s_.btmp[a];
  refresh_residual();
}

// Step e, on the border: the fraction phi of the step up to the first
// coefficient that reaches zero (at position m); that variable leaves.
// Returns 0, or 1 after errmsg.
int homotopy::leave_at_zero(double phi, int m) {
  for (int a = 0; a < k_; ++a) beta_[nz_[a]] = s_.btmp[a] + phi * s_.step[a];
  return drop_column(m);
}

// Drops active variable m: its coefficient becomes exactly 0, its column
// leaves the factorisation (qr_del) and the later entries of nz_x and theta
// move up. Returns 0, or 1 after errmsg.
int homotopy::drop_column(int m) {
  const int leaving = nz_[m];
  beta_[leaving] = 0.0;
  if (qr_del(m)) return 1;
  for (int a = m + 1; a < k_; ++a) {
    nz_[a - 1] = nz_[a];
    theta_[a - 1] = theta_[a];
  }
  --k_;
  s_.num_nz_x = k_;
  lasso_trace('d', leaving);
  return 0;
}

// Step g, OPT's optimality test: beta is optimal when no inactive column
// correlates with the residual more than the active ones do. Computes
// X^T r and w = max |X^T r|. Not in OPT: the correlations are compared beyond
// their rounding noise (noise_scales). Returns the inactive usable column
// that passes the active ones by most (the first of equals), or -1.
int homotopy::choose_entering(double mu, double* w) const {
  const int jstar = correlate(x_, n_, p_, residual_, s_.xtr);
  *w = std::fabs(s_.xtr[jstar]);
  double fit_scale = ynorm_;
  for (int a = 0; a < k_; ++a) fit_scale += s_.xnorm[nz_[a]] * std::fabs(beta_[nz_[a]]);
  const double noise_unit = noise_factor_ * fit_scale;
  // The correlation the active columns share: the border multiplier, or
  // what their correlations show beyond their noise (a column of huge norm
  // shows mostly noise).
  double lam = mu;
  for (int a = 0; a < k_; ++a)
    lam = std::fmax(lam, std::fabs(s_.xtr[nz_[a]]) - noise_unit * s_.xnorm[nz_[a]]);
  int enter = -1;
  double best = 0.0;
  for (int j = 0; j < p_; ++j) {
    const double c = std::fabs(s_.xtr[j]);
    if (c > lam + noise_unit * s_.xnorm[j] && (enter < 0 || c > best) && usable(j) &&
        !is_active(nz_, k_, j)) {
      enter = j;
      best = c;
    }
  }
  return enter;
}

// Step g: converged (lambda = max |X^T r|), or the chosen column enters with
// the sign of its correlation (qr_add). A column that depends on the active
// ones takes the place of one of them (exchange, not in OPT) or, when that
// does not shrink the norm, leaves again and the run has converged.
outcome homotopy::enter_column(double mu, double* lambda, double* snorm) {
  double w = 0.0;
  const int j = choose_entering(mu, &w);
  if (j < 0) {
    *lambda = w;
    return outcome::done;
  }
  const double* xj = column(x_, n_, j);
  if (qr_add(xj, 1)) return outcome::failed;
  nz_[k_] = j;
  theta_[k_] = sign_of(s_.xtr[j]);
  lasso_trace('a', j);
  // The new column's R diagonal is its distance from the span of X_A
  // (0 once X_A spans all n dimensions).
  const double dist = k_ < n_ ? std::fabs(s_.rmat[rcol(k_) + k_]) : 0.0;
  ++k_;
  s_.num_nz_x = k_;
  if (dist > LASSO_ORTH_FLOOR * norm2(xj, n_)) return outcome::go_on;

  const int ex = exchange(s_, k_ - 1, beta_);
  if (ex < 0) {
    // Dependent and of no use: take it out again, converged.
    if (drop_column(k_ - 1)) return outcome::failed;
    *lambda = w;
    return outcome::done;
  }
  if (drop_column(ex)) return outcome::failed;
  refresh_residual();
  *snorm = norm1();
  return outcome::go_on;
}

int homotopy::run(double* lambda, int* status) {
  noise_scales();
  start_active_set();
  const int jstar = first_column();
  if (k_ == 0 && (jstar < 0 || s_.xtr[jstar] == 0.0)) {
    // No usable column correlates with y: beta = 0 is the solution.
    for (int j = 0; j < p_; ++j) *lambda = std::fmax(*lambda, std::fabs(s_.xtr[j]));
    return 0;
  }
  if (factorise_start(jstar)) return 1;

  // Not in OPT: a safety limit on the iterations.
  const long max_iter = 20L * (static_cast<long>(n_) + p_) + 100;
  for (long iter = 0; iter < max_iter; ++iter) {
    project_residual();
    const bool border = h_ >= t_lo_;
    const double mu = descent_step(border);
    double snorm = take_step();

    double phi = 1.0;
    int m = -1;
    if (border) first_zero_crossing(&phi, &m);
    const bool event = snorm > t_hi_ || m >= 0;
    if (event) {
      if (!border) {
        snorm = cut_to_border();
      } else if (m < 0) {
        keep_last_point();
        *status = LASSO_NO_SHRINK;
        return 0;
      } else {
        if (leave_at_zero(phi, m)) return 1;
        snorm = norm1();
      }
      lasso_host_command("drawnow;");
    }

    // f. New residual.
    refresh_residual();
    if (!event) {
      const outcome next = enter_column(mu, lambda, &snorm);
      if (next != outcome::go_on) return next == outcome::failed ? 1 : 0;
    }
    // h.
    h_ = snorm;
  }
  *status = LASSO_ITER_LIMIT;
  return 0;
}

// Releases the working state when the run that allocated it ends, however
// it ends (also when a host hook throws through the solver).
struct state_owner {
  ~state_owner() { lasso_free(); }
};

int lasso_core(const double* x, int n, int p, double t, double* beta, const double* y,
               double* fitted, double* residual, double* lambda, int* status) {
  *lambda = 0.0;
  *status = LASSO_CONVERGED;
  if (t == 0.0) {
    zero_bound(x, n, p, beta, y, fitted, residual, lambda);
    return 0;
  }
  if (lasso_alloc(n, p)) return 1;
  state_owner owner;
  homotopy run(x, n, p, t, beta, y, fitted, residual, lasso_ws);
  return run.run(lambda, status);
}

// 2^e v, rounded toward zero where it falls among the subnormals (the only
// place where a power of two rounds): never larger in magnitude than the
// exact value, so that coefficients and the bound taken back from other
// units cannot grow past the ball by their rounding.
double ldexp_toward_zero(double v, int e) {
  const double r = std::ldexp(v, e);
  if (r != 0.0 && std::fabs(std::ldexp(r, -e)) > std::fabs(v)) return std::nextafter(r, 0.0);
  return r;
}

// Not in OPT. The answer satisfies ||beta||_1 <= t (1 + eps). Coefficients
// among the subnormals carry too few digits for the border band (a bound of
// a few hundred units of the last place): where their rounding leaves beta
// outside, it is scaled onto the border with every coefficient rounded
// toward zero, and fitted and residual are recomputed. Sums in long double
// (wider range and precision). Returns 0, or 1 after errmsg when beta still
// lies outside.
int keep_in_ball(const double* x, int n, int p, double t, double* beta, const double* y,
                 double* fitted, double* residual) {
  long double l1 = 0.0L;
  for (int j = 0; j < p; ++j) l1 += std::fabs(beta[j]);
  const long double bound = static_cast<long double>(t) * LASSO_ONE_PLUS_EPS;
  if (!(t >= 0.0) || l1 <= bound) return 0;  // a negative bound is the caller's to refuse
  // Beyond what rounding can explain (the band twice over, a unit of the
  // last subnormal place per coefficient) beta is no answer.
  const long double rounding = 2 * bound - t + p * static_cast<long double>(DBL_TRUE_MIN);
  if (!(l1 <= rounding)) return errmsg("lasso", "Solution outside the L1 bound");
  const long double f = static_cast<long double>(t) / l1;
  for (int j = 0; j < p; ++j) {
    const long double exact = beta[j] * f;
    double b = static_cast<double>(exact);
    if (std::fabs(static_cast<long double>(b)) > std::fabs(exact)) b = std::nextafter(b, 0.0);
    beta[j] = b;
  }
  for (int i = 0; i < n; ++i) {
    long double v = 0.0L;
    for (int j = 0; j < p; ++j)
      if (beta[j] != 0.0) v += static_cast<long double>(column(x, n, j)[i]) * beta[j];
    fitted[i] = static_cast<double>(v);
    residual[i] = static_cast<double>(y[i] - v);
  }
  l1 = 0.0L;
  for (int j = 0; j < p; ++j) l1 += std::fabs(beta[j]);
  if (l1 <= bound) return 0;
  return errmsg("lasso", "Solution outside the L1 bound");
}

}  // namespace

// Not in OPT. Scaling X by 2^-ex and y by 2^-ey (exact: powers of two) turns
// the problem into one with coefficients beta' = 2^(ex - ey) beta and the
// bound t' = 2^(ex - ey) t. Data in the safe range run as they are.
int lasso(const double* x, int n, int p, double t, double* beta, const double* y, double* fitted,
          double* residual, double* lambda, int* status) {
  const std::size_t nx = static_cast<std::size_t>(n) * static_cast<std::size_t>(p);
  const int ex = max_exponent(x, nx), ey = max_exponent(y, static_cast<std::size_t>(n));
  if (std::abs(ex) <= kSafeExponent && std::abs(ey) <= kSafeExponent) {
    if (lasso_core(x, n, p, t, beta, y, fitted, residual, lambda, status)) return 1;
    return keep_in_ball(x, n, p, t, beta, y, fitted, residual);
  }

  const std::unique_ptr<double[]> xs(new (std::nothrow) double[nx > 0 ? nx : 1]);
  const std::unique_ptr<double[]> ys(
      new (std::nothrow) double[n > 0 ? static_cast<std::size_t>(n) : 1]);
  if (!xs || !ys) {
    *lambda = 0.0;
    *status = LASSO_CONVERGED;
    return errmsg("lasso_alloc", "Cannot allocate dynamic memory");
  }
  for (std::size_t i = 0; i < nx; ++i) xs[i] = std::ldexp(x[i], -ex);
  for (int i = 0; i < n; ++i) ys[i] = std::ldexp(y[i], -ey);
  // A start too large for these units (beyond the doubles) is replaced by a
  // cold one: scaled onto the border it would turn into NaN.
  bool start_finite = true;
  for (int j = 0; j < p; ++j) {
    beta[j] = std::ldexp(beta[j], ex - ey);
    start_finite = start_finite && std::isfinite(beta[j]);
  }
  if (!start_finite)
    for (int j = 0; j < p; ++j) beta[j] = 0.0;
  // A bound beyond the doubles in these units is no bound for coefficients
  // that are doubles: it is kept finite (usable() needs a finite one).
  const double ts = std::fmin(ldexp_toward_zero(t, ex - ey), DBL_MAX / 8);
  const int failed =
      lasso_core(xs.get(), n, p, ts, beta, ys.get(), fitted, residual, lambda, status);
  for (int j = 0; j < p; ++j) beta[j] = ldexp_toward_zero(beta[j], ey - ex);
  for (int i = 0; i < n; ++i) {
    fitted[i] = std::ldexp(fitted[i], ey);
    residual[i] = std::ldexp(residual[i], ey);
  }
  *lambda = std::ldexp(*lambda, ex + ey);
  if (failed) return 1;
  return keep_in_ball(x, n, p, t, beta, y, fitted, residual);
}
