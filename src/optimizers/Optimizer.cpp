#include "optimizers/Optimizer.h"

#include <iostream>

#include "data/Matrix.h"
#include "model/Model.h"

void Optimizer::recordRun(Model* m, double functionValue, int iterations, int nbFunctionEval,
                          int nbGradientEval)
{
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

void Optimizer::clearStatistics()
{
  lastNbIterations = 0;
  lastFunctionError = 0.0;
  lastNormGradient = 0.0;
}
