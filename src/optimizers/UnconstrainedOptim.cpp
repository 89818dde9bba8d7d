#include "optimizers/UnconstrainedOptim.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace {

// Below this a leading polynomial coefficient counts as zero.
const double kCoefficientEps = 1e-8;
// Below this two abscissae count as the same point.
const double kAbscissaEps = 1e-8;
// Below this the slope at the start of a line search counts as zero.
const double kZeroSlope = 1e-10;

// Point of [end1, end2] where p(u) = A u^3 + B u^2 + C u (+ const), with
// u = t - origin, is smallest. Cubic rule when |A| >= 1e-8, then quadratic,
// then linear; a coefficient that is not a number falls through to the next
// rule, so the result always lies in the interval.
double minimisePolynomial(double end1, double end2, double origin, double A, double B, double C) {
  const double lo = std::min(end1, end2);
  const double hi = std::max(end1, end2);
  if (std::fabs(A) >= kCoefficientEps) {
    const double D = B * B - 3.0 * A * C;
    if (!(D > 0.0)) return A > 0.0 ? lo : hi;  // monotone
    const double root = std::sqrt(D);
    // Local minimiser (sqrt(D) - B) / (3A), in the form without cancellation.
    const double ur = B > 0.0 ? -C / (B + root) : (root - B) / (3.0 * A);
    auto p = [&](double u) { return ((A * u + B) * u + C) * u; };
    const double r = origin + ur;
    double best = hi;
    double pBest = p(hi - origin);
    if (lo < r && r < hi) {
      const double pr = p(ur);
      if (pr < pBest) {
        best = r;
        pBest = pr;
      }
    }
    if (p(lo - origin) < pBest) best = lo;
    return best;
  }
  if (std::fabs(B) >= kCoefficientEps) {
    const double m = origin - C / (2.0 * B);
    if (B > 0.0) {
      if (!(m > lo)) return lo;
      return m > hi ? hi : m;
    }
    return (lo + hi) / 2.0 > m ? hi : lo;  // concave: the end farther from the top
  }
  return (C >= 0.0 || std::isnan(C)) ? lo : hi;
}

// Minimiser over [end1, end2] of the quadratic through value fa and slope ga
// at a and value fb at b.
double quadraticPoint(double end1, double end2, double a, double fa, double ga, double b,
                      double fb) {
  const double u = b - a;
  const double B = (fb - fa - ga * u) / (u * u);
  return minimisePolynomial(end1, end2, a, 0.0, B, ga);
}

// Minimiser over [end1, end2] of the cubic through value and slope at a and at b.
double cubicPoint(double end1, double end2, double a, double fa, double ga, double b, double fb,
                  double gb) {
  const double u = b - a;
  const double secant = (fb - fa) / u;
  const double A = (ga + gb - 2.0 * secant) / (u * u);
  const double B = (3.0 * secant - 2.0 * ga - gb) / u;
  return minimisePolynomial(end1, end2, a, A, B, ga);
}

}  // namespace

UnconstrainedOptim::UnconstrainedOptim(double lowerBound, double reference, int search)
    : dimension(0),
      f(0.0),
      nbIterations(0),
      nbFunctionEval(0),
      nbGradientEval(0),
      lineSearch(search),
      maxIterations(200),
      fLowerBound(lowerBound),
      fReference(reference),
      gradientCurrent(0) {}

UnconstrainedOptim::UnconstrainedOptim(int n, double lowerBound, double reference, int search)
    : UnconstrainedOptim(lowerBound, reference, search) {
  setDimension(n);
}

UnconstrainedOptim::UnconstrainedOptim(int n, double lowerBound, double reference, int search,
                                       double eps, double ratio, double complement, double rho,
                                       double sigma, double t1, double t2, double t3,
                                       double marginLow, double marginHigh, double exMin,
                                       double exMax, double bracketLow, double bracketHigh)
    : UnconstrainedOptim(lowerBound, reference, search) {
  epsilon = eps;
  goldenRatio = ratio;
  goldenComplement = complement;
  armijoRho = rho;
  wolfeSigma = sigma;
  tau1 = t1;
  tau2 = t2;
  tau3 = t3;
  sectionMarginLow = marginLow;
  sectionMarginHigh = marginHigh;
  extrapMin = exMin;
  extrapMax = exMax;
  bracketMarginLow = bracketLow;
  bracketMarginHigh = bracketHigh;
  setDimension(n);
}

