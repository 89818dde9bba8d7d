/*
 * Supplies the steps shared by optimiser runs: opening the frame, recording statistics, measuring
 * the final gradient and reporting how the run ended. A concrete optimiser implements
 * optimizeObjective and calls these helpers around its engine. The final weights must be in the
 * model before statistics are stored, since the weight figure is read back from there. A stopped
 * run goes through endInterrupted, which puts the best point back first; endRun then settles the
 * outcome and prints the closing line. Running out of memory leaves through failOutOfMemory
 * instead, which throws.
 */
#include "optimizers/Optimizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>

#include "data/Matrix.h"
#include "model/Model.h"
#include "optimizers/BridgeFrame.h"
#include "optimizers/OptimizerError.h"
#include "optimizers/WeightObjective.h"

void Optimizer::optimize(Model* m, DataSet* d, Evaluator* e, Gradient* g) {
  // The objective lives on this stack frame, so an optimiser must not keep a reference to it after
  // optimizeObjective returns.
  ObjectiveOfModel objective(e, g);
  optimizeObjective(m, d, objective);
}

void Optimizer::storeStatistics(Model* m, double functionValue, int iterations) {
  // w'w, summed in index order as the 1 x 1 product of the transposed
  // weight column with the column.
  const Vector<double>* w = m->getWeights(-1);
  // Weights 3 and 4 give 25: no square root is taken.
  double sumSquares = 0.0;
  for (int i = 0; i < w->getLength(); ++i) sumSquares += (*w)[i] * (*w)[i];
  lastNormGradient = sumSquares;
  lastFunctionError = functionValue;
  lastNbIterations = iterations;
}

void Optimizer::recordRun(Model* m, double functionValue, int iterations, int nbFunctionEval,
                          int nbGradientEval) {
  storeStatistics(m, functionValue, iterations);

  // At other progress levels endRun prints a closing line, so the summary is left out here.
  if (m->getDebugLevel() > 0 && progressLevel == 0) {
    std::cout << "F = " << lastFunctionError << "  |w| = " << lastNormGradient << std::endl;
    std::cout << "  Iteration # = " << lastNbIterations << "   Nb error eval = " << nbFunctionEval
              << "   Nb gradient eval =  " << nbGradientEval << std::endl;
    std::cout << std::endl;
  }
}

void Optimizer::clearStatistics() {
  lastNbIterations = 0;
  lastFunctionError = 0.0;
  lastNormGradient = 0.0;
}

void Optimizer::failOutOfMemory(BridgeFrame* frame, const char* name, int n, bool keepStatistics) {
  // There is no frame when its construction failed; nothing has been written to the model by then,
  // so nothing needs restoring.
  if (frame) frame->restoreStart();
  if (!keepStatistics) clearStatistics();
  lastGradientNorm = 0.0;
  lastRunEnd = RunEnd::None;
  throw OptimizerError(std::string("Quorvel: not enough memory to train with ") + name + " (" +
                       std::to_string(n) + " weights); the weights are unchanged.");
}

std::unique_ptr<BridgeFrame> Optimizer::openFrame(Model* m, DataSet* d, WeightObjective& objective,
                                                  const char* name, int n, bool throwOnStop) {
  try {
    return std::make_unique<BridgeFrame>(m, d, objective, progressLevel, throwOnStop);
  } catch (const std::bad_alloc&) {
    // This call does not return, which is why the function has no return after the catch.
    // Exceptions other than bad_alloc pass through unchanged.
    failOutOfMemory(nullptr, name, n);
  }
}

double Optimizer::stopAtBest(BridgeFrame& frame, double fallback) {
  // No best exists when no eligible finite value was seen, for example when the first evaluation
  // was refused; the start weights then go back into the model.
  const double* best = frame.hasBest() ? frame.bestPoint() : frame.start();
  frame.setWeights(best);
  lastGradientNorm = frame.knownGradientNormAt(best);
  return frame.hasBest() ? frame.bestValue() : fallback;
}

bool Optimizer::gradientTestPlainlyFails(double gradientNorm, double f) {
  // The limit scales with the value: f = 50 allows a norm up to 0.5, while f = 0.3 allows 0.01.
  // Negating <= instead of writing > makes a NaN norm count as failing.
  return !(gradientNorm <= PLAIN_GRADIENT_TOLERANCE * std::max(1.0, std::fabs(f)));
}

