// OptimizerUncOptim: runs the UnconstrainedOptim engine on a model's full
// weight vector, with an Evaluator for the objective and a Gradient for its
// derivative. The engine calls back into F() and G(), which push the engine's
// point into the model and recompute over the whole data set.
#ifndef QUORVEL_OPTIMIZERS_OPTIMIZERUNCOPTIM_H
#define QUORVEL_OPTIMIZERS_OPTIMIZERUNCOPTIM_H

#include "data/Matrix.h"
#include "optimizers/Optimizer.h"
#include "optimizers/UnconstrainedOptim.h"

class OptimizerUncOptim : public Optimizer, public UnconstrainedOptim
{
public:
  // Lower bound 0 for the objective, reference value 0, line search RSsearch.
  explicit OptimizerUncOptim(typeOptimizer t = OPTIMIZER_BFGS);
  ~OptimizerUncOptim() override;

  // Trains m's weights in place. Afterwards the model holds an n x 1 column
  // of weights; when the method cannot run (no memory for the n x n
  // matrix), one line says so on the standard output and the weights stay
  // as they were.
  void optimize(Model* m, DataSet* d, Evaluator* e, Gradient* g) override;
  void setMaxNumIterations(int maxIterations) override;
  int getMaxNumIterations() override;

  void F() override;
  void G() override;

protected:
  Model* model;          // not owned
  DataSet* dataSet;      // not owned
  Evaluator* evaluator;  // not owned
  Gradient* gradient;    // not owned
  typeOptimizer optimizerType;
  Vector<double> weightBuffer;  // n x 1: the engine's point handed to the model

private:
  // Copies the engine's x into weightBuffer and the model.
  void pushPoint();
};

#endif