void UnconstrainedOptim::setDimension(int n) {
  if (n == dimension) return;
  // All five are allocated before the old ones go, so a failure leaves the
  // engine as it was.
  auto nx = std::make_unique<double[]>(n);
  auto ng = std::make_unique<double[]>(n);
  auto nxs = std::make_unique<double[]>(n);
  auto nd = std::make_unique<double[]>(n);
  auto ngs = std::make_unique<double[]>(n);
  x = std::move(nx);
  g = std::move(ng);
  xStart = std::move(nxs);
  direction = std::move(nd);
  gStart = std::move(ngs);
  dimension = n;
}

bool UnconstrainedOptim::matrixFits(std::size_t n) {
  if (n == 0) return true;
  if (n > SIZE_MAX / sizeof(double) / n) return false;  // byte count overflows
  const std::size_t bytes = n * n * sizeof(double);
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0 &&
      bytes / static_cast<std::size_t>(pageSize) >= static_cast<std::size_t>(pages))
    return false;
#endif
  return true;
}

double UnconstrainedOptim::dot(const double* a, const double* b) const {
  double s = 0.0;
  for (int i = dimension - 1; i >= 0; --i) s += a[i] * b[i];
  return s;
}

void UnconstrainedOptim::moveTo(double alpha) {
  for (int i = dimension - 1; i >= 0; --i) x[i] = xStart[i] + alpha * direction[i];
}

void UnconstrainedOptim::countLineEvaluation() {
  if (lineEvaluations >= maxLineSearchEvaluations) abortSearch(STOP_LINE_SEARCH_LIMIT);
  ++lineEvaluations;
}

void UnconstrainedOptim::evaluateAt(double alpha) {
  if (!std::isfinite(alpha)) abortSearch(STOP_NOT_FINITE);
  countLineEvaluation();
  moveTo(alpha);
  gradientCurrent = 0;
  F();
  nbFunctionEval++;
  if (std::isfinite(f) && f < lineBestF) {
    lineBestF = f;
    lineBestAlpha = alpha;
  }
}

double UnconstrainedOptim::slopeAt() {
  countLineEvaluation();
  G();
  nbGradientEval++;
  gradientCurrent = 1;
  const double s = dot(g.get(), direction.get());
  if (!std::isfinite(s)) abortSearch(STOP_NOT_FINITE);
  return s;
}

void UnconstrainedOptim::moveToLineBest() {
  if (lineBestAlpha == 0.0) {
    std::copy(xStart.get(), xStart.get() + dimension, x.get());
    std::copy(gStart.get(), gStart.get() + dimension, g.get());
    gradientCurrent = 1;
  } else {
    moveTo(lineBestAlpha);
    gradientCurrent = 0;
  }
  f = lineBestF;
}

int UnconstrainedOptim::resultFigure() const {
  const double miss = std::fabs(f - fReference);
  if (miss < epsilon) return 0;
  const double figure =
      std::floor(((std::log(miss) - std::log(epsilon)) / std::log(10.0) + 1.0) * 0.5);
  if (!(figure < static_cast<double>(INT_MAX))) return INT_MAX;
  return static_cast<int>(figure);
}

bool UnconstrainedOptim::startMethod(double& fPrevious) {
  nbIterations = 0;
  nbFunctionEval = 0;
  nbGradientEval = 0;
  stopReason = STOP_NONE;
  fPrevious = 1e30;
  F();
  nbFunctionEval++;
  G();
  nbGradientEval++;
  gradientCurrent = 1;
  if (!std::isfinite(f) || !std::isfinite(dot(g.get(), g.get()))) {
    stopReason = STOP_NOT_FINITE;
    return false;
  }
  return true;
}

