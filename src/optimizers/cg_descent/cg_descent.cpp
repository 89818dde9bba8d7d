// The CG_DESCENT iteration and its line search, after
//   [HZ05] W. W. Hager and H. Zhang, "A new conjugate gradient method with
//          guaranteed descent and an efficient line search", SIAM J. Optim.
//          16 (2005) 170-192;
//   [HZ06] W. W. Hager and H. Zhang, "Algorithm 851: CG_DESCENT, a conjugate
//          gradient method with guaranteed descent", ACM TOMS 32 (2006) 113-137.
// Step labels (I0-I2 initial step, B0-B3 bracket, U0-U3 update, S1-S4
// secant^2, L0-L3 line search) are those of the papers.
//
// Notation: x the iterate, g its gradient, d the search direction,
// phi(a) = f(x + a d), phi'(a) = grad f(x + a d)' d, phi'(0) = g'd < 0.
// A trial step is accepted when it meets the standard Wolfe conditions
//   phi(a) - phi(0) <= delta a phi'(0)  and  phi'(a) >= sigma phi'(0)
// or, in approximate Wolfe mode, the approximate Wolfe conditions [HZ05]
//   sigma phi'(0) <= phi'(a) <= (2 delta - 1) phi'(0)  and  phi(a) <= phi(0) + eps_k.
// While approximate Wolfe mode is off, bracketing works on
// psi(a) = phi(a) - a delta phi'(0) instead of phi.
//
// The run (CgRun::run) in the steps of the outer algorithm:
//   start                f_0, g_0, d_0 = -g_0, tolerance, step I0
//   iterate              one iteration:
//     initialStep          steps I1, I2
//     lineSearchConstants  error estimate eps_k and the Wolfe thresholds
//     lineSearch           L0-L3 (bracket B0-B3, secant2 S1-S4, update U0-U3)
//     moveToAccepted       x, g and the products of the step
//     updateDirection      betabar update with guaranteed descent [HZ05]
#include "optimizers/cg_descent/cg_descent.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// A point on the search line: step a, value f, slope df. f is only
// meaningful when hasF is set.
struct LinePoint {
  double a = 0.0;
  double f = 0.0;
  double df = 0.0;
  bool hasF = false;
};

// One minimisation run: problem, scratch arrays and the constants of the
// current line search.
class CgRun {
 public:
  CgRun(double* x_, int n_, cg_value_fn value_, cg_grad_fn grad_, void* user_, double* work,
        const cg_parameter& parm_)
      : p(parm_),
        n(n_),
        x(x_),
        d(work),
        g(work + n_),
        xtemp(work + 2 * n_),
        gtemp(work + 3 * n_),
        value(value_),
        grad(grad_),
        user(user_) {}

  int run(double grad_tol, double step, int maxit, cg_stats_struct& stats);

 private:
  const cg_parameter& p;
  const int n;
  double* const x;      // [n] current iterate
  double* const d;      // [n] search direction
  double* const g;      // [n] gradient at x
  double* const xtemp;  // [n] trial point x + a d
  double* const gtemp;  // [n] gradient at the trial point
  cg_value_fn value;
  cg_grad_fn grad;
  void* user;  // handed to both callbacks
  int nfunc = 0;
  int ngrad = 0;
  int lineEvals = 0;  // evaluations of the running iteration's line search

  // Thrown when the line search reaches max_line_eval; caught by run.
  struct EvalLimit {};
  void countEval() {
    if (lineEvals >= p.max_line_eval) throw EvalLimit{};
    ++lineEvals;
  }

  // Constants of the current line search.
  double f0 = 0.0;        // phi(0)
  double dphi0 = 0.0;     // phi'(0)
  double fpert = 0.0;     // phi(0) + eps_k
  double wolfeHi = 0.0;   // delta phi'(0)
  double wolfeLo = 0.0;   // sigma phi'(0)
  double awolfeHi = 0.0;  // (2 delta - 1) phi'(0)
  bool awolfe = false;    // approximate Wolfe points accepted
  bool quadOK = false;    // the trial step came from a quadratic fit
  double fquad = 0.0;     // bracket points are accepted only up to this value
  LinePoint accepted;     // the accepted point; xtemp and gtemp belong to it

  void moveTo(double a) {
    for (int i = 0; i < n; ++i) xtemp[i] = x[i] + a * d[i];
  }
  double evalF(double a) {
    countEval();
    moveTo(a);
    ++nfunc;
    return value(user, xtemp);
  }
  double evalDf(double a) {
    countEval();
    moveTo(a);
    ++ngrad;
    grad(user, gtemp, xtemp);
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += gtemp[i] * d[i];
    return s;
  }
  void evalBoth(LinePoint& c) {
    c.df = evalDf(c.a);
    countEval();
    ++nfunc;
    c.f = value(user, xtemp);  // xtemp still holds x + c.a d
    c.hasF = true;
  }