void Optimizer::endInterrupted(BridgeFrame& frame, Model* m, int iterations, double fallback,
                               const char* unit) {
  // This comes first because recordRun sums the squares of the weights now in the model, and
  // endRun needs the lastGradientNorm set here.
  const double f = stopAtBest(frame, fallback);
  // The frame's counts include the evaluation that saw the interrupt.
  recordRun(m, f, iterations, frame.valueCount(), frame.gradientCount());
  // A user stop wins over a value that cannot be right seen at the same time.
  const RunEnd end =
      frame.invalidValueSeen() && !frame.interrupted() ? RunEnd::InvalidValue : RunEnd::Interrupted;
  endRun(frame, m, end, iterations, unit, f, lastGradientNorm);
}

void Optimizer::finalGradientNorm(BridgeFrame& frame, const double* x, const char* name,
                                  bool keepStatistics) {
  try {
    // A norm the frame already holds for x is reused; otherwise this evaluates the gradient once
    // more, which can itself run out of memory.
    lastGradientNorm = frame.gradientNormAt(x);
  } catch (const std::bad_alloc&) {
    failOutOfMemory(&frame, name, frame.size(), keepStatistics);
  }
}

namespace {

// The outcome of the closing progress line, in the order of RunEnd.
const char* const OUTCOMES[] = {
    "Finished",  // None
    "Converged",
    "Stopped at maxIterations",
    "Interrupted",
    "Stopped (line search made no progress)",
    "Stopped (objective or gradient not finite)",
    "Annealing finished",
    "Stopped (no further decrease, gradient not near zero)",
    "Stopped (objective below its lower bound)",
};

}  // namespace

void Optimizer::endRun(BridgeFrame& frame, Model* m, RunEnd end, int count, const char* unit,
                       double f, double gradientNorm, const std::string& detail) {
  std::string why = detail;
  // A run that reports convergence with norm 0.6 at f = 50 exceeds the limit of 0.5 and is
  // recorded as NotConverged. Changing end here, before it is stored, keeps getLastRunEnd and the
  // printed line in agreement.
  if (end == RunEnd::Converged && gradientTestPlainlyFails(gradientNorm, f)) {
    end = RunEnd::NotConverged;
    char text[200];
    std::snprintf(text, sizeof text,
                  "the objective stopped decreasing where the gradient norm (%.6g) is far from 0, "
                  "so this is not a minimum",
                  gradientNorm);
    why = text;
  }
  // For this end and the next, the caller's detail is replaced by a fixed explanation.
  if (end == RunEnd::NotFinite) why = "the objective or its gradient is not finite";
  if (end == RunEnd::InvalidValue) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "the objective came out as %.6g, below its lower bound %g, which it cannot be: "
                  "the computation lost its precision (features or weights too large?)",
                  frame.invalidValue(), frame.lowerBound());
    why = text;
  }
  lastRunEnd = end;

  char line[600];
  // An interrupted run closes with the interrupt line at every progress level.
  if (progressLevel != 0 && end != RunEnd::Interrupted) {
    // One closing line with the outcome and why.
    std::string outcome = OUTCOMES[static_cast<int>(end)];
    // Only the wording changes: the recorded end stays Finished, unlike the Converged case above.
    // A not-finite end gets no added reason, because its outcome text already says it.
    if (end == RunEnd::Finished && gradientTestPlainlyFails(gradientNorm, f))
      outcome += " (not at a minimum: the gradient norm is far from 0)";
    else if (!why.empty() && end != RunEnd::NotFinite)
      outcome += ": " + why + ",";
    frame.finalLine(outcome.c_str(), count, unit, f, gradientNorm);
    return;
  }
  // From here on, either the run was interrupted or the progress level is 0.
  if (end == RunEnd::Interrupted) {
    std::snprintf(line, sizeof line,
                  "Training interrupted: stopped after %d %s; the model keeps the best weights "
                  "found (objective %.10g).",
                  count, unit, f);
    std::cout << line << std::endl;
  } else if (end == RunEnd::InvalidValue ||
             (((end == RunEnd::LineSearchStopped && !why.empty()) || end == RunEnd::NotFinite ||
               end == RunEnd::NotConverged) &&
              m->getDebugLevel() > 0)) {
    // NotConverged comes from the optimiser's own stop, so the line speaks of these weights and
    // not of the best ones found.
    const char* kept = end == RunEnd::NotConverged ? "the model keeps these weights"
                                                   : "the model keeps the best weights found";
    std::snprintf(line, sizeof line, "Training stopped early: %s; %s (objective %.10g).",
                  why.c_str(), kept, f);
    std::cout << line << std::endl;
  }
}