bool UnconstrainedOptim::iterate(int search, double slope, double& fPrevious) {
  std::copy(x.get(), x.get() + dimension, xStart.get());
  std::copy(g.get(), g.get() + dimension, gStart.get());
  const double f0 = f;
  lineEvaluations = 0;
  lineBestAlpha = 0.0;
  lineBestF = f0;
  bool forcedStop = false;
  double alpha = 0.0;
  if (!std::isfinite(slope)) {
    // The direction overflowed: no search along it.
    stopReason = STOP_NOT_FINITE;
    forcedStop = true;
  } else {
    try {
      switch (search) {
        case SEARCH_GOLDEN:
          fPrevious = f;
          goldenSearch(alpha);
          break;
        case SEARCH_BS:
          BSsearch(alpha, slope, fPrevious);
          break;
        case SEARCH_S:
          Ssearch(alpha, slope, fPrevious);
          break;
        case SEARCH_RS:
          RSsearch(alpha, slope, fPrevious);
          break;
        default:
          break;  // no search: x stays at xStart
      }
      // A search that ended on a point without a finite value goes back to
      // its lowest point.
      if (!std::isfinite(f)) moveToLineBest();
    } catch (const LineSearchAbort& abort) {
      // Out of evaluations, no room left to shrink, or values not finite:
      // back to the lowest point seen, and the method stops.
      stopReason = abort.reason;
      forcedStop = true;
      moveToLineBest();
      fPrevious = f0;
    }
  }
  nbIterations++;
  // fPrevious now holds the value at the start of this search.
  const bool tooLittle = fPrevious - f < epsilon;
  bool keepGoing = !forcedStop && !(nbIterations > maxIterations || tooLittle);
  if (!keepGoing && !forcedStop) stopReason = tooLittle ? STOP_CONVERGED : STOP_ITERATION_LIMIT;
  if (!gradientCurrent) {
    G();
    nbGradientEval++;
    gradientCurrent = 1;
  }
  if (!std::isfinite(dot(g.get(), g.get()))) {
    stopReason = STOP_NOT_FINITE;
    keepGoing = false;
  }
  iterationDone();
  return keepGoing;
}

// ---------------------------------------------------------------------------
// Quasi-Newton methods: H (n x n, row i at H[i * n]) approximates the inverse
// Hessian and starts as the identity at every call.

int UnconstrainedOptim::quasiNewton(QuasiNewtonKind kind, int search) {
  const int n = dimension;
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<double> H;       // n x n, row-major
  std::vector<double> gamma;   // n: g - gStart
  std::vector<double> Hgamma;  // n: H gamma
  std::vector<double> delta;   // n: x - xStart
  if (!matrixFits(un)) return RESULT_NO_MEMORY;
  try {
    H.assign(un * un, 0.0);
    gamma.resize(un);
    Hgamma.resize(un);
    delta.resize(un);
  } catch (const std::bad_alloc&) {
    return RESULT_NO_MEMORY;
  } catch (const std::length_error&) {
    return RESULT_NO_MEMORY;
  }
  for (std::size_t i = 0; i < un; ++i) H[i * un + i] = 1.0;

  double fPrevious;
  if (!startMethod(fPrevious)) return resultFigure();
  for (;;) {
    // d = -H g
    for (int i = n - 1; i >= 0; --i) {
      const double* row = &H[static_cast<std::size_t>(i) * un];
      double s = 0.0;
      for (int j = n - 1; j >= 0; --j) s += row[j] * g[j];
      direction[i] = -s;
    }
    const double slope = dot(g.get(), direction.get());
    const bool keepGoing = iterate(search, slope, fPrevious);

    for (int i = n - 1; i >= 0; --i) {
      delta[i] = x[i] - xStart[i];
      gamma[i] = g[i] - gStart[i];
    }
    const double dg = dot(delta.data(), gamma.data());
    if (kind == QN_BFGS && std::fabs(dg) < epsilon) break;
    for (int i = n - 1; i >= 0; --i) {
      const double* row = &H[static_cast<std::size_t>(i) * un];
      double s = 0.0;
      for (int j = n - 1; j >= 0; --j) s += row[j] * gamma[j];
      Hgamma[i] = s;
    }
    const double gHg = dot(gamma.data(), Hgamma.data());
    if (kind == QN_BFGS) {
      const double coef = 1.0 + gHg / dg;
      for (int i = n - 1; i >= 0; --i) {
        double* row = &H[static_cast<std::size_t>(i) * un];
        const double di = delta[i], hi = Hgamma[i];
        for (int j = n - 1; j >= 0; --j)
          row[j] += coef * di * delta[j] / dg - (di * Hgamma[j] + hi * delta[j]) / dg;
      }
    } else {
      if (std::fabs(dg) < epsilon || std::fabs(gHg) < epsilon) break;
      for (int i = n - 1; i >= 0; --i) {
        double* row = &H[static_cast<std::size_t>(i) * un];
        const double di = delta[i], hi = Hgamma[i];
        for (int j = n - 1; j >= 0; --j) row[j] += di * delta[j] / dg - hi * Hgamma[j] / gHg;
      }
    }
    if (!keepGoing) break;
  }
  if (stopReason == STOP_NONE) stopReason = STOP_CONVERGED;
  return resultFigure();
}

