// Optimizer: the one interface through which a toolbox runs an optimiser,
// sets its iteration limit and reads back the statistics of the last run.
#pragma once

#include <memory>
#include <string>

class Model;
class DataSet;
class Evaluator;
class Gradient;
class WeightObjective;
class BridgeFrame;

// Method run by OptimizerUncOptim::optimize.
enum typeOptimizer {
  OPTIMIZER_BFGS = 0,      // BFGS quasi-Newton
  OPTIMIZER_DFP = 1,       // DFP quasi-Newton
  OPTIMIZER_FR = 2,        // Fletcher-Reeves, no periodic restart
  OPTIMIZER_FR_RESET = 3,  // Fletcher-Reeves with restart every n iterations
  OPTIMIZER_PR = 4,        // Polak-Ribiere, no periodic restart
  OPTIMIZER_PR_RESET = 5   // Polak-Ribiere with restart every n iterations
};

// How the last run ended.
enum class RunEnd {
  None,               // no run yet
  Converged,          // the optimiser's own convergence test held
  IterationLimit,     // stopped at the iteration limit
  Interrupted,        // the user asked to stop (the best weights so far are kept)
  LineSearchStopped,  // a line search could not make progress (evaluation cap,
                      // interval that cannot shrink); best weights kept
  NotFinite,          // the objective or its gradient stopped being finite; best weights kept
  Finished,           // an annealing run ended (asa)
  NotConverged,       // the optimiser's own test stopped it where the gradient is plainly
                      // not near zero (no further decrease found)
  InvalidValue        // a value below the objective's lower bound (a value that cannot be
                      // right); best weights with a valid value kept
};

class Optimizer {
 public:
  Optimizer() : lastNbIterations(0), lastFunctionError(0.0), lastNormGradient(0.0) {}
  virtual ~Optimizer() = default;

  // Trains the model's weights in place, minimising the evaluator's
  // objective with the gradient's derivative over the data set (through
  // Objective: one pass for value and gradient). Throws OptimizerError,
  // the weights unchanged, when the run cannot take place or finish for
  // want of memory. After every evaluation runcontrol::interruptRequested()
  // is asked; when it reports true the run stops without another
  // evaluation, the model keeps the lowest point evaluated, the statistics
  // are recorded, the line "Training interrupted: ..." is printed and the
  // call returns normally with wasInterrupted() true.
  virtual void optimize(Model* m, DataSet* d, Evaluator* e, Gradient* g);
  // The same run on any objective of the model's weights.
  virtual void optimizeObjective(Model* m, DataSet* d, WeightObjective& objective) = 0;

  // Reads optimiser parameters from a file; no optimiser uses it.
  virtual void readParams(const char* /*filename*/) {}
  virtual void setMaxNumIterations(int /*maxIterations*/) {}
  virtual int getMaxNumIterations() { return 0; }
  // Seed of an optimiser's own random draws (-1: none given); most draw nothing.
  virtual void setRandomSeed(int /*seed*/) {}

  // Progress reporting: 0 (the default) prints only the usual lines; N >= 1
  // one compact line every N iterations (evaluations for asa), -1 one at
  // most every second; at any level but 0 one last line says how the run
  // ended, in place of the summary lines of the debug level.
  void setProgress(int level) { progressLevel = level; }
  int getProgress() const { return progressLevel; }

  virtual int getLastNbIterations() { return lastNbIterations; }
  // Euclidean norm of the objective's gradient at the final weights of the
  // last run (0 when no gradient is available).
  double getLastGradientNorm() const { return lastGradientNorm; }
  virtual double getLastFunctionError() { return lastFunctionError; }
  // For OptimizerUncOptim this is the sum of squares of the final weights.
  virtual double getLastNormGradient() { return lastNormGradient; }
  // How the last run ended; wasInterrupted() when the user stopped it.
  RunEnd getLastRunEnd() const { return lastRunEnd; }
  bool wasInterrupted() const { return lastRunEnd == RunEnd::Interrupted; }

  // The plain gradient test of every run's end: true when the gradient
  // norm g at a point of value f is far from what a minimum gives,
  // g > PLAIN_GRADIENT_TOLERANCE max(1, |f|) (or not a number). A run
  // whose own test stopped it there says so instead of "converged".
  static constexpr double PLAIN_GRADIENT_TOLERANCE = 1e-2;
  static bool gradientTestPlainlyFails(double gradientNorm, double f);

 protected:
  // Stores the statistics of a run that left its final weights in m:
  // lastNormGradient = w'w of those weights, lastFunctionError and
  // lastNbIterations as given. At a debug level above 0 and progress 0
  // prints the two summary lines and an empty line.
  void recordRun(Model* m, double functionValue, int iterations, int nbFunctionEval,
                 int nbGradientEval);
  // The same statistics without printing anything.
  void storeStatistics(Model* m, double functionValue, int iterations);
  // Zeroes the three statistics: the run could not take place.
  void clearStatistics();
  // The out-of-memory policy of every bridge: the start weights back into
  // the model (when the frame exists), the statistics cleared unless
  // keepStatistics, then OptimizerError naming the optimiser.
  [[noreturn]] void failOutOfMemory(BridgeFrame* frame, const char* name, int n,
                                    bool keepStatistics = false);
  // The run's frame (throwOnStop as BridgeFrame); out of memory:
  // failOutOfMemory, the weights unchanged. n is the number of weights.
  std::unique_ptr<BridgeFrame> openFrame(Model* m, DataSet* d, WeightObjective& objective,
                                         const char* name, int n, bool throwOnStop = true);
  // After an interrupt: the lowest point evaluated (the start when none)
  // into the model and lastGradientNorm as far as known there, without
  // another evaluation. Returns the value there (fallback when none).
  double stopAtBest(BridgeFrame& frame, double fallback);
  // stopAtBest, then the statistics (the frame's counts) and the closing
  // lines of a run of the given iterations that was interrupted or met a
  // value below the objective's lower bound (frame.invalidValueSeen()).
  void endInterrupted(BridgeFrame& frame, Model* m, int iterations, double fallback,
                      const char* unit = "iterations");
  // lastGradientNorm at the final point x (one more evaluation when not
  // known); out of memory: failOutOfMemory.
  void finalGradientNorm(BridgeFrame& frame, const double* x, const char* name,
                         bool keepStatistics = false);
  // Closing lines of a run, with one line at most: the interrupt line
  // (always); at progress 0 the invalid-value line (always) or the
  // early-stop line (debug level above 0; for LineSearchStopped only with
  // a detail saying why); at any other progress level the final progress
  // line, with the detail. A Converged end where the plain gradient test fails becomes
  // NotConverged. unit is "iterations" or "evaluations".
  void endRun(BridgeFrame& frame, Model* m, RunEnd end, int count, const char* unit, double f,
              double gradientNorm, const std::string& detail = std::string());

  int lastNbIterations;           // iterations of the last optimize
  double lastFunctionError;       // objective value at the end of the last optimize
  double lastNormGradient;        // norm figure of the last optimize
  double lastGradientNorm = 0.0;  // ||grad|| at the end of the last optimize
  int progressLevel = 0;          // see setProgress
  RunEnd lastRunEnd = RunEnd::None;
};
