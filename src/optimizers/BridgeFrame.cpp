/*
 * Runs the evaluations of an optimiser engine: the engine's point is copied into the model, the
 * objective is asked for a value, a gradient or both, and the counts, the lowest eligible value
 * and the latest gradient norm are recorded. The start weights are saved at construction, before
 * anything is evaluated. When a run must stop, a throwing frame raises Stopped, while a
 * non-throwing one sets flags that make later evaluations return at once. Norms are remembered
 * with their points, so a closing query can be answered without evaluating again.
 */
#include "optimizers/BridgeFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "model/Model.h"
#include "optimizers/RunControl.h"
#include "optimizers/WeightObjective.h"

namespace {
double progressInterval = 1.0;
}

double euclideanNorm(const double* v, int n) {
  double sumSquares = 0.0;
  for (int i = 0; i < n; ++i) sumSquares += v[i] * v[i];
  return euclideanNorm(v, n, sumSquares);
}

// Entries 3e200 and 4e200 have an infinite plain sum, so the loop runs: after the first, scale is
// 3e200 and ssq is 1; the second gives r = 0.75, ssq = 1.5625 and scale = 4e200, and the result is
// 4e200 * 1.25 = 5e200.
double euclideanNorm(const double* v, int n, double sumSquares) {
  // Below 1e-280 the squares of the entries may be subnormal or 0.
  if (std::isfinite(sumSquares) && sumSquares > 1e-280) return std::sqrt(sumSquares);
  if (std::isnan(sumSquares)) return sumSquares;
  // The running scale is the largest magnitude so far; every ratio is at most 1.
  double scale = 0.0, ssq = 1.0;
  for (int i = 0; i < n; ++i) {
    const double a = std::fabs(v[i]);
    if (std::isnan(a) || std::isinf(a)) return a;
    if (a == 0.0) continue;
    if (scale < a) {
      const double r = scale / a;
      ssq = 1.0 + ssq * r * r;
      scale = a;
    } else {
      const double r = a / scale;
      ssq += r * r;
    }
  }
  return scale * std::sqrt(ssq);
}

std::string lineSearchLimitDetail(int evaluations) {
  return "a line search reached its limit of " + std::to_string(evaluations) + " evaluations";
}

void BridgeFrame::setProgressInterval(double seconds) {
  progressInterval = seconds;
}

BridgeFrame::BridgeFrame(Model* m, DataSet* d, WeightObjective& obj, int level, bool throwing)
    : model(m),
      data(d),
      objective(obj),
      progressLevel(level),
      throwOnStop(throwing),
      bound(obj.lowerBound()) {
  const Vector<double>* w = m->getWeights(-1);
  n = w->getLength();
  startWeights = *w;
  point.create(n);
  // Without a gradient both stay empty, so valueAndGradient and gradient, which copy n values into
  // gradientPoint, need an objective that has one.
  if (objective.hasGradient()) {
    gradientOut.create(n);
    gradientPoint.assign(static_cast<size_t>(n), 0.0);
  }
  best.assign(static_cast<size_t>(n), 0.0);
  started = std::chrono::steady_clock::now();
  // The first timed progress line therefore waits a full interval from the start.
  lastLine = started;
}

void BridgeFrame::push(const double* x) {
  std::copy(x, x + n, point.getValues());
  model->setWeights(&point);
}

bool BridgeFrame::noteValue(const double* x, double f) {
  lastNotFinite = !std::isfinite(f);
  if (lastNotFinite) {
    ++nbNotFinite;
    return false;
  }
  // Only a strictly lower value replaces the best, so among equal values the earliest point is
  // kept.
  if (bestKnown && !(f < bestF)) return false;
  bestKnown = true;
  bestF = f;
  std::copy(x, x + n, best.begin());
  // The stored norm belonged to the previous best point; valueAndGradient sets the flag again when
  // it knows the norm at the new one.
  bestGradientKnown = false;
  return true;
}

void BridgeFrame::afterEvaluation() {
  if (!userStop && runcontrol::interruptRequested()) userStop = true;
  // Callers update the counts and the best point before coming here, so the evaluation that stops
  // the run is still included in both.
  if (halted() && throwOnStop) throw Stopped{};
}

bool BridgeFrame::belowBound(double f) {
  // With a bound of 0, -1e-7 passes as rounding and -1e-5 is refused. NaN compares false here and
  // is left to the not-finite handling.
  if (!(f < bound - BOUND_TOLERANCE)) return false;
  if (!invalidStop) invalidF = f;
  invalidStop = true;
  return true;
}