// ---------------------------------------------------------------------------
// Conjugate gradients.

int UnconstrainedOptim::conjugateGradient(ConjugateKind kind, int search) {
  const int n = dimension;
  std::fill(direction.get(), direction.get() + n, 0.0);
  double beta = 0.0;
  double fPrevious;
  if (!startMethod(fPrevious)) return resultFigure();
  double gg = dot(g.get(), g.get());
  for (;;) {
    for (int i = n - 1; i >= 0; --i) direction[i] = beta * direction[i] - g[i];
    double slope = dot(g.get(), direction.get());
    if (slope > 0.0) {
      for (int i = n - 1; i >= 0; --i) direction[i] = -g[i];
      slope = -gg;
    }
    const bool keepGoing = iterate(search, slope, fPrevious);

    const double ggNew = dot(g.get(), g.get());
    if (std::fabs(gg) < epsilon) break;
    beta = kind == CG_FR ? ggNew / gg : (ggNew - dot(g.get(), gStart.get())) / gg;
    if (!keepGoing) break;
    gg = ggNew;
  }
  if (stopReason == STOP_NONE) stopReason = STOP_CONVERGED;
  return resultFigure();
}

int UnconstrainedOptim::conjugateGradientWithReset(ConjugateKind kind, int search) {
  const int n = dimension;
  double fPrevious;
  if (!startMethod(fPrevious)) return resultFigure();
  double gg = dot(g.get(), g.get());
  for (int i = n - 1; i >= 0; --i) direction[i] = -g[i];
  int k = 0;  // position in the current cycle of n iterations
  for (;;) {
    k++;
    if (k == n) k = 0;
    const double slope = dot(g.get(), direction.get());
    const bool keepGoing = iterate(search, slope, fPrevious);

    const double ggNew = dot(g.get(), g.get());
    if (std::fabs(gg) < epsilon) break;
    const double beta = kind == CG_FR ? ggNew / gg : (ggNew - dot(g.get(), gStart.get())) / gg;
    if (!keepGoing) break;
    gg = ggNew;
    if (k == 0) {
      for (int i = n - 1; i >= 0; --i) direction[i] = -g[i];
    } else {
      for (int i = n - 1; i >= 0; --i) direction[i] = beta * direction[i] - g[i];
    }
  }
  if (stopReason == STOP_NONE) stopReason = STOP_CONVERGED;
  return resultFigure();
}

// ---------------------------------------------------------------------------
// Interpolation.

