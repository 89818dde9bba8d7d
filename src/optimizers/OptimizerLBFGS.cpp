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

OptimizerLBFGS::~OptimizerLBFGS() {}

void OptimizerLBFGS::setMaxNumIterations(int maxIterations) {
  maxNumIterations = maxIterations;
}

int OptimizerLBFGS::getMaxNumIterations() {
  return maxNumIterations;
}

void OptimizerLBFGS::optimizeObjective(Model* model, DataSet* dataSet, WeightObjective& objective) {
  if (!model) return;
  const int n = model->getWeights(-1)->getLength();

  std::unique_ptr<BridgeFrame> frame;
  LbfgsArray x;
  try {
    frame.reset(new BridgeFrame(model, dataSet, objective, progressLevel, false));
  } catch (const std::bad_alloc&) {
    failOutOfMemory(nullptr, "lbfgs", n);
  }
  if (n > 0) {
    x.p = lbfgs_malloc(n);
    if (!x.p) failOutOfMemory(nullptr, "lbfgs", n);
    std::copy(frame->start(), frame->start() + n, x.p);
  }

  lbfgs_parameter_t param;
  lbfgs_parameter_init(&param);
  param.m = MEMORY;
  param.epsilon = EPSILON;
  param.past = PAST;
  param.delta = DELTA;
  param.max_linesearch = MAX_LINE_SEARCH;

  const int limit = std::max(1, maxNumIterations);
  LbfgsRun run{frame.get(), model, 0, 0, 0.0, 0.0};
  lbfgsfloatval_t fx = 0.0;
  int status = LBFGS_SUCCESS;
  bool sawNotFinite = false;  // the last library call met a value that is not finite
  // The More-Thuente line search ends at the first value that is not
  // finite (a step into a region where the objective overflows). The run
  // then starts again from its lowest point with the backtracking line
  // search (which halves the step on such a value), as long as that keeps
  // lowering the objective.
  for (int attempt = 0; n > 0; ++attempt) {
    const double lowestBefore = frame->hasBest() ? frame->bestValue() : 0.0;
    const bool hadBest = frame->hasBest();
    const int notFiniteBefore = frame->notFiniteCount();
    run.base = run.iterations;
    param.max_iterations = limit - run.iterations;
    status = lbfgs(n, x.p, &fx, evaluate, progress, &run, &param);
    const bool notFinite = status < 0 && status != LBFGSERR_MAXIMUMITERATION &&
                           frame->notFiniteCount() > notFiniteBefore && !frame->interrupted() &&
                           !frame->failed() && frame->hasBest();
    sawNotFinite = frame->notFiniteCount() > notFiniteBefore;
    if (!notFinite || attempt >= MAX_RESTARTS || run.iterations >= limit) break;
    if (hadBest && attempt > 0 && !(frame->bestValue() < lowestBefore)) break;
    std::copy(frame->bestPoint(), frame->bestPoint() + n, x.p);
    param.linesearch = LBFGS_LINESEARCH_BACKTRACKING;
  }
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
    // The lowest point evaluated so far; no further evaluation.
    const double* best = frame->hasBest() ? frame->bestPoint() : frame->start();
    frame->setWeights(best);
    const double f = frame->hasBest() ? frame->bestValue() : 0.0;
    recordRun(model, f, run.iterations, frame->valueCount(), frame->gradientCount());
    lastGradientNorm = frame->knownGradientNormAt(best);
    endRun(*frame, model, RunEnd::Interrupted, run.iterations, "iterations", f, lastGradientNorm);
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
  try {
    lastGradientNorm = n > 0 ? frame->gradientNormAt(x.p) : 0.0;
  } catch (const std::bad_alloc&) {
    failOutOfMemory(frame.get(), "lbfgs", n);
  }

  RunEnd end = RunEnd::LineSearchStopped;
  std::string detail = "the line search made no further progress";
  switch (status) {
    case LBFGS_SUCCESS:
    case LBFGS_STOP:
    case LBFGS_ALREADY_MINIMIZED:
      end = RunEnd::Converged;
      break;
    case LBFGSERR_MAXIMUMITERATION:
      end = RunEnd::IterationLimit;
      break;
    case LBFGSERR_MAXIMUMLINESEARCH:
      detail =
          "a line search reached its limit of " + std::to_string(MAX_LINE_SEARCH) + " evaluations";
      break;
    default:
      if (sawNotFinite || !std::isfinite(fx)) end = RunEnd::NotFinite;
      break;
  }
  endRun(*frame, model, end, run.iterations, "iterations", f, lastGradientNorm, detail);
}