double BridgeFrame::value(const double* x, bool eligible) {
  // A non-throwing frame that has stopped or failed answers without touching the model or the
  // counts.
  if (!throwOnStop && (halted() || failure)) return std::numeric_limits<double>::quiet_NaN();
  double f;
  try {
    push(x);
    f = objective.value(model, data);
  } catch (...) {
    if (throwOnStop) throw;
    failure = std::current_exception();
    return std::numeric_limits<double>::quiet_NaN();
  }
  ++nbValue;
  // A refused value is counted but skips noteValue, so it cannot become the best. In a throwing
  // frame afterEvaluation leaves by exception; otherwise the engine receives NaN.
  if (belowBound(f)) {
    afterEvaluation();
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (eligible)
    noteValue(x, f);
  else if ((lastNotFinite = !std::isfinite(f)))
    ++nbNotFinite;
  afterEvaluation();
  return f;
}

double BridgeFrame::valueAndGradient(const double* x, double* g) {
  if (!throwOnStop && (halted() || failure)) {
    std::fill(g, g + n, 0.0);
    return std::numeric_limits<double>::quiet_NaN();
  }
  double f;
  try {
    push(x);
    f = objective.valueAndGradient(model, data, gradientOut);
  } catch (...) {
    if (throwOnStop) throw;
    failure = std::current_exception();
    std::fill(g, g + n, 0.0);
    return std::numeric_limits<double>::quiet_NaN();
  }
  // This has to precede noteValue's branch below, which takes gradientPointNorm as the norm at the
  // new best point.
  takeGradient(x, g);
  ++nbValue;
  ++nbGradient;
  if (belowBound(f)) {
    afterEvaluation();
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (noteValue(x, f)) {
    bestGradientKnown = true;
    bestGradientNorm = gradientPointNorm;
  }
  afterEvaluation();
  return f;
}

void BridgeFrame::takeGradient(const double* x, double* g) {
  // A gradient shorter than n is read as far as it goes; the rest is 0.
  const int count = std::max(0, std::min(gradientOut.getLength(), n));
  const double* src = gradientOut.getValues();
  double sumSquares = 0.0;
  for (int i = 0; i < count; ++i) {
    g[i] = src[i];
    sumSquares += src[i] * src[i];
  }
  std::fill(g + count, g + n, 0.0);
  // The point, the flag and the norm change together, because the norm lookups trust the norm
  // whenever x equals gradientPoint.
  std::copy(x, x + n, gradientPoint.begin());
  gradientKnown = true;
  gradientPointNorm = euclideanNorm(g, count, sumSquares);
}

void BridgeFrame::gradient(const double* x, double* g) {
  if (!throwOnStop && (halted() || failure)) {
    std::fill(g, g + n, 0.0);
    return;
  }
  try {
    push(x);
    objective.gradient(model, data, gradientOut);
  } catch (...) {
    if (throwOnStop) throw;
    failure = std::current_exception();
    std::fill(g, g + n, 0.0);
    return;
  }
  takeGradient(x, g);
  ++nbGradient;
  afterEvaluation();
}

void BridgeFrame::rethrowFailure() const {
  if (failure) std::rethrow_exception(failure);
}

void BridgeFrame::setWeights(const double* x) {
  push(x);
}

void BridgeFrame::restoreStart() {
  try {
    model->setWeights(&startWeights);
  } catch (...) {
    // Model::setWeights copies into storage of the same size; nothing more
    // can be done if even that fails.
  }
}

double BridgeFrame::gradientNormAt(const double* x) {
  if (!objective.hasGradient()) return 0.0;
  // The comparison is exact: a point differing in the last bit of one entry is treated as a new
  // one.
  if (gradientKnown && std::equal(x, x + n, gradientPoint.begin())) return gradientPointNorm;
  // The best point keeps its own norm, which stays usable after later gradient evaluations
  // elsewhere have overwritten gradientPoint.
  if (bestGradientKnown && std::equal(x, x + n, best.begin())) return bestGradientNorm;
  // Exceptions from here on reach the caller in both kinds of frame, and are not stored in
  // failure.
  push(x);
  objective.gradient(model, data, gradientOut);
  const int count = std::max(0, std::min(gradientOut.getLength(), n));
  double sumSquares = 0.0;
  for (int i = 0; i < count; ++i) sumSquares += gradientOut[i] * gradientOut[i];
  std::copy(x, x + n, gradientPoint.begin());
  gradientKnown = true;
  gradientPointNorm = euclideanNorm(gradientOut.getValues(), count, sumSquares);
  return gradientPointNorm;
}

double BridgeFrame::knownGradientNormAt(const double* x) const {
  if (gradientKnown && std::equal(x, x + n, gradientPoint.begin())) return gradientPointNorm;
  if (bestGradientKnown && std::equal(x, x + n, best.begin())) return bestGradientNorm;
  return 0.0;
}

double BridgeFrame::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

bool BridgeFrame::lineDue(int count) {
  if (progressLevel == 0) return false;
  // Level 5 prints at counts 5, 10, 15 and so on; a count of 0 would print too.
  if (progressLevel > 0) return count % progressLevel == 0;
  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(now - lastLine).count() < progressInterval) return false;
  // The clock restarts only when a line is due, so frequent calls cannot keep postponing the next
  // line.
  lastLine = now;
  return true;
}

void BridgeFrame::iterationDone(int iteration, double f, double gradientNorm) {
  if (!lineDue(iteration)) return;
  char line[160];
  std::snprintf(line, sizeof line, "Iteration %d: objective %.10g, gradient norm %.6g, %.1f s",
                iteration, f, gradientNorm, elapsedSeconds());
  std::cout << line << std::endl;
}

void BridgeFrame::evaluationDone(int count, double bestValue) {
  if (!lineDue(count)) return;
  char line[160];
  std::snprintf(line, sizeof line, "Evaluation %d: best objective %.10g, %.1f s", count, bestValue,
                elapsedSeconds());
  std::cout << line << std::endl;
}

void BridgeFrame::finalLine(const char* outcome, int count, const char* unit, double f,
                            double gradientNorm) const {
  if (progressLevel == 0) return;
  char line[400];
  std::snprintf(line, sizeof line, "%s after %d %s: objective %.10g, gradient norm %.6g, %.1f s",
                outcome, count, unit, f, gradientNorm, elapsedSeconds());
  std::cout << line << std::endl;
}
