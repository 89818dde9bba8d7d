#include "optimizers/OptimizerUncOptim.h"

#include <algorithm>
#include <iostream>

#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"

OptimizerUncOptim::OptimizerUncOptim(typeOptimizer t)
    : Optimizer(), UnconstrainedOptim(0.0, 0.0, SEARCH_RS), model(nullptr), dataSet(nullptr),
      evaluator(nullptr), gradient(nullptr), optimizerType(t)
{
}

OptimizerUncOptim::~OptimizerUncOptim() {}

void OptimizerUncOptim::setMaxNumIterations(int n) { setMaxIterations(n); }

int OptimizerUncOptim::getMaxNumIterations() { return getMaxIterations(); }

void OptimizerUncOptim::pushPoint()
{
  std::copy(x.get(), x.get() + dimension, weightBuffer.getValues());
  model->setWeights(&weightBuffer);
}

void OptimizerUncOptim::optimize(Model* m, DataSet* d, Evaluator* e, Gradient* g)
{
  model = m;
  dataSet = d;
  evaluator = e;
  gradient = g;

  Vector<double>* start = m->getWeights(-1);
  const int n = start->getLength();
  setDimension(n);
  weightBuffer.create(n);  // reallocated unless already n x 1; zero-filled
  std::copy(start->getValues(), start->getValues() + n, x.get());

  int result = 0;
  switch (optimizerType) {
    case OPTIMIZER_BFGS: result = BFGSoptimize(lineSearch); break;
    case OPTIMIZER_DFP: result = DFPoptimize(lineSearch); break;
    case OPTIMIZER_FR: result = FRoptimize(lineSearch, 0); break;
    case OPTIMIZER_FR_RESET: result = FRoptimize(lineSearch, 1); break;
    case OPTIMIZER_PR: result = PRoptimize(lineSearch, 0); break;
    case OPTIMIZER_PR_RESET: result = PRoptimize(lineSearch, 1); break;
    default: break;  // no method: the weights go back unchanged
  }

  if (result == RESULT_NO_MEMORY) {
    clearStatistics();
    std::cout << "Optimizer: not enough memory for the " << n << " x " << n
              << " inverse-Hessian matrix; weights left unchanged" << std::endl;
    return;
  }

  pushPoint();
  recordRun(m, f, nbIterations, nbFunctionEval, nbGradientEval);
}

void OptimizerUncOptim::F()
{
  pushPoint();
  const bool verbose = model->getDebugLevel() > 1;
  if (verbose) std::cout << "Compute error..." << std::endl;
  const double value = evaluator->computeError(dataSet, model);
  f = value;
  if (verbose) {
    std::cout << "  Iteration # = " << nbIterations << "   Nb error eval = " << nbFunctionEval
              << "   Nb gradient eval =  " << nbGradientEval << std::endl
              << std::endl;
    std::cout << "F = " << value << std::endl;
    std::cout.flush();
  }
}

void OptimizerUncOptim::G()
{
  Vector<double> local;
  local.create(dimension);
  pushPoint();
  if (model->getDebugLevel() > 1) std::cout << "Compute gradient..." << std::endl;
  gradient->computeGradient(local, model, dataSet);
  // A gradient that resized its output is read only as far as it goes; the
  // entries it does not cover are 0.
  const int count = std::max(0, std::min(local.getLength(), dimension));
  std::copy(local.getValues(), local.getValues() + count, g.get());
  std::fill(g.get() + count, g.get() + dimension, 0.0);
}
