#include "optimizers/OptimizerLBFGS.h"

#include <lbfgs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/Model.h"
#include "optimizers/BridgeFrame.h"

namespace {

// What the library's callbacks need (its instance pointer), and the last
// correction pair's scale for the restarts.
struct LbfgsRun {
  BridgeFrame* frame;
  Model* model;
  int base = 0;                      // iterations before the current library call
  int iterations = 0;                // completed iterations of the run
  int callIterations = 0;            // iterations of the current library call
  std::vector<double> prevX, prevG;  // [n] the previous iterate and its gradient
  bool havePrevious = false;         // prevX, prevG hold an iterate of this call
  double scale = 0.0;                // s'y / y'y of the last pair with s'y > 0; 0: none
};

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

lbfgsfloatval_t evaluate(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, const int,
                         const lbfgsfloatval_t) {
  LbfgsRun* run = static_cast<LbfgsRun*>(instance);
  // The frame does not throw here (the library is C): after a failure, an
  // interrupt or a value below the lower bound it answers NaN, which ends
  // the line search at once.
  const double f = run->frame->valueAndGradient(x, g);
  if (run->model->getDebugLevel() > 1 && !run->frame->interrupted() && !run->frame->failed() &&
      !run->frame->invalidValueSeen()) {
    char line[160];
    std::snprintf(line, sizeof line, "Compute error and gradient: F = %.10g  |g| = %.6g", f,
                  run->frame->knownGradientNormAt(x));
    std::cout << line << std::endl;
  }
  if (std::isfinite(f) || run->frame->interrupted() || run->frame->failed()) return f;
  // A value that is not finite counts as +infinity: the More-Thuente search
  // then ends, the backtracking search halves its step.
  return std::numeric_limits<double>::infinity();
}

int progress(void* instance, const lbfgsfloatval_t* x, const lbfgsfloatval_t* g,
             const lbfgsfloatval_t fx, const lbfgsfloatval_t, const lbfgsfloatval_t gnorm,
             const lbfgsfloatval_t, int n, int k, int) {
  LbfgsRun* run = static_cast<LbfgsRun*>(instance);
  run->callIterations = k;
  run->iterations = run->base + k;
  // The pair s = x - xPrev, y = g - gPrev gives the scale of a restart step.
  if (run->havePrevious) {
    double sy = 0.0, yy = 0.0;
    for (int i = 0; i < n; ++i) {
      const double s = x[i] - run->prevX[i], y = g[i] - run->prevG[i];
      sy += s * y;
      yy += y * y;
    }
    if (sy > 0 && yy > 0 && std::isfinite(sy / yy)) run->scale = sy / yy;
  }
  std::copy(x, x + n, run->prevX.begin());
  std::copy(g, g + n, run->prevG.begin());
  run->havePrevious = true;
  run->frame->iterationDone(run->iterations, fx, gnorm);
  return (run->frame->interrupted() || run->frame->failed() || run->frame->invalidValueSeen()) ? 1
                                                                                               : 0;
}

// Frees an array of the library.
struct LbfgsArray {
  lbfgsfloatval_t* p = nullptr;
  ~LbfgsArray() { lbfgs_free(p); }
};

// Work vectors of the restart step, allocated with the run.
struct RestartWork {
  std::vector<double> g, trial, gTrial;  // [n] each
};

bool libraryConverged(int status) {
  return status == LBFGS_SUCCESS || status == LBFGS_STOP || status == LBFGS_ALREADY_MINIMIZED;
}

// The run stops without another evaluation.
bool halted(const BridgeFrame& frame) {
  return frame.interrupted() || frame.failed() || frame.invalidValueSeen();
}

// The weak Wolfe conditions of the restart step.
const double WOLFE_DECREASE = 1e-4;
const double WOLFE_CURVATURE = 0.9;

// One steepest-descent step from x (value f, gradient w.g there, w.g not
// zero): first trial step `scale` (the last pair's s'y / y'y, else one that
// a quadratic with the objective's lower bound as its minimum would take,
// at most unit length), then expansion (x2) while the slope stays steep
// and bisection once a trial fails the sufficient decrease (or is not
// finite), at most MAX_LINE_SEARCH evaluations. Returns true when x moved
// to a lower point (the Wolfe point, or else the lowest point the search
// found); x then holds it.
bool steepestDescentStep(BridgeFrame& frame, double* x, double f, RestartWork& w, double scale) {
  const int n = frame.size();
  const double gg = dot(w.g.data(), w.g.data(), n);
  const double gnorm = euclideanNorm(w.g.data(), n);
  const double slope = -gg;  // along d = -g
  double alpha = scale;
  if (!(alpha > 0) || !std::isfinite(alpha)) {
    alpha = 1.0 / gnorm;
    const double bound = frame.lowerBound();
    if (std::isfinite(bound) && f > bound && gg > 0 && std::isfinite(gg))
      alpha = std::min(alpha, 2.0 * (f - bound) / gg);
  }
  if (!(alpha > 0) || !std::isfinite(alpha)) return false;

  double lo = 0.0, hi = std::numeric_limits<double>::infinity();
  for (int k = 0; k < OptimizerLBFGS::MAX_LINE_SEARCH; ++k) {
    for (int i = 0; i < n; ++i) w.trial[i] = x[i] - alpha * w.g[i];
    const double ft = frame.valueAndGradient(w.trial.data(), w.gTrial.data());
    if (halted(frame)) return false;
    if (!(ft <= f + WOLFE_DECREASE * alpha * slope)) {
      hi = alpha;
    } else if (-dot(w.gTrial.data(), w.g.data(), n) < WOLFE_CURVATURE * slope) {
      lo = alpha;
    } else {
      std::copy(w.trial.begin(), w.trial.end(), x);
      return true;
    }
    alpha = std::isinf(hi) ? 2.0 * alpha : 0.5 * (lo + hi);
    if (!(alpha > 0) || alpha == lo || alpha == hi) break;  // the interval cannot shrink
  }
  if (!(frame.hasBest() && frame.bestValue() < f)) return false;
  std::copy(frame.bestPoint(), frame.bestPoint() + n, x);
  return true;
}

// How the run ended, for the closing lines.
struct RunOutcome {
  RunEnd end = RunEnd::Converged;
  std::string detail;
  bool normalEnd = true;  // the library's last iterate is the final point
};

}  // namespace

