#include "optimizers/OptimizerCG.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <vector>

#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "optimizers/cg_descent/cg_descent.h"

namespace {

// The run in progress, read by the callbacks (one run at a time). All are
// null outside optimize.
Model* currentModel = nullptr;
DataSet* currentDataset = nullptr;
Evaluator* currentEvaluator = nullptr;
Gradient* currentGradient = nullptr;
Vector<double>* currentPoint = nullptr;     // n x 1: the engine's point handed to the model
Vector<double>* currentGradOut = nullptr;   // n x 1: output of the gradient
int currentN = 0;

const double GRADIENT_TOLERANCE = 1e-8;
const double INITIAL_STEP = 0.001;

// Sets the run's statics and clears them however the run is left.
struct RunScope
{
  RunScope(Model* m, DataSet* d, Evaluator* e, Gradient* g, Vector<double>* point,
           Vector<double>* gradOut, int n)
  {
    currentModel = m;
    currentDataset = d;
    currentEvaluator = e;
    currentGradient = g;
    currentPoint = point;
    currentGradOut = gradOut;
    currentN = n;
  }
  ~RunScope()
  {
    currentModel = nullptr;
    currentDataset = nullptr;
    currentEvaluator = nullptr;
    currentGradient = nullptr;
    currentPoint = nullptr;
    currentGradOut = nullptr;
    currentN = 0;
  }
};

// Copies the engine's point into the model.
void pushPoint(const double* x)
{
  std::copy(x, x + currentN, currentPoint->getValues());
  currentModel->setWeights(currentPoint);
}

}  // namespace

OptimizerCG::OptimizerCG() : Optimizer(), maxNumIterations(-1) {}

OptimizerCG::~OptimizerCG() {}

void OptimizerCG::setMaxNumIterations(int maxIterations) { maxNumIterations = maxIterations; }

int OptimizerCG::getMaxNumIterations() { return maxNumIterations; }

double OptimizerCG::callbackComputeError(double* x)
{
  if (!currentModel || !currentEvaluator) return 0.0;
  pushPoint(x);
  if (currentModel->getDebugLevel() > 1) std::cout << "Compute error... " << std::endl;
  return currentEvaluator->computeError(currentDataset, currentModel);
}

void OptimizerCG::callbackComputeGradient(double* g, double* x)
{
  if (!currentModel || !currentGradient) {
    std::fill(g, g + currentN, 0.0);
    return;
  }
  pushPoint(x);
  if (currentModel->getDebugLevel() > 1) std::cout << "Compute gradient... " << std::endl;
  currentGradOut->create(currentN);  // n zeros, storage kept when the size holds
  currentGradient->computeGradient(*currentGradOut, currentModel, currentDataset);
  // A gradient that resized its output is read as far as it goes; the rest is 0.
  const int count = std::max(0, std::min(currentGradOut->getLength(), currentN));
  std::copy(currentGradOut->getValues(), currentGradOut->getValues() + count, g);
  std::fill(g + count, g + currentN, 0.0);
}

void OptimizerCG::optimize(Model* model, DataSet* dataSet, Evaluator* evaluator, Gradient* gradient)
{
  if (!model || !evaluator || !gradient) return;
  Vector<double>* start = model->getWeights(-1);
  const int n = start->getLength();

  // Everything the run needs is allocated before the first weight changes.
  std::vector<double> x, work;
  Vector<double> saved, point, gradOut;
  try {
    x.assign(start->getValues(), start->getValues() + n);
    work.assign(4 * static_cast<size_t>(n), 0.0);
    saved = *start;
    point.create(n);
    gradOut.create(n);
  } catch (const std::bad_alloc&) {
    clearStatistics();
    std::cout << "OptimizerCG: not enough memory for " << n << " weights; weights left unchanged"
              << std::endl;
    return;
  }

  cg_stats_struct stats{0.0, 0.0, 0, 0, 0};
  try {
    RunScope scope(model, dataSet, evaluator, gradient, &point, &gradOut, n);
    cg_descent(GRADIENT_TOLERANCE, x.data(), n, callbackComputeError, callbackComputeGradient,
               work.data(), INITIAL_STEP, &stats, maxNumIterations);
    std::copy(x.begin(), x.end(), point.getValues());
    model->setWeights(&point);
  } catch (const std::bad_alloc&) {
    // Memory ran out inside the objective or the gradient: back to the start.
    try {
      model->setWeights(&saved);
    } catch (const std::bad_alloc&) {
    }
    clearStatistics();
    std::cout << "OptimizerCG: out of memory during training; weights left unchanged" << std::endl;
    return;
  }

  recordRun(model, stats.fValue, stats.iter, stats.nfunc, stats.ngrad);
}