double UnconstrainedOptim::chooseCC(double end1, double end2, double x0, double f0, double g0,
                                    double x1, double f1, double x2, double f2) {
  if (std::fabs(x0 - x1) < kAbscissaEps || std::fabs(x1 - x2) < kAbscissaEps)
    return quadraticPoint(end1, end2, x0, f0, g0, x2, f2);
  // p(u) = A u^3 + B u^2 + g0 u + f0 with u = t - x0, through (u1, f1) and (u2, f2).
  const double u1 = x1 - x0;
  const double u2 = x2 - x0;
  const double q1 = (f1 - f0 - g0 * u1) / (u1 * u1);  // A u1 + B
  const double q2 = (f2 - f0 - g0 * u2) / (u2 * u2);  // A u2 + B
  const double A = (q1 - q2) / (u1 - u2);
  const double B = q1 - A * u1;
  return minimisePolynomial(end1, end2, x0, A, B, g0);
}

// ---------------------------------------------------------------------------
// Line searches.

// Golden-section search on [0, 1.05]: the interval shrinks by goldenRatio
// per evaluation, keeping the interior point with the lower value.
void UnconstrainedOptim::goldenSearch(double& alpha) {
  double lo = 0.0, hi = 1.05;
  double p1, f1, p2, f2;
  // p = lo + ratio (hi - lo), and its value.
  auto probe = [&](double& p, double& fp, double ratio) {
    p = lo + ratio * (hi - lo);
    evaluateAt(p);
    fp = f;
  };
  probe(p1, f1, goldenComplement);
  probe(p2, f2, goldenRatio);
  while (std::fabs(f2 - f1) > epsilon) {
    if (f1 > f2) {
      lo = p1;
      p1 = p2;
      f1 = f2;
      probe(p2, f2, goldenRatio);
    } else {
      hi = p2;
      p2 = p1;
      f2 = f1;
      probe(p1, f1, goldenComplement);
    }
  }
  alpha = f2 < f1 ? p2 : p1;
}

bool UnconstrainedOptim::openSearch(double f0, double s0, double& fPrevious, double& mu,
                                    double& alpha) const {
  if (std::fabs(s0) < kZeroSlope) {
    fPrevious = f0;
    return false;
  }
  mu = (fLowerBound - f0) / (s0 * armijoRho);
  alpha = std::min(1.0, -2.0 * std::max(fPrevious - f0, 10.0 * epsilon) / s0);
  return true;
}

void UnconstrainedOptim::RSsearch(double& alpha, double& slope, double& fPrevious) {
  sectionSearch(alpha, slope, fPrevious, true);
}

void UnconstrainedOptim::Ssearch(double& alpha, double& slope, double& fPrevious) {
  sectionSearch(alpha, slope, fPrevious, false);
}

// Ssearch and RSsearch are built on the bracketing and sectioning scheme of
// R. Fletcher, Practical Methods of Optimization, 2nd ed. (Wiley, 1987),
// section 2.6 -- the sufficient-decrease test with rho, the two-sided slope
// test |phi'(a)| <= -sigma phi'(0), the bound mu at which the
// sufficient-decrease line reaches fLowerBound, and trial points chosen by
// interpolation inside margins of the interval -- with a far point c that
// bounds extrapolation (step 4e) and, in RSsearch, a refinement without
// gradients (step 4c). The first step comes from the previous decrease,
// min(1, -2 max(f_prev - f_0, 10 epsilon) / phi'(0)) (openSearch). The step numbers are those of
// the comments below:
//   4a evaluate phi(alpha); stop at fLowerBound
//   4b alpha failed: next trial inside [a, alpha]      sectionAfterFailure
//   4c RSsearch: lower phi further without gradients   refineWithoutGradient
//   4d slope at alpha; stop when |phi'| <= -sigma phi'(0)
//   4e next trial beyond alpha or inside [a, alpha]   nextFromSlope
//
// The comparisons are written so that a value that is not a number counts as
// a failed point and every tolerance test as met: the search then shrinks
// back toward its last good point and ends instead of looping.

bool UnconstrainedOptim::sectionFailed(const SectionState& st, double at, double value) const {
  return !(value <= st.f0 + at * armijoRho * st.s0) || !(value < st.fa);
}