OptimizerLBFGS::OptimizerLBFGS() : Optimizer(), maxNumIterations(200) {}

namespace {

// The library's run with the restarts after failed line searches; x holds
// the final point on return (the last iterate or the lowest point).
RunOutcome runWithRestarts(BridgeFrame& frame, double* x, int maxNumIterations, LbfgsRun& run,
                           RestartWork& work, int& restarts, double& f) {
  using O = OptimizerLBFGS;
  const int n = frame.size();
  lbfgs_parameter_t param;
  lbfgs_parameter_init(&param);
  param.m = O::MEMORY;
  param.epsilon = O::EPSILON;
  param.past = O::PAST;
  param.delta = O::DELTA;
  param.max_linesearch = O::MAX_LINE_SEARCH;

  const int limit = std::max(1, maxNumIterations);
  RunOutcome out;
  restarts = 0;
  int fruitless = 0;        // restarts in a row without a lower objective
  double bestBefore = 0.0;  // the lowest value when the last restart began
  bool lastSawNotFinite = false;
  for (;;) {
    const int notFiniteBefore = frame.notFiniteCount();
    run.base = run.iterations;
    run.callIterations = 0;
    run.havePrevious = false;
    param.max_iterations = limit - run.iterations;
    lbfgsfloatval_t fx = 0.0;
    const int status = lbfgs(n, x, &fx, evaluate, progress, &run, &param);
    f = fx;
    if (status == LBFGSERR_OUTOFMEMORY || halted(frame)) {
      out.end = RunEnd::Interrupted;  // the caller sorts these out
      out.normalEnd = false;
      return out;
    }
    if (libraryConverged(status) || status == LBFGSERR_MAXIMUMITERATION) {
      out.end = libraryConverged(status) ? RunEnd::Converged : RunEnd::IterationLimit;
      if (!std::isfinite(f) && frame.hasBest()) {
        out.normalEnd = false;  // no finite iterate: end at the lowest point
      }
      break;
    }
    // A failed line search: the library left x at its last iterate; the
    // run goes on from the lowest point evaluated.
    out.normalEnd = false;
    lastSawNotFinite = frame.notFiniteCount() > notFiniteBefore;
    if (!frame.hasBest()) {
      out.end = lastSawNotFinite ? RunEnd::NotFinite : RunEnd::LineSearchStopped;
      break;
    }
    if (restarts > 0) fruitless = frame.bestValue() < bestBefore ? 0 : fruitless + 1;
    // (Every fruitful restart lowers the objective; the cap on restarts
    // only bounds the work when none of them completes an iteration.)
    if (fruitless >= O::MAX_FRUITLESS_RESTARTS || restarts >= limit) {
      out.end = lastSawNotFinite ? RunEnd::NotFinite : RunEnd::LineSearchStopped;
      out.detail = "the line search made no further progress, also after " +
                   std::to_string(restarts) + " restarts from the best point";
      break;
    }
    if (run.iterations >= limit) {
      out.end = RunEnd::IterationLimit;
      break;
    }
    std::copy(frame.bestPoint(), frame.bestPoint() + n, x);
    const double fb = frame.valueAndGradient(x, work.g.data());
    if (halted(frame)) {
      out.end = RunEnd::Interrupted;
      return out;
    }
    const double gnorm = euclideanNorm(work.g.data(), n);
    const double xnorm = euclideanNorm(x, n);
    if (gnorm <= O::EPSILON * std::max(1.0, xnorm)) {
      out.end = RunEnd::Converged;
      break;
    }
    // The restart: memory dropped, one scaled steepest-descent step.
    ++restarts;
    bestBefore = frame.bestValue();
    if (!std::isfinite(fb) || gnorm == 0.0 || !std::isfinite(gnorm))
      continue;  // counts as fruitless
    if (steepestDescentStep(frame, x, fb, work, run.scale)) {
      ++run.iterations;
      frame.iterationDone(run.iterations, frame.bestValue(), frame.knownGradientNormAt(x));
      if (run.iterations >= limit) {
        out.end = RunEnd::IterationLimit;
        break;
      }
    }
    if (halted(frame)) {
      out.end = RunEnd::Interrupted;
      return out;
    }
    // A More-Thuente call that failed before its first iteration hands
    // over to the backtracking Wolfe search.
    if (run.callIterations == 0) param.linesearch = LBFGS_LINESEARCH_BACKTRACKING;
  }
  if (!out.normalEnd) {
    std::copy(frame.bestPoint(), frame.bestPoint() + n, x);
    f = frame.bestValue();
  }
  if (restarts > 0 && out.detail.empty() && out.end != RunEnd::NotFinite)
    out.detail = std::to_string(restarts) + (restarts == 1 ? " restart" : " restarts") +
                 " from the best point after failed line searches";
  return out;
}

}  // namespace

