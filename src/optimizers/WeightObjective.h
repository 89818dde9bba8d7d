// WeightObjective: what an optimiser minimises -- a function of the model's
// full weight vector over a data set, with its gradient. Training uses
// ObjectiveOfModel, which evaluates through Objective (one pass for value
// and gradient, threads); tests can hand in small closed-form functions.
#pragma once

#include <limits>

#include "data/Matrix.h"
#include "objectives/Evaluator.h"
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

  // Stochastic optimisers: the objective of sequences first..first+count-1
  // of d with the share count / d->size() of the prior, so the ranges of a
  // partition of d add up to the whole objective. Only where hasRanges().
  virtual bool hasRanges() const { return false; }
  virtual double rangeValue(Model*, DataSet*, int /*first*/, int /*count*/) { return 0.0; }
  virtual double rangeValueAndGradient(Model*, DataSet*, int /*first*/, int /*count*/,
                                       Vector<double>& /*out*/) {
    return 0.0;
  }
  // Curvature of the prior, 1 / sigma^2 for |w|^2 / (2 sigma^2); 0 without one.
  virtual double priorCurvature() const { return 0.0; }
};

// The training objective of an evaluator and a gradient.
class ObjectiveOfModel : public WeightObjective {
 public:
  ObjectiveOfModel(Evaluator* e, Gradient* g)
      : objective(e, g), evaluator(e), withGradient(g != nullptr) {}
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
  bool hasRanges() const override { return true; }
  double rangeValue(Model* m, DataSet* d, int first, int count) override {
    return objective.value(m, d, first, count);
  }
  double rangeValueAndGradient(Model* m, DataSet* d, int first, int count,
                               Vector<double>& out) override {
    return objective.valueAndGradient(m, d, first, count, out);
  }
  double priorCurvature() const override {
    const double sigma = evaluator != nullptr ? evaluator->getRegFactor() : 0.0;
    return sigma == 0.0 ? 0.0 : 1.0 / (sigma * sigma);
  }

 private:
  Objective objective;
  Evaluator* evaluator;
  bool withGradient;
};