// Step 4b: the trial st.alpha (value f) failed the sufficient-decrease test
// or did not go below f_a. The next trial is choose(lo, hi) on the section
// [a + sectionMarginLow D, alpha - sectionMarginHigh D], D = alpha - a, and
// the failed point becomes the far point. False when |g_a D| <= epsilon:
// the section is too short to matter and the search ends.
template <class Choose>
bool UnconstrainedOptim::sectionAfterFailure(SectionState& st, Choose choose) {
  const double delta = st.alpha - st.a;
  if (!(std::fabs(st.ga * delta) > epsilon)) return false;
  const double next = choose(st.a + sectionMarginLow * delta, st.alpha - sectionMarginHigh * delta);
  requireShrink(next, st.alpha);
  st.c = st.alpha;
  st.fc = f;
  st.alpha = next;
  return true;
}

// Step 4c (RSsearch): st.alpha passed; look for a lower value along the line
// without gradients while the last step still gained clearly, by the cubic
// through (a, f_a, g_a) and the last two points. Ends at the lower of the
// last two points (x, f moved there).
UnconstrainedOptim::Refinement UnconstrainedOptim::refineWithoutGradient(SectionState& st) {
  const double minDecrease = 10.0 * epsilon;
  double prev = st.a, fPrev = st.fa, t = st.alpha, ft = f;
  while (fPrev - ft > std::max(minDecrease, -wolfeSigma * st.s0 * std::fabs(prev - t))) {
    const double e = st.c <= st.mu ? st.c : t;
    st.alpha = chooseCC(st.a + sectionMarginLow * (e - st.a), e - sectionMarginHigh * (e - st.a),
                        st.a, st.fa, st.ga, prev, fPrev, t, ft);
    evaluateAt(st.alpha);
    if (f <= fLowerBound) return Refinement::Finished;
    if (sectionFailed(st, st.alpha, f)) {
      const bool retry = sectionAfterFailure(st, [&](double lo, double hi) {
        return chooseCC(lo, hi, st.a, st.fa, st.ga, t, ft, st.alpha, f);
      });
      return retry ? Refinement::Retry : Refinement::Finished;
    }
    prev = t;
    fPrev = ft;
    t = st.alpha;
    ft = f;
  }
  if (fPrev < ft) {
    st.alpha = prev;
    moveTo(prev);
    f = fPrev;
  }
  return Refinement::Done;
}

// Step 4e: from the slope st.s at st.alpha, the next trial by the cubic
// through value and slope at a and at alpha -- beyond alpha when the
// minimum lies on c's side (extrapolation limited by extrapMin/extrapMax and
// mu, or inside the bracket margins toward a known far point), else inside
// the section [a, alpha], which makes a the far point. alpha becomes a.
void UnconstrainedOptim::nextFromSlope(SectionState& st) {
  const double alpha = st.alpha;
  double next;
  if ((st.c - st.a) * st.s < 0.0) {
    double lo, hi;
    if (st.mu < st.c) {
      lo = std::min(extrapMin * alpha, st.mu);
      hi = std::min(extrapMax * alpha, st.mu);
    } else {
      lo = alpha + bracketMarginLow * (st.c - alpha);
      hi = st.c - bracketMarginHigh * (st.c - alpha);
    }
    next = cubicPoint(lo, hi, st.a, st.fa, st.ga, alpha, f, st.s);
  } else {
    next =
        cubicPoint(st.a + sectionMarginLow * (alpha - st.a),
                   alpha - sectionMarginHigh * (alpha - st.a), st.a, st.fa, st.ga, alpha, f, st.s);
    st.c = st.a;
    st.fc = st.fa;
  }
  st.a = alpha;
  st.fa = f;
  st.ga = st.s;
  st.alpha = next;
}

