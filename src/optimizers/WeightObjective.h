// WeightObjective: what an optimiser minimises -- a function of the model's
// full weight vector over a data set, with its gradient. Training uses
// ObjectiveOfModel, which evaluates through Objective (one pass for value
// and gradient, threads); tests can hand in small closed-form functions.
#pragma once

#include <limits>

#include "data/Matrix.h"
#include "objectives/Objective.h"

class DataSet;
class Model;

class WeightObjective {
 public:
  virtual ~WeightObjective() = default;
  // The objective at the model's current weights.
  virtual double value(Model* m, DataSet* d) = 0;
  // Value and gradient at the model's current weights from one pass; the
  // gradient goes into out (resized to the number of weights when needed).
  virtual double valueAndGradient(Model* m, DataSet* d, Vector<double>& out) = 0;
  // The gradient alone (the value of the same pass, if any, is dropped).
  virtual void gradient(Model* m, DataSet* d, Vector<double>& out) { valueAndGradient(m, d, out); }
  // True when the gradient is available (a gradient was given).
  virtual bool hasGradient() const = 0;
  // A value the objective cannot go below; a computed value clearly below
  // it is wrong (lost precision), not a result. None by default.
  virtual double lowerBound() const { return -std::numeric_limits<double>::infinity(); }
};

// The training objective of an evaluator and a gradient.
class ObjectiveOfModel : public WeightObjective {
 public:
  ObjectiveOfModel(Evaluator* e, Gradient* g) : objective(e, g), withGradient(g != nullptr) {}
  double value(Model* m, DataSet* d) override { return objective.value(m, d); }
  double valueAndGradient(Model* m, DataSet* d, Vector<double>& out) override {
    return objective.valueAndGradient(m, d, out);
  }
  void gradient(Model* m, DataSet* d, Vector<double>& out) override {
    objective.gradient(m, d, out);
  }
  bool hasGradient() const override { return withGradient; }
  // Negative log-likelihoods and the prior are never below 0.
  double lowerBound() const override { return 0.0; }

 private:
  Objective objective;
  bool withGradient;
};