void OptimizerLBFGS::optimizeObjective(Model* model, DataSet* dataSet, WeightObjective& objective) {
  if (!model) return;
  const int n = model->getWeights(-1)->getLength();
  lastRestarts = 0;

  std::unique_ptr<BridgeFrame> frame = openFrame(model, dataSet, objective, "lbfgs", n, false);
  LbfgsArray x;
  LbfgsRun run;
  RestartWork work;
  run.frame = frame.get();
  run.model = model;
  try {
    run.prevX.assign(static_cast<size_t>(n), 0.0);
    run.prevG.assign(static_cast<size_t>(n), 0.0);
    work.g.assign(static_cast<size_t>(n), 0.0);
    work.trial.assign(static_cast<size_t>(n), 0.0);
    work.gTrial.assign(static_cast<size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    failOutOfMemory(nullptr, "lbfgs", n);
  }
  if (n > 0) {
    x.p = lbfgs_malloc(n);
    if (!x.p) failOutOfMemory(nullptr, "lbfgs", n);
    std::copy(frame->start(), frame->start() + n, x.p);
  }

  double f = 0.0;
  RunOutcome outcome;
  if (n > 0) outcome = runWithRestarts(*frame, x.p, maxNumIterations, run, work, lastRestarts, f);
  if (frame->failed() || (n > 0 && outcome.end == RunEnd::Interrupted && !halted(*frame))) {
    // A failed evaluation, or the library out of memory.
    try {
      frame->rethrowFailure();
    } catch (const std::bad_alloc&) {
      failOutOfMemory(frame.get(), "lbfgs", n);
    } catch (...) {
      frame->restoreStart();
      throw;
    }
    failOutOfMemory(frame.get(), "lbfgs", n);
  }
  if (frame->interrupted() || frame->invalidValueSeen()) {
    endInterrupted(*frame, model, run.iterations, 0.0);
    return;
  }

  if (n > 0) frame->setWeights(x.p);
  recordRun(model, f, run.iterations, frame->valueCount(), frame->gradientCount());
  if (n > 0)
    finalGradientNorm(*frame, x.p, "lbfgs");
  else
    lastGradientNorm = 0.0;
  endRun(*frame, model, outcome.end, run.iterations, "iterations", f, lastGradientNorm,
         outcome.detail);
}
