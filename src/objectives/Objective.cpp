#include "objectives/Objective.h"

#include <algorithm>

#include "data/DataSet.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"

namespace {
PartialSumExchange* processExchange = nullptr;
}

void setPartialSumExchange(PartialSumExchange* exchange) { processExchange = exchange; }
PartialSumExchange* getPartialSumExchange() { return processExchange; }

Objective::Objective(Evaluator* e, Gradient* g) : evaluator(e), gradientFn(g) {}

double Objective::value(Model* m, DataSet* d) {
  return evaluator != nullptr ? evaluator->computeError(d, m) : 0.0;
}

double Objective::gradient(Model* m, DataSet* d, Vector<double>& out) {
  if (gradientFn == nullptr) return 0.0;
  return gradientFn->computeGradient(out, m, d);
}

double Objective::valueAndGradient(Model* m, DataSet* d, Vector<double>& out) {
  // Separate passes until a one-pass path exists.
  const double f = value(m, d);
  gradient(m, d, out);
  return f;
}
