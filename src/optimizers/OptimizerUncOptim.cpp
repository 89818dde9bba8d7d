/*
 * Trains a model's weights with the line-search engine and turns the way the engine ended into the
 * closing report. optimizeObjective opens a frame, sizes the engine's arrays, copies the start
 * weights into x and starts the selected method, which calls back into F, G and iterationDone.
 * These callbacks work through the frame pointer, so it must be set before the engine starts. The
 * engine's x, f and g are the shared state: F and G read x and fill f and g.
 */
#include "optimizers/OptimizerUncOptim.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>

#include "model/Model.h"
#include "optimizers/BridgeFrame.h"
#include "optimizers/OptimizerError.h"

namespace {

// Clears the bridge's pointer to the frame however optimize is left.
struct FrameScope {
  // A reference to the member itself, so the destructor clears the caller's pointer and not a
  // copy.
  BridgeFrame*& slot;
  FrameScope(BridgeFrame*& s, BridgeFrame* f) : slot(s) { slot = f; }
  ~FrameScope() { slot = nullptr; }
};

// Only these two methods keep an n x n matrix; the conjugate gradient ones need just vectors and
// skip the size check.
bool quasiNewtonMethod(typeOptimizer t) {
  return t == OPTIMIZER_BFGS || t == OPTIMIZER_DFP;
}

}  // namespace

OptimizerUncOptim::OptimizerUncOptim(typeOptimizer t)
    : Optimizer(), UnconstrainedOptim(0.0, 0.0, SEARCH_RS), optimizerType(t) {}

std::string OptimizerUncOptim::matrixTooLargeMessage(int n) {
  // The cast makes the product a double; in int, n * n overflows from n = 46341. For n = 50000
  // this gives 20 GB.
  const double gigabytes = static_cast<double>(n) * n * sizeof(double) / 1e9;
  char text[400];
  std::snprintf(text, sizeof text,
                "Quorvel: bfgs needs a %d x %d matrix (%.3g GB) for %d weights, more than this "
                "machine can hold; the weights are unchanged. Use the \"lbfgs\" optimiser, whose "
                "memory grows only linearly with the number of weights: "
                "quorvel('createToolbox', modelType, 'lbfgs').",
                n, n, gigabytes, n);
  return text;
}

// How the engine's last method call ended, for the closing lines.
RunEnd OptimizerUncOptim::runEnd(std::string& detail) const {
  switch (getStopReason()) {
    case STOP_ITERATION_LIMIT:
      return RunEnd::IterationLimit;
    case STOP_LINE_SEARCH_LIMIT:
      detail = lineSearchLimitDetail(maxLineSearchEvaluations);
      return RunEnd::LineSearchStopped;
    case STOP_NO_SHRINK:
      detail = "a line search could not shrink its interval any further";
      return RunEnd::LineSearchStopped;
    case STOP_NOT_FINITE:
      return RunEnd::NotFinite;
    default:
      return RunEnd::Converged;
  }
}

// result is written only when a method runs, so the caller must initialise it.
bool OptimizerUncOptim::runMethod(int& result) {
  switch (optimizerType) {
    case OPTIMIZER_BFGS:
      result = BFGSoptimize(lineSearch);
      return true;
    case OPTIMIZER_DFP:
      result = DFPoptimize(lineSearch);
      return true;
    case OPTIMIZER_FR:
    case OPTIMIZER_FR_RESET:
      result = FRoptimize(lineSearch, optimizerType == OPTIMIZER_FR_RESET);
      return true;
    case OPTIMIZER_PR:
    case OPTIMIZER_PR_RESET:
      result = PRoptimize(lineSearch, optimizerType == OPTIMIZER_PR_RESET);
      return true;
    default:
      return false;  // no method: the weights go back unchanged
  }
}

void OptimizerUncOptim::optimizeObjective(Model* m, DataSet* d, WeightObjective& objective) {
  model = m;
  dataSet = d;
  const int n = m->getWeights(-1)->getLength();
  if (quasiNewtonMethod(optimizerType) && !matrixFits(static_cast<std::size_t>(n)))
    throw OptimizerError(matrixTooLargeMessage(n));

  std::unique_ptr<BridgeFrame> run = openFrame(m, d, objective, "bfgs", n);
  try {
    setDimension(n);
  } catch (const std::bad_alloc&) {
    failOutOfMemory(nullptr, "bfgs", n);
  }
  // Declared after run and so destroyed before it: the pointer is null by the time the frame is
  // freed.
  FrameScope scope(frame, run.get());
  // setDimension keeps the arrays when n is unchanged, so without this copy x would still hold the
  // previous run's point.
  std::copy(run->start(), run->start() + n, x.get());

  int result = 0;
  bool interrupted = false;
  bool ran = true;
  try {
    ran = runMethod(result);
  } catch (const BridgeFrame::Stopped&) {
    interrupted = true;
  } catch (const std::bad_alloc&) {
    failOutOfMemory(run.get(), "bfgs", n);
  } catch (const std::length_error&) {
    failOutOfMemory(run.get(), "bfgs", n);
  } catch (...) {
    run->restoreStart();
    throw;
  }
  // matrixFits only compares sizes, so the allocation can still fail; the engine reports that by
  // this code, before its first evaluation.
  if (result == RESULT_NO_MEMORY) {
    run->restoreStart();
    throw OptimizerError(matrixTooLargeMessage(n));
  }

  if (interrupted) {
    // The lowest point evaluated so far; no further evaluation.
    const double* best = run->hasBest() ? run->bestPoint() : run->start();
    std::copy(best, best + n, x.get());
    endInterrupted(*run, m, nbIterations, f);
    f = lastFunctionError;
    return;
  }

  // A search that falls back to its start restores x without evaluating there, so the last weights
  // evaluated may be a rejected trial's.
  run->setWeights(x.get());
  recordRun(m, f, nbIterations, nbFunctionEval, nbGradientEval);
  if (!ran) {
    lastGradientNorm = 0.0;
    lastRunEnd = RunEnd::None;
    return;
  }
  // The engine leaves g at the gradient of its final point.
  lastGradientNorm = euclideanNorm(g.get(), n);
  std::string detail;
  const RunEnd end = runEnd(detail);
  endRun(*run, m, end, nbIterations, "iterations", f, lastGradientNorm, detail);
}

void OptimizerUncOptim::F() {
  const bool verbose = model->getDebugLevel() > 1;
  if (verbose) std::cout << "Compute error..." << std::endl;
  const double value = frame->value(x.get());
  f = value;
  if (verbose) {
    // The engine counts an evaluation after F returns, so a run's first call prints 0.
    std::cout << "  Iteration # = " << nbIterations << "   Nb error eval = " << nbFunctionEval
              << "   Nb gradient eval =  " << nbGradientEval << std::endl
              << std::endl;
    std::cout << "F = " << value << std::endl;
    std::cout.flush();
  }
}

void OptimizerUncOptim::G() {
  const bool verbose = model->getDebugLevel() > 1;
  if (verbose) std::cout << "Compute gradient..." << std::endl;
  frame->gradient(x.get(), g.get());
  // The announcement above carries no figure: the norm follows.
  if (verbose) std::cout << "|g| = " << euclideanNorm(g.get(), dimension) << std::endl;
}

// The engine calls this once g is current, so f and the norm belong to the same point.
void OptimizerUncOptim::iterationDone() {
  if (!frame || frame->progress() == 0) return;
  frame->iterationDone(nbIterations, f, euclideanNorm(g.get(), dimension));
}
