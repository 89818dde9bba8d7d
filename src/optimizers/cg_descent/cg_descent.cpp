// The CG_DESCENT iteration (Hager and Zhang) and its line search.
//
// Notation: x the iterate, g its gradient, d the search direction,
// phi(a) = f(x + a d), phi'(a) = grad f(x + a d)' d, phi'(0) = g'd < 0.
// A trial step is accepted when it meets the standard Wolfe conditions
//   phi(a) - phi(0) <= delta a phi'(0)  and  phi'(a) >= sigma phi'(0)
// or, in approximate Wolfe mode, the approximate Wolfe conditions
//   sigma phi'(0) <= phi'(a) <= (2 delta - 1) phi'(0)  and  phi(a) <= phi(0) + eps_k.
// While approximate Wolfe mode is off, bracketing works on
// psi(a) = phi(a) - a delta phi'(0) instead of phi.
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
  CgRun(double* x_, int n_, cg_value_fn value_, cg_grad_fn grad_, double* work,
        const cg_parameter& parm_)
      : p(parm_),
        n(n_),
        x(x_),
        d(work),
        g(work + n_),
        xtemp(work + 2 * n_),
        gtemp(work + 3 * n_),
        value(value_),
        grad(grad_) {}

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
    return value(xtemp);
  }
  double evalDf(double a) {
    countEval();
    moveTo(a);
    ++ngrad;
    grad(gtemp, xtemp);
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += gtemp[i] * d[i];
    return s;
  }
  void evalBoth(LinePoint& c) {
    c.df = evalDf(c.a);
    countEval();
    ++nfunc;
    c.f = value(xtemp);  // xtemp still holds x + c.a d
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

  double secant(const LinePoint& a, const LinePoint& b) const;
  int shrink(LinePoint& a, LinePoint& b, LinePoint bad, int limitStatus, bool& found);
  int bracket(double c, LinePoint& a, LinePoint& b, bool& found);
  int update(LinePoint& a, LinePoint& b, double c, bool& found, bool& shrunk);
  int secant2(LinePoint& a, LinePoint& b, bool& found);
  int lineSearch(double c);
};

// Zero of the secant through the slopes at a and b, in the better
// conditioned of two equal forms. NaN when the slopes are equal.
double CgRun::secant(const LinePoint& a, const LinePoint& b) const {
  const double da = adjDf(a), db = adjDf(b);
  if (!(da != db)) return NAN;
  if (-da < db) return a.a - (a.a - b.a) * (da / (da - db));
  return b.a - (a.a - b.a) * (db / (da - db));
}

// Shrinks [a, bad] where a is good and bad lies above the guard with a
// negative slope, until a point with non-negative slope is found: then
// [a, b] is the new bracket.
int CgRun::shrink(LinePoint& a, LinePoint& b, LinePoint bad, int limitStatus, bool& found) {
  for (int ns = 0;; ++ns) {
    if (ns >= p.nexpand) return limitStatus;
    LinePoint c;
    c.a = (1.0 - p.theta) * a.a + p.theta * bad.a;
    if (!(c.a > a.a && c.a < bad.a)) return CG_BRACKET_COLLAPSED;
    evalBoth(c);
    if (accept(c)) {
      found = true;
      return 0;
    }
    if (finite(c) && adjDf(c) >= 0.0) {
      b = c;
      return 0;
    }
    if (good(c))
      a = c;
    else
      bad = c;
  }
}

// Finds [a, b] with phi'(a) < 0, phi(a) <= fpert and phi'(b) >= 0,
// starting from the trial step c and expanding by rho.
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
      cj.f = value(xtemp);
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
      cj.f = value(xtemp);
      cj.hasF = true;
    }
    if (!good(cj)) return shrink(a, b, cj, CG_BRACKET_SHRINK_LIMIT, found);
    a = cj;
    if (j >= p.nexpand) return CG_EXPAND_LIMIT;
    cj.a *= p.rho;
  }
}

