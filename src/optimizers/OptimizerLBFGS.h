// OptimizerLBFGS: limited-memory BFGS through the L-BFGS library packaged by
// Debian (liblbfgs), driven by the one-pass value and gradient. Memory:
// 2 m n doubles of corrections plus a few vectors of n doubles -- never an
// n x n matrix. Line search: More-Thuente, at most MAX_LINE_SEARCH
// evaluations.
//
// When a line search of the library fails (any of its line-search or
// rounding errors, or a value that is not finite), the driver does what a
// robust quasi-Newton driver does (Nocedal and Wright, Numerical
// Optimization, 2nd ed., sections 6.1 and 7.2): it goes back to the lowest
// point, drops the correction memory, takes one steepest-descent step
// scaled by the last correction pair (s'y / y'y) and searched with the
// weak Wolfe conditions (expansion and bisection, Lewis and Overton 2013,
// which also passes kinks), then starts the library again from there --
// with its backtracking Wolfe line search once a More-Thuente call has
// failed without a single iteration. The run ends when the gradient test
// holds, at the iteration limit, or when a restart makes no progress twice
// in a row.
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
  // Restarts in a row that may end without a lower objective before the run stops.
  static constexpr int MAX_FRUITLESS_RESTARTS = 2;

  OptimizerLBFGS();

  // Trains m's weights in place from their current values; afterwards the
  // model holds an n x 1 column of weights. Statistics as the other
  // bridges: iterations (a restart's steepest-descent step counts as one),
  // final objective, sum of squared weights; the summary lines count every
  // evaluation as one value and one gradient. Out of memory:
  // OptimizerError, the weights unchanged.
  void optimizeObjective(Model* m, DataSet* d, WeightObjective& objective) override;
  // At most this many iterations (200 by default; below 1: one).
  void setMaxNumIterations(int maxIterations) override { maxNumIterations = maxIterations; }
  int getMaxNumIterations() override { return maxNumIterations; }
  // Restarts after failed line searches in the last run.
  int getLastRestarts() const { return lastRestarts; }

 private:
  int maxNumIterations;
  int lastRestarts = 0;
};