  // Values used by bracketing and secants: phi or psi.
  double adjF(const LinePoint& c) const { return awolfe ? c.f : c.f - c.a * wolfeHi; }
  double adjDf(const LinePoint& c) const { return awolfe ? c.df : c.df - wolfeHi; }
  static bool finite(const LinePoint& c) { return std::isfinite(c.f) && std::isfinite(c.df); }
  // The point may serve as left end: slope negative, value under the guard.
  bool good(const LinePoint& c) const { return finite(c) && adjF(c) <= fpert; }

  bool acceptable(const LinePoint& c) const {
    if (!c.hasF || !finite(c)) return false;
    if (c.df < wolfeLo) return false;
    if (c.f - f0 <= c.a * wolfeHi) return true;
    return awolfe && c.df <= awolfeHi && c.f <= fpert;
  }
  bool accept(const LinePoint& c) {
    if (!acceptable(c)) return false;
    accepted = c;
    return true;
  }

  // Where an evaluated point goes in the bracket [a, b] (steps U1 to U3).
  enum class Side {
    Accepted,  // it meets the acceptance conditions: the search ends there
    Right,     // U1: slope >= 0, the new b
    Left,      // U2: slope < 0 and value under the guard, the new a
    Above      // U3: slope < 0 and value above the guard
  };
  Side settle(LinePoint& c, LinePoint& a, LinePoint& b, bool& found);

  double secant(const LinePoint& a, const LinePoint& b) const;
  int shrink(LinePoint& a, LinePoint& b, LinePoint bad, int limitStatus, bool& found);
  int bracket(double c, LinePoint& a, LinePoint& b, bool& found);
  int update(LinePoint& a, LinePoint& b, double c, bool& found, bool& shrunk);
  int secant2(LinePoint& a, LinePoint& b, bool& found);
  int lineSearch(double c);

  // State of the outer iteration.
  double f = 0.0;              // f(x)
  double gnorm = 0.0;          // |g|_inf
  double gnorm2 = 0.0;         // |g|^2
  double alpha = 0.0;          // previous step, then the trial step
  double Q = 0.0, C = 0.0;     // the average of |f| behind the error estimate
  double fprev = 0.0;          // f at the previous iterate
  double gradTolerance = 0.0;  // grad_tol
  double tol = 0.0;            // tolerance of the StopRule test
  int nrestart = 1;            // restart every nrestart iterations
  int iter = 0;
  int status = CG_MAXIT;

  // Products of the step that the direction update needs.
  struct StepProducts {
    double dnorm2 = 0.0;     // |d|^2
    double ykyk = 0.0;       // |y|^2, y = g+ - g
    double ykgk = 0.0;       // y'g+
    double gnorm2Old = 0.0;  // |g|^2 before the step
  };

  void start(double gradTol, double step, int& maxit);
  bool converged() const;
  void initialStep();
  void lineSearchConstants();
  StepProducts moveToAccepted();
  bool updateDirection(const StepProducts& s);
  bool iterate();
};

// Evaluates c and moves the end of [a, b] it replaces (U1: b, U2: a).
CgRun::Side CgRun::settle(LinePoint& c, LinePoint& a, LinePoint& b, bool& found) {
  evalBoth(c);
  if (accept(c)) {
    found = true;
    return Side::Accepted;
  }
  if (finite(c) && adjDf(c) >= 0.0) {
    b = c;
    return Side::Right;
  }
  if (good(c)) {
    a = c;
    return Side::Left;
  }
  return Side::Above;
}

// Zero of the secant through the slopes at a and b, in the better
// conditioned of two equal forms. NaN when the slopes are equal.
double CgRun::secant(const LinePoint& a, const LinePoint& b) const {
  const double da = adjDf(a), db = adjDf(b);
  if (!(da != db)) return NAN;
  if (-da < db) return a.a - (a.a - b.a) * (da / (da - db));
  return b.a - (a.a - b.a) * (db / (da - db));
}

// Step U3, also run by the bracket: splits [a, bad] at
// (1 - theta) a + theta bad, where a is good and bad lies above the guard
// with a negative slope, until a point with non-negative slope is found:
// then [a, b] is the new bracket.
int CgRun::shrink(LinePoint& a, LinePoint& b, LinePoint bad, int limitStatus, bool& found) {
  for (int ns = 0;; ++ns) {
    if (ns >= p.nexpand) return limitStatus;
    LinePoint c;
    c.a = (1.0 - p.theta) * a.a + p.theta * bad.a;
    if (!(c.a > a.a && c.a < bad.a)) return CG_BRACKET_COLLAPSED;
    const Side side = settle(c, a, b, found);
    if (side == Side::Above)
      bad = c;
    else if (side != Side::Left)
      return 0;
  }
}

