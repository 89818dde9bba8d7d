#include "objectives/GradientHCRF.h"

#include <algorithm>
#include <cmath>

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "inference/LogSpace.h"
#include "objectives/SequenceWalk.h"

GradientHCRF::GradientHCRF(InferenceEngine* engine, FeatureGenerator* generator, double sigma)
    : Gradient(engine, generator, sigma) {}

GradientHCRF::~GradientHCRF() {}

double GradientHCRF::LogSum(Vector<double>& v) {
  const int n = v.getLength();
  return n > 0 ? logspace::logSum(v.getValues(), n) : 0.0;
}

void GradientHCRF::getRow(int r, Matrix<double> M, Vector<double>* v) {
  if (v == nullptr || r < 0 || r >= M.getHeight()) return;
  const int n = std::min(M.getWidth(), v->getLength());
  for (int c = 0; c < n; ++c) (*v)[c] = M(r, c);
}

double GradientHCRF::computeGradient(Vector<double>& out, Model* m, DataSequence* seq) {
  if (inferenceEngine == nullptr || featureGenerator == nullptr || seq == nullptr || m == nullptr)
    return 0.0;
  out.create(numberOfFeatures());  // replaced: F zeros
  const int L = m->getNumberOfSequenceLabels();
  if (L <= 0) return 0.0;
  const int T = seq->length();
  const int S = m->getNumberOfStates();
  const int yTrue = seq->getSequenceLabel();

  labelBeliefs.resize(L);
  if (logZ.getLength() != L) logZ.create(L);
  for (int y = 0; y < L; ++y) {
    inferenceEngine->computeBeliefs(labelBeliefs[y], featureGenerator, seq, m, 1, y, false);
    logZ[y] = labelBeliefs[y].partition;
  }
  const double logZAll = LogSum(logZ);

  double* g = out.getValues();
  for (int y = 0; y < L; ++y) {
    // d/dw of -log p(y* | x) collects p(y | x) E_y over every label and
    // -E_{y*} for the true one.
    const double coef = std::exp(logZ[y] - logZAll) - (y == yTrue ? 1.0 : 0.0);
    if (coef == 0.0) continue;  // L = 1, or a label with no probability mass
    const Beliefs& bel = labelBeliefs[y];
    if (!objectives::nodeBeliefsFit(bel, T, S)) continue;
    for (int n = 0; n < T; ++n) {
      const Vector<double>& b = bel.nodeBeliefs[n];
      featureVector* fv = featureGenerator->getFeatures(seq, m, n, -1, y);
      for (const feature& f : *fv) g[f.globalId] += coef * (b[f.nodeState] * f.value);
    }
    objectives::forEachEdge(m, seq, T, [&](int p, int n, int e) {
      if (!objectives::edgeBeliefFits(bel, e, S)) return;
      const Matrix<double>& b = bel.edgeBeliefs[e];
      featureVector* fv = featureGenerator->getFeatures(seq, m, n, p, y);
      for (const feature& f : *fv) g[f.globalId] += coef * (b(f.prevNodeState, f.nodeState) * f.value);
    });
  }
  return 0.0;
}
