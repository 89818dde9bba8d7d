// ReferenceObjective: the objective of an Evaluator and a Gradient through
// their data-set calls (computeError(DataSet*, Model*), computeGradient(out,
// Model*, DataSet*)), so that stand-ins overriding those calls can drive the
// optimisers' general entry optimizeObjective.
#pragma once

#include <string>
#include "data/Matrix.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"

#include "optimizers/Optimizer.h"
#include "optimizers/OptimizerError.h"
#include "optimizers/WeightObjective.h"

class ReferenceObjective : public WeightObjective {
 public:
  ReferenceObjective(Evaluator* e, Gradient* g) : evaluator(e), gradientSource(g) {}
  double value(Model* m, DataSet* d) override { return evaluator->computeError(d, m); }
  double valueAndGradient(Model* m, DataSet* d, Vector<double>& out) override {
    gradient(m, d, out);
    return evaluator->computeError(d, m);
  }
  void gradient(Model* m, DataSet* d, Vector<double>& out) override {
    out.create(m->getWeights(-1)->getLength());  // n zeros
    gradientSource->computeGradient(out, m, d);
  }
  bool hasGradient() const override { return gradientSource != nullptr; }

 private:
  Evaluator* evaluator;
  Gradient* gradientSource;
};

// opt.optimize(m, d, e, g) with the stand-ins' data-set calls.
inline void runOn(Optimizer& opt, Model* m, DataSet* d, Evaluator* e, Gradient* g) {
  ReferenceObjective objective(e, g);
  opt.optimizeObjective(m, d, objective);
}

// The message of the OptimizerError that f throws ("" when it throws none).
template <class F>
std::string optimizerErrorOf(F f) {
  try {
    f();
  } catch (const OptimizerError& e) {
    return e.what();
  }
  return "";
}
