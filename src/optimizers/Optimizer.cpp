/*
 * Provides the steps around an engine run: opening the frame, recording statistics and closing the
 * run after success, an interrupt or lack of memory. optimize joins evaluator and gradient into
 * one objective and hands it to the subclass's optimizeObjective. The final weights must be in the
 * model before recordRun, which reads them back from there. endRun comes last, as it stores how
 * the run ended and prints the closing lines.
 */
#include "optimizers/Optimizer.h"

#include <cstdio>
#include <iostream>
#include <new>

#include "data/Matrix.h"
#include "model/Model.h"
#include "optimizers/BridgeFrame.h"
#include "optimizers/OptimizerError.h"
#include "optimizers/WeightObjective.h"

// The objective lives on this stack frame, so optimizeObjective must not keep a reference to it
// after returning.
void Optimizer::optimize(Model* m, DataSet* d, Evaluator* e, Gradient* g) {
  ObjectiveOfModel objective(e, g);
  optimizeObjective(m, d, objective);
}

void Optimizer::recordRun(Model* m, double functionValue, int iterations, int nbFunctionEval,
                          int nbGradientEval) {
  // w'w, summed in index order as the 1 x 1 product of the transposed
  // weight column with the column.
  const Vector<double>* w = m->getWeights(-1);
  // Weights (3, 4) give 25: no square root is taken. This figure is separate from
  // lastGradientNorm, which holds the norm of the gradient.
  double sumSquares = 0.0;
  for (int i = 0; i < w->getLength(); ++i) sumSquares += (*w)[i] * (*w)[i];
  lastNormGradient = sumSquares;
  lastFunctionError = functionValue;
  lastNbIterations = iterations;

  if (m->getDebugLevel() > 0) {
    std::cout << "F = " << lastFunctionError << "  |w| = " << lastNormGradient << std::endl;
    std::cout << "  Iteration # = " << lastNbIterations << "   Nb error eval = " << nbFunctionEval
              << "   Nb gradient eval =  " << nbGradientEval << std::endl;
    std::cout << std::endl;
  }
}

// Leaves lastGradientNorm and lastRunEnd alone; failOutOfMemory resets those itself, even when the
// statistics are kept.
void Optimizer::clearStatistics() {
  lastNbIterations = 0;
  lastFunctionError = 0.0;
  lastNormGradient = 0.0;
}

void Optimizer::failOutOfMemory(BridgeFrame* frame, const char* name, int n, bool keepStatistics) {
  // The frame is null when it could not be built; its constructor only reads the weights, so there
  // is nothing to put back.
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
    // Does not return, so no value is needed after the catch. Exceptions other than std::bad_alloc
    // pass through unchanged.
    failOutOfMemory(nullptr, name, n);
  }
}

double Optimizer::stopAtBest(BridgeFrame& frame, double fallback) {
  // If the first evaluation is infinite and the user then stops, there is no best point: the start
  // weights go back and fallback is returned.
  const double* best = frame.hasBest() ? frame.bestPoint() : frame.start();
  frame.setWeights(best);
  lastGradientNorm = frame.knownGradientNormAt(best);
  return frame.hasBest() ? frame.bestValue() : fallback;
}

void Optimizer::endInterrupted(BridgeFrame& frame, Model* m, int iterations, double fallback) {
  // Has to run before recordRun, so that the sum of squares is taken over the weights the model
  // keeps.
  const double f = stopAtBest(frame, fallback);
  // The frame's counts include the evaluation that saw the interrupt.
  recordRun(m, f, iterations, frame.valueCount(), frame.gradientCount());
  endRun(frame, m, RunEnd::Interrupted, iterations, "iterations", f, lastGradientNorm);
}

void Optimizer::finalGradientNorm(BridgeFrame& frame, const double* x, const char* name,
                                  bool keepStatistics) {
  try {
    lastGradientNorm = frame.gradientNormAt(x);
  } catch (const std::bad_alloc&) {
    // This gives up the result of a finished run too: the start weights replace the trained ones,
    // which keeps the error's "weights are unchanged" true.
    failOutOfMemory(&frame, name, frame.size(), keepStatistics);
  }
}

void Optimizer::endRun(BridgeFrame& frame, Model* m, RunEnd end, int count, const char* unit,
                       double f, double gradientNorm, const std::string& detail) {
  lastRunEnd = end;
  char line[320];
  if (end == RunEnd::Interrupted) {
    std::snprintf(line, sizeof line,
                  "Training interrupted: stopped after %d %s; the model keeps the best weights "
                  "found (objective %.10g).",
                  count, unit, f);
    std::cout << line << std::endl;
  } else if (((end == RunEnd::LineSearchStopped && !detail.empty()) || end == RunEnd::NotFinite) &&
             (m->getDebugLevel() > 0 || progressLevel > 0)) {
    const std::string why = end == RunEnd::NotFinite
                                ? std::string("the objective or its gradient is not finite")
                                : detail;
    // snprintf cuts a long detail to fit the buffer.
    std::snprintf(line, sizeof line,
                  "Training stopped early: %s; the model keeps the best weights found "
                  "(objective %.10g).",
                  why.c_str(), f);
    std::cout << line << std::endl;
  }
  // The closing progress line's outcome, in the order of RunEnd.
  static const char* const OUTCOMES[] = {
      "Finished",  // None
      "Converged",
      "Stopped at maxIterations",
      "Interrupted",
      "Stopped (line search made no progress)",
      "Stopped (objective or gradient not finite)",
      "Annealing finished",
  };
  // The enum value is the index: NotFinite is 5 and selects the sixth text. A new RunEnd value
  // needs a text at the same position, or this reads the wrong entry or past the end.
  const char* outcome = OUTCOMES[static_cast<int>(end)];
  frame.finalLine(outcome, count, unit, f, gradientNorm);
}