// Steps B0-B3: finds [a, b] with phi'(a) < 0, phi(a) <= fpert and
// phi'(b) >= 0, starting from the trial step c and expanding by rho.
int CgRun::bracket(double c, LinePoint& a, LinePoint& b, bool& found) {
  a = LinePoint{0.0, f0, dphi0, true};
  LinePoint cj;
  cj.a = c;
  for (int j = 0;; ++j) {
    cj.hasF = false;
    cj.df = evalDf(cj.a);
    if (quadOK) {
      countEval();
      ++nfunc;
      cj.f = value(user, xtemp);
      cj.hasF = true;
      if (cj.f <= fquad && accept(cj)) {
        found = true;
        return 0;
      }
    }
    if (std::isfinite(cj.df) && adjDf(cj) >= 0.0) {
      b = cj;
      return 0;
    }
    if (!cj.hasF) {
      countEval();
      ++nfunc;
      cj.f = value(user, xtemp);
      cj.hasF = true;
    }
    if (!good(cj)) return shrink(a, b, cj, CG_BRACKET_SHRINK_LIMIT, found);
    a = cj;
    if (j >= p.nexpand) return CG_EXPAND_LIMIT;
    cj.a *= p.rho;
  }
}

// Steps U0-U3: narrows [a, b] with the point c (U0: ignored unless strictly
// inside). shrunk tells whether the U3 loop ran.
int CgRun::update(LinePoint& a, LinePoint& b, double c, bool& found, bool& shrunk) {
  shrunk = false;
  if (!(c > a.a && c < b.a)) return 0;
  LinePoint cp;
  cp.a = c;
  if (settle(cp, a, b, found) != Side::Above) return 0;
  shrunk = true;
  return shrink(a, b, cp, CG_UPDATE_SHRINK_LIMIT, found);
}

// Steps S1-S4 (secant^2): one secant step, followed by a second one from
// the end that moved (skipped after a U3 loop, as the published code does).
int CgRun::secant2(LinePoint& a, LinePoint& b, bool& found) {
  const double c = secant(a, b);
  LinePoint A = a, B = b;
  bool shrunk = false;
  int st = update(A, B, c, found, shrunk);
  if (st == 0 && !found && !shrunk) {
    double cbar = NAN;
    if (B.a == c)
      cbar = secant(b, B);
    else if (A.a == c)
      cbar = secant(a, A);
    if (cbar > A.a && cbar < B.a) st = update(A, B, cbar, found, shrunk);
  }
  a = A;
  b = B;
  return st;
}

// Steps L0-L3: bracket, then secant^2 passes with a bisection (L2) when a
// pass shrinks the bracket by less than gamma. On success `accepted` holds
// the step and xtemp/gtemp its point.
int CgRun::lineSearch(double c) {
  bool found = false;
  LinePoint a, b;
  int st = bracket(c, a, b, found);
  if (st || found) return st;
  for (int pass = 0; pass < p.nsecant; ++pass) {
    const double width = b.a - a.a;
    st = secant2(a, b, found);
    if (st || found) return st;
    if (b.a - a.a > p.gamma * width) {
      const double mid = 0.5 * (a.a + b.a);
      if (!(mid > a.a && mid < b.a)) return CG_BRACKET_COLLAPSED;
      bool shrunk = false;
      st = update(a, b, mid, found, shrunk);
      if (st || found) return st;
    }
    if (!(b.a > a.a)) return CG_BRACKET_COLLAPSED;
  }
  return CG_SECANT_LIMIT;
}

