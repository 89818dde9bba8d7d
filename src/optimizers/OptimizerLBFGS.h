// OptimizerLBFGS: limited-memory BFGS through the L-BFGS library packaged by
// Debian (liblbfgs), driven by the one-pass value and gradient. Memory:
// 2 m n doubles of corrections (m = 6) plus a few vectors of n doubles --
// never an n x n matrix. Line search: More-Thuente, at most 40 evaluations;
// when a line search meets a value that is not finite, the run starts again
// from its lowest point with the backtracking line search (at most
// MAX_RESTARTS times, while the objective keeps falling).
#pragma once

#include "optimizers/Optimizer.h"

class OptimizerLBFGS : public Optimizer {
 public:
  // Corrections kept, and evaluations one line search may make.
  static constexpr int MEMORY = 20;
  static constexpr int MAX_LINE_SEARCH = 40;
  // Convergence: |g| < EPSILON max(1, |w|).
  static constexpr double EPSILON = 1e-5;
  // Convergence also when the objective fell by less than DELTA (relative)
  // over the last PAST iterations: the flat end of a run adds nothing.
  static constexpr int PAST = 10;
  static constexpr double DELTA = 1e-7;
  // Fresh starts from the lowest point after a line search met a value
  // that is not finite.
  static constexpr int MAX_RESTARTS = 5;

  OptimizerLBFGS();

  // Trains m's weights in place from their current values; afterwards the
  // model holds an n x 1 column of weights. Statistics as the other
  // bridges: iterations, final objective, sum of squared weights; the
  // summary lines count every evaluation as one value and one gradient.
  // Out of memory: OptimizerError, the weights unchanged.
  void optimizeObjective(Model* m, DataSet* d, WeightObjective& objective) override;
  // At most this many iterations (200 by default; below 1: one).
  void setMaxNumIterations(int maxIterations) override { maxNumIterations = maxIterations; }
  int getMaxNumIterations() override { return maxNumIterations; }

 private:
  int maxNumIterations;
};
