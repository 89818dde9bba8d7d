/*
 * Evaluates the bump's gradient in closed form: ddOffset fills out with d and returns its squared
 * length, then one exponential factor scales every entry. The sequence and the data set play no
 * part, so the second overload simply forwards to the first.
 */
#include "objectives/GradientDD.h"

#include <cmath>

#include "model/Model.h"
#include "objectives/EvaluatorDD.h"

GradientDD::GradientDD(InferenceEngine* engine, FeatureGenerator* generator, double sigma,
                       Vector<double>* c)
    : Gradient(engine, generator, sigma), centre(ddNegatedCentre(c)) {}

double GradientDD::computeGradient(Vector<double>& out, Model* m, DataSequence*) {
  if (m == nullptr || m->getWeights(-1) == nullptr) return 0.0;
  const double s = ddOffset(*m->getWeights(-1), centre, &out);
  const double scale = std::exp(-0.5 * s);
  for (int i = 0; i < out.getLength(); ++i) out[i] *= scale;
  return 0.0;
}

double GradientDD::computeGradient(Vector<double>& out, Model* m, DataSet*) {
  return computeGradient(out, m, static_cast<DataSequence*>(nullptr));
}