// Outer algorithm, steps 1 to 3: f and g at the start, d_0 = -g_0, the
// stopping tolerance and the first step ([HZ06], step I0). Leaves
// status at CG_MAXIT when the iteration is to run.
void CgRun::start(double gradTol, double step, int& maxit) {
  f = value(user, x);
  ++nfunc;
  grad(user, g, x);
  ++ngrad;

  double xnorm = 0.0;
  for (int i = 0; i < n; ++i) {
    gnorm = std::max(gnorm, std::fabs(g[i]));
    gnorm2 += g[i] * g[i];
    xnorm = std::max(xnorm, std::fabs(x[i]));
    d[i] = -g[i];
  }

  if (!std::isfinite(f) || !std::isfinite(gnorm2)) {
    status = CG_NONFINITE_START;
    maxit = 0;
  }
  gradTolerance = gradTol;
  tol = p.StopRule ? std::max(gradTol, p.StopFac * gnorm) : gradTol;
  if (status == CG_MAXIT && converged()) {
    status = CG_CONVERGED;
    maxit = 0;
  }

  // Step I0: the caller's step or a scale-aware guess.
  if (p.Step && step > 0.0 && std::isfinite(step))
    alpha = step;
  else if (xnorm != 0.0)
    alpha = p.psi0 * xnorm / gnorm;
  else if (f != 0.0)
    alpha = p.psi0 * std::fabs(f) / gnorm2;
  else
    alpha = 1.0;

  const double restartD = std::max(1.0, std::floor(p.restart_fac * n));
  nrestart = restartD >= INT_MAX ? INT_MAX : static_cast<int>(restartD);
  dphi0 = -gnorm2;
  awolfe = p.AWolfe != 0;
  fprev = 2.0 * f;  // makes the first quadratic-step test pass
}

// Stopping test: |g|_inf <= max(grad_tol, StopFac |g_0|_inf) (StopRule), or
// |g|_inf <= grad_tol (1 + |f|).
bool CgRun::converged() const {
  return p.StopRule ? gnorm <= tol : gnorm <= gradTolerance * (1.0 + std::fabs(f));
}

// Initial trial step ([HZ06], steps I1 and I2, as the published code
// does them): the previous step grown by psi2, replaced by the minimiser of
// the quadratic through phi(0), phi'(0) and phi(psi1 * step) when that
// quadratic is strictly convex and phi(psi1 * step) < phi(0).
void CgRun::initialStep() {
  alpha *= p.psi2;
  if (!(alpha > 0.0 && std::isfinite(alpha))) alpha = 1.0;
  quadOK = false;
  if (!p.QuadStep) return;
  const double change = (f != 0.0) ? std::fabs((f - fprev) / f) : 1.0;
  if (!(change > p.QuadCutOff)) return;
  const double t = p.psi1 * alpha;
  const double ft = evalF(t);
  if (!(std::isfinite(ft) && ft < f)) return;
  const double denom = 2.0 * ((ft - f) / t - dphi0);
  const double c = -dphi0 * t / denom;
  if (denom > 0.0 && c > 0.0 && std::isfinite(c)) {
    alpha = c;
    quadOK = true;
    fquad = ft;
  }
}

// Error estimate eps_k = eps C_k (PertRule) with the decaying average
// Q_k = 1 + Qdecay Q_{k-1}, C_k = C_{k-1} + (|f_k| - C_{k-1}) / Q_k
// ([HZ06]), and the thresholds of the Wolfe and approximate Wolfe tests.
void CgRun::lineSearchConstants() {
  Q = 1.0 + p.Qdecay * Q;
  C += (std::fabs(f) - C) / Q;
  f0 = f;
  fpert = f + (p.PertRule ? p.eps * C : p.eps);
  wolfeHi = p.delta * dphi0;
  wolfeLo = p.sigma * dphi0;
  awolfeHi = (2.0 * p.delta - 1.0) * dphi0;
}

// x = x + alpha d and g = g(x) at the accepted point, gathering in the same
// pass the products the direction update needs.
CgRun::StepProducts CgRun::moveToAccepted() {
  StepProducts s;
  double gn = 0.0, gn2 = 0.0;
  for (int i = 0; i < n; ++i) {
    x[i] = xtemp[i];
    s.dnorm2 += d[i] * d[i];
    const double yk = gtemp[i] - g[i];
    s.ykyk += yk * yk;
    s.ykgk += yk * gtemp[i];
    g[i] = gtemp[i];
    gn = std::max(gn, std::fabs(g[i]));
    gn2 += g[i] * g[i];
  }
  s.gnorm2Old = gnorm2;
  fprev = f;
  f = accepted.f;
  gnorm = gn;
  gnorm2 = gn2;
  return s;
}