// Narrows [a, b] with the point c (ignored unless strictly inside).
// shrunk tells whether the shrink loop ran.
int CgRun::update(LinePoint& a, LinePoint& b, double c, bool& found, bool& shrunk) {
  shrunk = false;
  if (!(c > a.a && c < b.a)) return 0;
  LinePoint cp;
  cp.a = c;
  evalBoth(cp);
  if (accept(cp)) {
    found = true;
    return 0;
  }
  if (finite(cp) && adjDf(cp) >= 0.0) {
    b = cp;
    return 0;
  }
  if (good(cp)) {
    a = cp;
    return 0;
  }
  shrunk = true;
  return shrink(a, b, cp, CG_UPDATE_SHRINK_LIMIT, found);
}

// One secant step, followed by a second one from the end that moved.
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

// Bracket, then double-secant passes with bisection when they shrink too
// little. On success `accepted` holds the step and xtemp/gtemp its point.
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

int CgRun::run(double grad_tol, double step, int maxit, cg_stats_struct& stats) {
  double f = value(x);
  ++nfunc;
  grad(g, x);
  ++ngrad;

  double gnorm = 0.0, gnorm2 = 0.0, xnorm = 0.0;
  for (int i = 0; i < n; ++i) {
    gnorm = std::max(gnorm, std::fabs(g[i]));
    gnorm2 += g[i] * g[i];
    xnorm = std::max(xnorm, std::fabs(x[i]));
    d[i] = -g[i];
  }

  int iter = 0;
  int status = CG_MAXIT;
  if (!std::isfinite(f) || !std::isfinite(gnorm2)) {
    status = CG_NONFINITE_START;
    maxit = 0;
  }
  const double tol = p.StopRule ? std::max(grad_tol, p.StopFac * gnorm) : grad_tol;
  auto converged = [&](double gn, double fv) {
    return p.StopRule ? gn <= tol : gn <= grad_tol * (1.0 + std::fabs(fv));
  };
  if (status == CG_MAXIT && converged(gnorm, f)) {
    status = CG_CONVERGED;
    maxit = 0;
  }

  // Previous step: the caller's or a scale-aware guess.
  double alpha;
  if (p.Step && step > 0.0 && std::isfinite(step))
    alpha = step;
  else if (xnorm != 0.0)
    alpha = p.psi0 * xnorm / gnorm;
  else if (f != 0.0)
    alpha = p.psi0 * std::fabs(f) / gnorm2;
  else
    alpha = 1.0;

  const double restartD = std::max(1.0, std::floor(p.restart_fac * n));
  const int nrestart = restartD >= INT_MAX ? INT_MAX : static_cast<int>(restartD);
  dphi0 = -gnorm2;
  awolfe = p.AWolfe != 0;
  double Q = 0.0, C = 0.0;
  double fprev = 2.0 * f;  // makes the first quadratic-step test pass

  while (iter < maxit) {
    lineEvals = 0;
    // Initial trial step: grown previous step, or the minimiser of the
    // quadratic through phi(0), phi'(0) and phi(psi1 * alpha).
    alpha *= p.psi2;
    if (!(alpha > 0.0 && std::isfinite(alpha))) alpha = 1.0;
    quadOK = false;
    if (p.QuadStep) {
      const double change = (f != 0.0) ? std::fabs((f - fprev) / f) : 1.0;
      if (change > p.QuadCutOff) {
        const double t = p.psi1 * alpha;
        const double ft = evalF(t);
        if (std::isfinite(ft) && ft < f) {
          const double denom = 2.0 * ((ft - f) / t - dphi0);
          const double c = -dphi0 * t / denom;
          if (denom > 0.0 && c > 0.0 && std::isfinite(c)) {
            alpha = c;
            quadOK = true;
            fquad = ft;
          }
        }
      }
    }

    // Error estimate C_k, a decaying average of |f|, and the thresholds.
    Q = 1.0 + p.Qdecay * Q;
    C += (std::fabs(f) - C) / Q;
    f0 = f;
    fpert = f + (p.PertRule ? p.eps * C : p.eps);
    wolfeHi = p.delta * dphi0;
    wolfeLo = p.sigma * dphi0;
    awolfeHi = (2.0 * p.delta - 1.0) * dphi0;

    int ls;
    try {
      ls = lineSearch(alpha);
    } catch (const EvalLimit&) {
      ls = CG_LINE_EVAL_LIMIT;
    }
    if (ls) {
      status = ls;  // x, f and g stay at the last accepted iterate
      break;
    }
    ++iter;
    alpha = accepted.a;

    // Move to the accepted point, gathering the products of the update.
    double dnorm2 = 0.0, ykyk = 0.0, ykgk = 0.0, gn = 0.0, gn2 = 0.0;
    for (int i = 0; i < n; ++i) {
      x[i] = xtemp[i];
      dnorm2 += d[i] * d[i];
      const double yk = gtemp[i] - g[i];
      ykyk += yk * yk;
      ykgk += yk * gtemp[i];
      g[i] = gtemp[i];
      gn = std::max(gn, std::fabs(g[i]));
      gn2 += g[i] * g[i];
    }
    const double gnorm2Old = gnorm2;
    fprev = f;
    f = accepted.f;
    gnorm = gn;
    gnorm2 = gn2;

    if (p.PrintLevel)
      std::printf("iter: %5d f = %14.6e gnorm = %14.6e AWolfe = %d\n", iter, f, gnorm,
                  awolfe ? 1 : 0);
    if (p.iteration_fn) p.iteration_fn(p.iteration_data, iter, f, gnorm2);

    if (-accepted.a * dphi0 <= p.feps * std::fabs(f)) {
      status = CG_FEPS_STOP;
      break;
    }
    if (converged(gnorm, f)) {
      status = CG_CONVERGED;
      break;
    }

    // Direction: periodic restart or the guaranteed-descent update.
    const double dkyk = accepted.df - dphi0;  // d'y
    double beta = 0.0;
    bool restart = (iter % nrestart == 0) || !(dkyk > 0.0);
    if (!restart) {
      const double betaN = (ykgk - 2.0 * ykyk * accepted.df / dkyk) / dkyk;
      const double etak = -1.0 / (std::sqrt(dnorm2) * std::min(p.eta, std::sqrt(gnorm2Old)));
      beta = std::max(betaN, etak);
      restart = !std::isfinite(beta);
    }
    if (restart) {
      for (int i = 0; i < n; ++i) d[i] = -g[i];
      dphi0 = -gnorm2;
    } else {
      for (int i = 0; i < n; ++i) d[i] = -g[i] + beta * d[i];
      dphi0 = -gnorm2 + beta * accepted.df;
      if (dphi0 > 0.0) {
        status = CG_NOT_DESCENT;
        break;
      }
    }

    if (!awolfe && std::fabs(f - fprev) < p.AWolfeFac * C) awolfe = true;
    if (p.debug && f > fprev + 1e-10 * C) {
      status = CG_FUNCTION_INCREASED;
      break;
    }
  }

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
                    double* work, double step, cg_stats_struct* stats, int maxit,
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
  CgRun runner(x, n, value, grad, work, p);
  return runner.run(grad_tol, step, maxit, st);
}

int cg_descent(double grad_tol, double* x, int n, cg_value_fn value, cg_grad_fn grad, double* work,
               double step, cg_stats_struct* stats, int maxit) {
  cg_parameter p;
  cg_default(&p);
  cg_read_parm(CG_PARM_FILE, &p);  // a missing or invalid file leaves the defaults
  return cg_descent_parm(grad_tol, x, n, value, grad, work, step, stats, maxit, &p);
}
