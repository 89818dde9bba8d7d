#include "optimizers/OptimizerLBFGS.h"

#include <lbfgs.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "model/Model.h"
#include "optimizers/BridgeFrame.h"

namespace {

// What the library's callbacks need (its instance pointer).
struct LbfgsRun
{
  BridgeFrame* frame;
  Model* model;
  int iterations;  // completed iterations
  double f;        // value at the last iterate
  double gnorm;    // gradient norm there
};

lbfgsfloatval_t evaluate(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, const int,
                         const lbfgsfloatval_t)
{
  LbfgsRun* run = static_cast<LbfgsRun*>(instance);
  if (run->model->getDebugLevel() > 1 && !run->frame->interrupted())
    std::cout << "Compute error and gradient..." << std::endl;
  // The frame does not throw here (the library is C): after a failure or
  // an interrupt it answers NaN, which ends the line search at once.
  return run->frame->valueAndGradient(x, g);
}

int progress(void* instance, const lbfgsfloatval_t*, const lbfgsfloatval_t*,
             const lbfgsfloatval_t fx, const lbfgsfloatval_t, const lbfgsfloatval_t gnorm,
             const lbfgsfloatval_t, int, int k, int)
{
  LbfgsRun* run = static_cast<LbfgsRun*>(instance);
  run->iterations = k;
  run->f = fx;
  run->gnorm = gnorm;
  run->frame->iterationDone(k, fx, gnorm);
  return run->frame->interrupted() ? 1 : 0;
}

// Frees an array of the library.
struct LbfgsArray
{
  lbfgsfloatval_t* p = nullptr;
  ~LbfgsArray() { lbfgs_free(p); }
};

}  // namespace

OptimizerLBFGS::OptimizerLBFGS() : Optimizer(), maxNumIterations(200) {}

OptimizerLBFGS::~OptimizerLBFGS() {}

void OptimizerLBFGS::setMaxNumIterations(int maxIterations) { maxNumIterations = maxIterations; }

int OptimizerLBFGS::getMaxNumIterations() { return maxNumIterations; }

void OptimizerLBFGS::optimizeObjective(Model* model, DataSet* dataSet, WeightObjective& objective)
{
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
  param.max_iterations = std::max(1, maxNumIterations);
  param.max_linesearch = MAX_LINE_SEARCH;

  LbfgsRun run{frame.get(), model, 0, 0.0, 0.0};
  lbfgsfloatval_t fx = 0.0;
  int status = LBFGS_SUCCESS;
  if (n > 0) status = lbfgs(n, x.p, &fx, evaluate, progress, &run, &param);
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

  // The library leaves x at its last iterate (a failed line search goes
  // back to it); fx is its value unless the line search ended on a value
  // that is not finite.
  double f = fx;
  if (n > 0 && !std::isfinite(f)) {
    if (frame->hasBest()) std::copy(frame->bestPoint(), frame->bestPoint() + n, x.p);
    f = frame->hasBest() ? frame->bestValue() : fx;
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
    case LBFGS_ALREADY_MINIMIZED: end = RunEnd::Converged; break;
    case LBFGSERR_MAXIMUMITERATION: end = RunEnd::IterationLimit; break;
    case LBFGSERR_MAXIMUMLINESEARCH:
      detail = "a line search reached its limit of " + std::to_string(MAX_LINE_SEARCH) +
               " evaluations";
      break;
    default:
      if (frame->lastValueNotFinite() || !std::isfinite(fx)) end = RunEnd::NotFinite;
      break;
  }
  endRun(*frame, model, end, run.iterations, "iterations", f, lastGradientNorm, detail);
}
