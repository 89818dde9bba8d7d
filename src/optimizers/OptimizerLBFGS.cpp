#include "optimizers/OptimizerLBFGS.h"

#include <lbfgs.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "model/Model.h"
#include "optimizers/BridgeFrame.h"

namespace {

// What the library's callbacks need (its instance pointer).
struct LbfgsRun {
  BridgeFrame* frame;
  Model* model;
  int base;        // iterations of the earlier library calls of this run
  int iterations;  // completed iterations
  double f;        // value at the last iterate
  double gnorm;    // gradient norm there
};

lbfgsfloatval_t evaluate(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, const int,
                         const lbfgsfloatval_t) {
  LbfgsRun* run = static_cast<LbfgsRun*>(instance);
  if (run->model->getDebugLevel() > 1 && !run->frame->interrupted())
    std::cout << "Compute error and gradient..." << std::endl;
  // The frame does not throw here (the library is C): after a failure or
  // an interrupt it answers NaN, which ends the line search at once.
  const double f = run->frame->valueAndGradient(x, g);
  if (std::isfinite(f) || run->frame->interrupted() || run->frame->failed()) return f;
  // A value that is not finite counts as +infinity: the More-Thuente search
  // then ends, the backtracking search halves its step.
  return std::numeric_limits<double>::infinity();
}

int progress(void* instance, const lbfgsfloatval_t*, const lbfgsfloatval_t*,
             const lbfgsfloatval_t fx, const lbfgsfloatval_t, const lbfgsfloatval_t gnorm,
             const lbfgsfloatval_t, int, int k, int) {
  LbfgsRun* run = static_cast<LbfgsRun*>(instance);
  run->iterations = run->base + k;
  run->f = fx;
  run->gnorm = gnorm;
  run->frame->iterationDone(run->iterations, fx, gnorm);
  return (run->frame->interrupted() || run->frame->failed()) ? 1 : 0;
}

// Frees an array of the library.
struct LbfgsArray {
  lbfgsfloatval_t* p = nullptr;
  ~LbfgsArray() { lbfgs_free(p); }
};

}  // namespace

OptimizerLBFGS::OptimizerLBFGS() : Optimizer(), maxNumIterations(200) {}

namespace {

// How the run ended, for the closing lines; detail starts as the general
// line-search text.
RunEnd runEndOf(int status, bool notFinite, std::string& detail) {
  switch (status) {
    case LBFGS_SUCCESS:
    case LBFGS_STOP:
    case LBFGS_ALREADY_MINIMIZED:
      return RunEnd::Converged;
    case LBFGSERR_MAXIMUMITERATION:
      return RunEnd::IterationLimit;
    case LBFGSERR_MAXIMUMLINESEARCH:
      detail = lineSearchLimitDetail(OptimizerLBFGS::MAX_LINE_SEARCH);
      return RunEnd::LineSearchStopped;
    default:
      return notFinite ? RunEnd::NotFinite : RunEnd::LineSearchStopped;
  }
}

// The library's run with its restarts after values that are not finite;
// returns the last status, fx the value it reported.
int runLibrary(BridgeFrame& frame, double* x, int maxNumIterations, LbfgsRun& run, double& fx,
               bool& sawNotFinite) {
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
  int status = LBFGS_SUCCESS;
  // The More-Thuente line search ends at the first value that is not
  // finite (a step into a region where the objective overflows). The run
  // then starts again from its lowest point with the backtracking line
  // search (which halves the step on such a value), as long as that keeps
  // lowering the objective.
  for (int attempt = 0; n > 0; ++attempt) {
    const double lowestBefore = frame.hasBest() ? frame.bestValue() : 0.0;
    const bool hadBest = frame.hasBest();
    const int notFiniteBefore = frame.notFiniteCount();
    run.base = run.iterations;
    param.max_iterations = limit - run.iterations;
    status = lbfgs(n, x, &fx, evaluate, progress, &run, &param);
    const bool notFinite = status < 0 && status != LBFGSERR_MAXIMUMITERATION &&
                           frame.notFiniteCount() > notFiniteBefore && !frame.interrupted() &&
                           !frame.failed() && frame.hasBest();
    sawNotFinite = frame.notFiniteCount() > notFiniteBefore;
    if (!notFinite || attempt >= O::MAX_RESTARTS || run.iterations >= limit) break;
    if (hadBest && attempt > 0 && !(frame.bestValue() < lowestBefore)) break;
    std::copy(frame.bestPoint(), frame.bestPoint() + n, x);
    param.linesearch = LBFGS_LINESEARCH_BACKTRACKING;
  }
  return status;
}

}  // namespace

void OptimizerLBFGS::optimizeObjective(Model* model, DataSet* dataSet, WeightObjective& objective) {
  if (!model) return;
  const int n = model->getWeights(-1)->getLength();

  std::unique_ptr<BridgeFrame> frame = openFrame(model, dataSet, objective, "lbfgs", n, false);
  LbfgsArray x;
  if (n > 0) {
    x.p = lbfgs_malloc(n);
    if (!x.p) failOutOfMemory(nullptr, "lbfgs", n);
    std::copy(frame->start(), frame->start() + n, x.p);
  }

  LbfgsRun run{frame.get(), model, 0, 0, 0.0, 0.0};
  lbfgsfloatval_t fx = 0.0;
  bool sawNotFinite = false;  // the last library call met a value that is not finite
  const int status = runLibrary(*frame, x.p, maxNumIterations, run, fx, sawNotFinite);
  if (status == LBFGSERR_OUTOFMEMORY) failOutOfMemory(frame.get(), "lbfgs", n);
  try {
    frame->rethrowFailure();
  } catch (const std::bad_alloc&) {
    failOutOfMemory(frame.get(), "lbfgs", n);
  } catch (...) {
    frame->restoreStart();
    throw;
  }
  if (frame->interrupted()) {
    endInterrupted(*frame, model, run.iterations, 0.0);
    return;
  }

  // After convergence or at the iteration limit the library leaves x at
  // its last iterate and fx is its value. After a failed line search x is
  // back at the last iterate but fx is the value of the failed trial: the
  // run then ends at the lowest point evaluated, with its value.
  double f = fx;
  const bool normalEnd = status >= 0 || status == LBFGSERR_MAXIMUMITERATION;
  if (n > 0 && (!normalEnd || !std::isfinite(f)) && frame->hasBest()) {
    std::copy(frame->bestPoint(), frame->bestPoint() + n, x.p);
    f = frame->bestValue();
  }
  if (n > 0) frame->setWeights(x.p);
  recordRun(model, f, run.iterations, frame->valueCount(), frame->gradientCount());
  if (n > 0)
    finalGradientNorm(*frame, x.p, "lbfgs");
  else
    lastGradientNorm = 0.0;

  std::string detail = "the line search made no further progress";
  const RunEnd end = runEndOf(status, sawNotFinite || !std::isfinite(fx), detail);
  endRun(*frame, model, end, run.iterations, "iterations", f, lastGradientNorm, detail);
}
