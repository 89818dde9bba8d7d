// OptimizerCG: trains a model's full weight vector with our CG_DESCENT
// engine (nonlinear conjugate gradients after Hager and Zhang). The engine
// calls back into two static functions that hand its point to the model
// through the bridge frame and evaluate the objective or its gradient over
// the whole data set.
#pragma once

#include "optimizers/Optimizer.h"

class OptimizerCG : public Optimizer {
 public:
  OptimizerCG();

  // Trains m's weights in place from their current values; afterwards the
  // model holds an n x 1 column of weights. Out of memory: OptimizerError,
  // the weights unchanged.
  void optimizeObjective(Model* m, DataSet* d, WeightObjective& objective) override;
  // Iteration limit handed to the engine; -1 (the default) lets the engine
  // use its own.
  void setMaxNumIterations(int maxIterations) override { maxNumIterations = maxIterations; }
  int getMaxNumIterations() override { return maxNumIterations; }

  // Engine callbacks; run is the run optimize hands the engine (a null run
  // touches nothing).
  static double callbackComputeError(void* run, double* x);
  static void callbackComputeGradient(void* run, double* g, double* x);

 protected:
  int maxNumIterations;
};
