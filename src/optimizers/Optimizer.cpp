#include "optimizers/Optimizer.h"

#include <cstdio>
#include <iostream>

#include "data/Matrix.h"
#include "model/Model.h"
#include "optimizers/BridgeFrame.h"
#include "optimizers/OptimizerError.h"
#include "optimizers/WeightObjective.h"

void Optimizer::optimize(Model* m, DataSet* d, Evaluator* e, Gradient* g) {
  ObjectiveOfModel objective(e, g);
  optimizeObjective(m, d, objective);
}

void Optimizer::recordRun(Model* m, double functionValue, int iterations, int nbFunctionEval,
                          int nbGradientEval) {
  // w'w, summed in index order as the 1 x 1 product of the transposed
  // weight column with the column.
  const Vector<double>* w = m->getWeights(-1);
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

void Optimizer::clearStatistics() {
  lastNbIterations = 0;
  lastFunctionError = 0.0;
  lastNormGradient = 0.0;
}

void Optimizer::failOutOfMemory(BridgeFrame* frame, const char* name, int n, bool keepStatistics) {
  if (frame) frame->restoreStart();
  if (!keepStatistics) clearStatistics();
  lastGradientNorm = 0.0;
  lastRunEnd = RunEnd::None;
  throw OptimizerError(std::string("Quorvel: not enough memory to train with ") + name + " (" +
                       std::to_string(n) + " weights); the weights are unchanged.");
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
    std::snprintf(line, sizeof line,
                  "Training stopped early: %s; the model keeps the best weights found "
                  "(objective %.10g).",
                  why.c_str(), f);
    std::cout << line << std::endl;
  }
  const char* outcome = "Finished";
  switch (end) {
    case RunEnd::Converged:
      outcome = "Converged";
      break;
    case RunEnd::IterationLimit:
      outcome = "Stopped at maxIterations";
      break;
    case RunEnd::Interrupted:
      outcome = "Interrupted";
      break;
    case RunEnd::LineSearchStopped:
      outcome = "Stopped (line search made no progress)";
      break;
    case RunEnd::NotFinite:
      outcome = "Stopped (objective or gradient not finite)";
      break;
    case RunEnd::Finished:
      outcome = "Annealing finished";
      break;
    case RunEnd::None:
      break;
  }
  frame.finalLine(outcome, count, unit, f, gradientNorm);
}
