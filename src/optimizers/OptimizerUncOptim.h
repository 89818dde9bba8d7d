// OptimizerUncOptim: runs the UnconstrainedOptim engine on a model's full
// weight vector. The engine calls back into F() and G(), which hand the
// engine's point to the model through the bridge frame and evaluate the
// objective (G: value and gradient from one pass) over the whole data set.
#pragma once

#include "optimizers/Optimizer.h"
#include "optimizers/UnconstrainedOptim.h"

class OptimizerUncOptim : public Optimizer, public UnconstrainedOptim {
 public:
  // Lower bound 0 for the objective, reference value 0, line search RSsearch.
  explicit OptimizerUncOptim(typeOptimizer t = OPTIMIZER_BFGS);

  // Trains m's weights in place. Afterwards the model holds an n x 1 column
  // of weights. When the n x n matrix of the quasi-Newton methods cannot be
  // held, throws OptimizerError (suggesting "lbfgs") before any evaluation,
  // the weights unchanged.
  void optimizeObjective(Model* m, DataSet* d, WeightObjective& objective) override;
  // The engine's maxIterations.
  void setMaxNumIterations(int maxIterations) override { setMaxIterations(maxIterations); }
  int getMaxNumIterations() override { return getMaxIterations(); }

  void F() override;
  void G() override;

  // The message of the error thrown when the n x n matrix cannot be held.
  static std::string matrixTooLargeMessage(int n);

 protected:
  void iterationDone() override;

  Model* model = nullptr;      // not owned
  DataSet* dataSet = nullptr;  // not owned
  typeOptimizer optimizerType;

 private:
  // Runs the method optimizerType selects; false for none.
  bool runMethod(int& result);
  RunEnd runEnd(std::string& detail) const;

  BridgeFrame* frame = nullptr;  // the running optimize's frame
};
