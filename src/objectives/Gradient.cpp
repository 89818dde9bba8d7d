#include "objectives/Gradient.h"

#include <algorithm>

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/Objective.h"

Gradient::Gradient() : inferenceEngine(nullptr), featureGenerator(nullptr), regFactor(0.0) {}

Gradient::Gradient(InferenceEngine* engine, FeatureGenerator* generator, double sigma)
    : inferenceEngine(engine), featureGenerator(generator), regFactor(sigma) {}

Gradient::~Gradient() {}

int Gradient::numberOfFeatures() const {
  return featureGenerator != nullptr ? featureGenerator->getNumberOfFeatures(ALL_FEATURE_TYPES, -1)
                                     : 0;
}

void Gradient::sizeOutput(Vector<double>& out, int F) const {
  if (out.getLength() != F) out.create(F);
}

double Gradient::computeGradient(Vector<double>& out, Model* m, DataSet* data) {
  if (inferenceEngine == nullptr || featureGenerator == nullptr || m == nullptr) return 0.0;
  const int F = numberOfFeatures();
  sizeOutput(out, F);
  if (getPartialSumExchange() != nullptr) {
    // Part of the data on each process: the block sums of Objective,
    // combined across processes, added onto the output (regulariser included).
    Vector<double> total;
    Objective(nullptr, this).valueAndGradient(m, data, total);
    for (int i = 0, n = std::min(F, total.getLength()); i < n; ++i) out[i] += total[i];
    return 0.0;
  }
  if (data != nullptr) {
    // Each sequence goes into a zeroed work vector that is then added to the
    // output, so the sums are the same whatever computes the per-sequence parts.
    for (DataSequence* seq : *data) {
      work.create(F);
      computeGradient(work, m, seq);
      const int n = std::min(F, work.getLength());
      double* o = out.getValues();
      const double* g = work.getValues();
      for (int i = 0; i < n; ++i) o[i] += g[i];
    }
  }
  addRegularization(out, m);
  return 0.0;
}

void Gradient::addRegularization(Vector<double>& out, Model* m) const {
  // A NaN factor counts as non-zero, as for any other value but 0.
  if (regFactor == 0.0 || m == nullptr) return;
  const Vector<double>* w = m->getWeights(-1);
  if (w == nullptr) return;
  const double s2 = regFactor * regFactor;
  const int n = std::min(out.getLength(), w->getLength());
  for (int i = 0; i < n; ++i) out[i] += (*w)[i] / s2;
}
