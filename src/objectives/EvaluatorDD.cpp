/*
 * Computes an objective that depends on the weights alone. The centre is kept negated, so ddOffset
 * forms w - c by addition, and computeError turns the squared distance into -exp(-0.5 d'd).
 */
#include "objectives/EvaluatorDD.h"

#include <cmath>

#include "model/Model.h"

double ddOffset(const Vector<double>& w, const Vector<double>& negCentre, Vector<double>* d) {
  const int F = w.getLength();
  const int C = negCentre.getLength();
  if (d != nullptr) d->create(F);
  double s = 0.0;
  for (int i = 0; i < F; ++i) {
    const double di = w[i] + (i < C ? negCentre[i] : 0.0);
    if (d != nullptr) (*d)[i] = di;
    s += di * di;
  }
  return s;
}

Vector<double> ddNegatedCentre(const Vector<double>* c) {
  Vector<double> negCentre;
  if (c != nullptr) {
    negCentre = *c;
  } else {
    negCentre.create(2);
    negCentre[0] = 1.0;
    negCentre[1] = 3.0;
  }
  for (int i = 0; i < negCentre.getLength(); ++i) negCentre[i] = -negCentre[i];
  return negCentre;
}

EvaluatorDD::EvaluatorDD(InferenceEngine* engine, FeatureGenerator* generator, Vector<double>* c)
    : Evaluator(engine, generator, 0.0), centre(ddNegatedCentre(c)) {}

double EvaluatorDD::computeError(DataSequence*, Model* m) {
  if (m == nullptr || m->getWeights(-1) == nullptr) return 0.0;
  // With the default centre and w = (0, 0), d = (-1, -3), d'd = 10 and the result is -exp(-5),
  // about -0.0067.
  return -std::exp(-0.5 * ddOffset(*m->getWeights(-1), centre, nullptr));
}

double EvaluatorDD::computeError(DataSet*, Model* m) {
  // The cast selects the per-sequence overload; a bare nullptr would be ambiguous.
  return computeError(static_cast<DataSequence*>(nullptr), m);
}