// The direction update of [HZ05]: d+ = -g+ + betabar d with
//   betabar = max(beta_N, eta_k),
//   beta_N  = (y'g+ - 2 |y|^2 d'g+ / d'y) / d'y,
//   eta_k   = -1 / (|d| min(eta, |g|)),
// which gives g+'d+ <= -(7/8) |g+|^2 whatever the line search ([HZ05],
// Theorem 1.1); d+ = -g+ at every nrestart-th iteration and where the update
// is not defined. The new phi'(0) = -|g+|^2 + betabar phi'(alpha) needs no
// extra product. False when d+ is not a descent direction.
bool CgRun::updateDirection(const StepProducts& s) {
  const double dkyk = accepted.df - dphi0;  // d'y
  double beta = 0.0;
  bool restart = (iter % nrestart == 0) || !(dkyk > 0.0);
  if (!restart) {
    const double betaN = (s.ykgk - 2.0 * s.ykyk * accepted.df / dkyk) / dkyk;
    const double etak = -1.0 / (std::sqrt(s.dnorm2) * std::min(p.eta, std::sqrt(s.gnorm2Old)));
    beta = std::max(betaN, etak);
    restart = !std::isfinite(beta);
  }
  if (restart) {
    for (int i = 0; i < n; ++i) d[i] = -g[i];
    dphi0 = -gnorm2;
    return true;
  }
  for (int i = 0; i < n; ++i) d[i] = -g[i] + beta * d[i];
  dphi0 = -gnorm2 + beta * accepted.df;
  return !(dphi0 > 0.0);
}

// One iteration of the outer algorithm, steps 4.1 to 4.9. False when the
// run ends (status says why).
bool CgRun::iterate() {
  lineEvals = 0;
  initialStep();
  lineSearchConstants();
  int ls;
  try {
    ls = lineSearch(alpha);
  } catch (const EvalLimit&) {
    ls = CG_LINE_EVAL_LIMIT;
  }
  if (ls) {
    status = ls;  // x, f and g stay at the last accepted iterate
    return false;
  }
  ++iter;
  alpha = accepted.a;
  const StepProducts products = moveToAccepted();

  if (p.PrintLevel)
    std::printf("iter: %5d f = %14.6e gnorm = %14.6e AWolfe = %d\n", iter, f, gnorm,
                awolfe ? 1 : 0);
  if (p.iteration_fn) p.iteration_fn(p.iteration_data, iter, f, gnorm2);

  if (-accepted.a * dphi0 <= p.feps * std::fabs(f)) {
    status = CG_FEPS_STOP;
    return false;
  }
  if (converged()) {
    status = CG_CONVERGED;
    return false;
  }
  if (!updateDirection(products)) {
    status = CG_NOT_DESCENT;
    return false;
  }
  // Switch to approximate Wolfe points once f changes little (AWolfeFac).
  if (!awolfe && std::fabs(f - fprev) < p.AWolfeFac * C) awolfe = true;
  if (p.debug && f > fprev + 1e-10 * C) {
    status = CG_FUNCTION_INCREASED;
    return false;
  }
  return true;
}

int CgRun::run(double gradTol, double step, int maxit, cg_stats_struct& stats) {
  start(gradTol, step, maxit);
  while (iter < maxit && iterate()) {}
  stats.fValue = f;
  stats.gnorm = gnorm;
  stats.iter = iter;
  stats.nfunc = nfunc;
  stats.ngrad = ngrad;
  if (p.PrintFinal) {
    std::printf("Termination status: %d (%s)\n", status, cg_status_message(status));
    std::printf("absolute largest component of gradient: %e\n", gnorm);
    std::printf("function value: %e\n", f);
    std::printf("cg iterations: %d function evaluations: %d gradient evaluations: %d\n", iter,
                nfunc, ngrad);
  }
  return status;
}

}  // namespace

int cg_descent_parm(double grad_tol, double* x, int n, cg_value_fn value, cg_grad_fn grad,
                    void* user, double* work, double step, cg_stats_struct* stats, int maxit,
                    const cg_parameter* parm) {
  cg_stats_struct local;
  cg_stats_struct& st = stats ? *stats : local;
  st = cg_stats_struct{0.0, 0.0, 0, 0, 0};
  if (n < 1 || !x || !value || !grad || !work) return CG_INVALID_ARGUMENT;

  cg_parameter p;
  cg_default(&p);
  if (parm) {
    if (cg_check_parm(parm) != CG_PARM_OK) return CG_INVALID_ARGUMENT;
    p = *parm;
  }
  if (maxit < 0) {
    const double m = std::floor(p.maxit_fac * n);
    maxit = m >= INT_MAX ? INT_MAX : static_cast<int>(m);
  }
  CgRun runner(x, n, value, grad, user, work, p);
  return runner.run(grad_tol, step, maxit, st);
}

int cg_descent(double grad_tol, double* x, int n, cg_value_fn value, cg_grad_fn grad, void* user,
               double* work, double step, cg_stats_struct* stats, int maxit) {
  cg_parameter p;
  cg_default(&p);
  cg_read_parm(CG_PARM_FILE, &p);  // a missing or invalid file leaves the defaults
  return cg_descent_parm(grad_tol, x, n, value, grad, user, work, step, stats, maxit, &p);
}
