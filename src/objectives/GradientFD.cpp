/*
 * Differentiates an evaluator's objective numerically: one template moves the weights of the model
 * itself, one at a time, and the two overloads differ only in the objective they pass in. The
 * objective must therefore read its weights from m, and nothing else may use m until the call
 * ends.
 */
#include "objectives/GradientFD.h"

#include <cmath>

#include "model/Model.h"

GradientFD::GradientFD(InferenceEngine* engine, FeatureGenerator* generator, Evaluator* e,
                       double sigma)
    : Gradient(engine, generator, sigma), evaluator(e) {}

template <class Objective>
void GradientFD::differentiate(Vector<double>& out, Model* m, Objective&& objective) {
  const Vector<double>* current = m->getWeights(-1);
  // A copy, since the setWeights calls below change the model while w has to keep the starting
  // point.
  const Vector<double> w = current != nullptr ? *current : Vector<double>();
  const int F = w.getLength();
  out.create(F);
  if (evaluator == nullptr) return;
  Vector<double> u = w;
  for (int i = 0; i < F; ++i) {
    // The product is tested rather than the weight, so a weight small enough for it to underflow
    // also gets the fixed step. For w = -2 the step is 2e-6.
    const double h = w[i] * 1e-6 != 0.0 ? std::fabs(w[i]) * 1e-6 : 1e-6;
    u[i] = w[i] + h;
    const double delta = u[i] - w[i];  // the step as represented
    m->setWeights(&u);
    const double ePlus = objective();
    u[i] = u[i] - 2.0 * delta;
    m->setWeights(&u);
    const double eMinus = objective();
    out[i] = (ePlus - eMinus) / (2.0 * delta);
    u[i] = w[i];
  }
  m->setWeights(&w);
}

double GradientFD::computeGradient(Vector<double>& out, Model* m, DataSequence* seq) {
  if (m == nullptr) return 0.0;
  differentiate(out, m, [&] { return evaluator->computeError(seq, m); });
  return 0.0;
}

double GradientFD::computeGradient(Vector<double>& out, Model* m, DataSet* data) {
  if (m == nullptr) return 0.0;
  differentiate(out, m, [&] { return evaluator->computeError(data, m); });
  return 0.0;
}
