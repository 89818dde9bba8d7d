#include "optimizers/OptimizerCG.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "model/Model.h"
#include "optimizers/BridgeFrame.h"
#include "optimizers/cg_descent/cg_descent.h"

namespace {

const double GRADIENT_TOLERANCE = 1e-8;
const double INITIAL_STEP = 0.001;

// What the engine's callbacks work on: the model (for its debug level) and
// the run's frame.
struct CgCallbackRun {
  Model* model;
  BridgeFrame* frame;
};

// Iterations done so far, and the progress line after each.
struct IterationCount {
  BridgeFrame* frame;
  int iterations;
};

void iterationLine(void* data, int iter, double f, double gnorm2) {
  IterationCount* count = static_cast<IterationCount*>(data);
  count->iterations = iter;
  count->frame->iterationDone(iter, f, std::sqrt(gnorm2));
}

}  // namespace

OptimizerCG::OptimizerCG() : Optimizer(), maxNumIterations(-1) {}

double OptimizerCG::callbackComputeError(void* run, double* x) {
  if (!run) return 0.0;
  const CgCallbackRun& r = *static_cast<CgCallbackRun*>(run);
  const bool verbose = r.model->getDebugLevel() > 1;
  if (verbose) std::cout << "Compute error... " << std::endl;
  const double f = r.frame->value(x);
  if (verbose) std::cout << "F = " << f << std::endl;
  return f;
}

void OptimizerCG::callbackComputeGradient(void* run, double* g, double* x) {
  if (!run) return;
  const CgCallbackRun& r = *static_cast<CgCallbackRun*>(run);
  const bool verbose = r.model->getDebugLevel() > 1;
  if (verbose) std::cout << "Compute gradient... " << std::endl;
  r.frame->gradient(x, g);
  if (verbose) std::cout << "|g| = " << r.frame->knownGradientNormAt(x) << std::endl;
}

namespace {

// How the run ended, for the closing lines. The engine's own line-search
// failures are reported by its final report; the early-stop line is for
// the evaluation cap and for values that are not finite.
RunEnd runEndOf(int status, const cg_parameter& parm, const BridgeFrame& frame,
                std::string& detail) {
  switch (status) {
    case CG_CONVERGED:
    case CG_FEPS_STOP:
    case CG_INVALID_ARGUMENT:  // no weights: nothing to do
      return RunEnd::Converged;
    case CG_MAXIT:
      return RunEnd::IterationLimit;
    case CG_NONFINITE_START:
      return RunEnd::NotFinite;
    case CG_LINE_EVAL_LIMIT:
      detail = lineSearchLimitDetail(parm.max_line_eval);
      return RunEnd::LineSearchStopped;
    default:
      return frame.lastValueNotFinite() ? RunEnd::NotFinite : RunEnd::LineSearchStopped;
  }
}

}  // namespace

void OptimizerCG::optimizeObjective(Model* model, DataSet* dataSet, WeightObjective& objective) {
  if (!model) return;
  const int n = model->getWeights(-1)->getLength();

  // Everything the run needs is allocated before the first weight changes.
  std::unique_ptr<BridgeFrame> run = openFrame(model, dataSet, objective, "cg", n);
  std::vector<double> x, work;
  try {
    x.assign(run->start(), run->start() + n);
    work.assign(4 * static_cast<size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    failOutOfMemory(nullptr, "cg", n);
  } catch (const std::length_error&) {
    failOutOfMemory(nullptr, "cg", n);
  }

  // The engine call with the tuning file's parameters, as cg_descent reads
  // them, plus the progress hook.
  cg_parameter parm;
  cg_default(&parm);
  cg_read_parm(CG_PARM_FILE, &parm);
  IterationCount count{run.get(), 0};
  parm.iteration_fn = iterationLine;
  parm.iteration_data = &count;

  cg_stats_struct stats{0.0, 0.0, 0, 0, 0};
  int status = CG_MAXIT;
  try {
    CgCallbackRun callbackRun{model, run.get()};
    status = cg_descent_parm(GRADIENT_TOLERANCE, x.data(), n, callbackComputeError,
                             callbackComputeGradient, &callbackRun, work.data(), INITIAL_STEP,
                             &stats, maxNumIterations, &parm);
  } catch (const BridgeFrame::Stopped&) {
    endInterrupted(*run, model, count.iterations, 0.0);
    return;
  } catch (const std::bad_alloc&) {
    failOutOfMemory(run.get(), "cg", n);
  } catch (...) {
    run->restoreStart();
    throw;
  }

  run->setWeights(x.data());
  recordRun(model, stats.fValue, stats.iter, stats.nfunc, stats.ngrad);
  finalGradientNorm(*run, x.data(), "cg");
  std::string detail;
  const RunEnd end = runEndOf(status, parm, *run, detail);
  endRun(*run, model, end, stats.iter, "iterations", stats.fValue, lastGradientNorm, detail);
}