void UnconstrainedOptim::sectionSearch(double& alpha, double& slope, double& fPrevious,
                                       bool refine) {
  SectionState st;
  st.alpha = alpha;
  st.f0 = f;
  st.s0 = slope;
  if (!openSearch(st.f0, st.s0, fPrevious, st.mu, st.alpha)) {
    alpha = st.alpha;
    return;
  }
  st.fa = st.f0;
  st.ga = st.s0;
  st.c = 1.0 + 2.0 * st.mu;  // above mu: no far point yet
  st.s = st.s0;

  for (;;) {
    evaluateAt(st.alpha);  // 4a
    if (f <= fLowerBound) break;
    if (sectionFailed(st, st.alpha, f)) {  // 4b
      const bool more = sectionAfterFailure(st, [&](double lo, double hi) {
        return (refine && st.c <= st.mu)
                   ? chooseCC(lo, hi, st.a, st.fa, st.ga, st.alpha, f, st.c, st.fc)
                   : quadraticPoint(lo, hi, st.a, st.fa, st.ga, st.alpha, f);
      });
      if (!more) break;
      continue;
    }
    if (refine) {  // 4c
      const Refinement r = refineWithoutGradient(st);
      if (r == Refinement::Finished) break;
      if (r == Refinement::Retry) continue;
    }
    st.s = slopeAt();  // 4d
    if (std::fabs(st.s) <= -wolfeSigma * st.s0) break;
    nextFromSlope(st);  // 4e
  }
  alpha = st.alpha;
  fPrevious = st.f0;
  slope = st.s;
}

// Fletcher's bracketing and sectioning line search (Practical Methods of
// Optimization, 2nd ed., 1987, section 2.6): bracketing extrapolates within
// [2 alpha - prev, min(alpha + tau1 (alpha - prev), mu)] until the slope
// turns or the sufficient-decrease test fails, sectioning interpolates
// within [a + tau2 (b - a), b - tau3 (b - a)]; both stop at a point meeting
// the sufficient-decrease test and |phi'(alpha)| <= -sigma phi'(0).
void UnconstrainedOptim::BSsearch(double& alpha, double& slope, double& fPrevious) {
  const double f0 = f;
  const double s0 = slope;
  double mu = 0.0;
  if (!openSearch(f0, s0, fPrevious, mu, alpha)) return;
  double s = s0;

  // Bracketing from the previous point p.
  double p = 0.0, fp = f0, gp = s0;
  double a = 0.0, fa = f0, ga = s0;   // section end with known slope
  double b = 0.0, fb = f0, gb = 0.0;  // other end; gb valid when bSlope
  bool bSlope = false;
  bool finished = false;
  auto failed = [&](double at, double value, double reference) {
    return !(value <= f0 + at * armijoRho * s0) || !(value < reference);
  };
  for (;;) {
    evaluateAt(alpha);
    if (f <= fLowerBound) {
      finished = true;
      break;
    }
    if (failed(alpha, f, fp)) {
      a = p, fa = fp, ga = gp;
      b = alpha, fb = f, bSlope = false;
      break;
    }
    s = slopeAt();
    if (std::fabs(s) <= -wolfeSigma * s0) {
      finished = true;
      break;
    }
    if (s > 0.0) {
      a = alpha, fa = f, ga = s;
      b = p, fb = fp, gb = gp, bSlope = true;
      break;
    }
    double next;
    if (mu <= 2.0 * alpha - p)
      next = mu;
    else
      next = cubicPoint(2.0 * alpha - p, std::min(alpha + tau1 * (alpha - p), mu), p, fp, gp, alpha,
                        f, s);
    p = alpha, fp = f, gp = s;
    alpha = next;
  }

  // Sectioning between a and b.
  while (!finished) {
    const double lo = a + tau2 * (b - a);
    const double hi = b - tau3 * (b - a);
    alpha = bSlope ? cubicPoint(lo, hi, a, fa, ga, b, fb, gb)
                   : quadraticPoint(lo, hi, a, fa, ga, b, fb);
    requireShrink(alpha, b);
    evaluateAt(alpha);
    if (!((a - alpha) * ga > epsilon)) break;
    if (failed(alpha, f, fa)) {
      b = alpha, fb = f, bSlope = false;
      continue;
    }
    s = slopeAt();
    if (std::fabs(s) <= -wolfeSigma * s0) break;
    if (s * (b - a) >= 0.0) {
      b = a, fb = fa, gb = ga, bSlope = true;
    }
    a = alpha, fa = f, ga = s;
  }
  fPrevious = f0;
  slope = s;
}
