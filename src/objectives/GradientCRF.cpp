#include "objectives/GradientCRF.h"

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/SequenceWalk.h"

GradientCRF::GradientCRF(InferenceEngine* engine, FeatureGenerator* generator, double sigma)
    : Gradient(engine, generator, sigma) {}

GradientCRF::~GradientCRF() {}

double GradientCRF::computeGradient(Vector<double>& out, Model* m, DataSequence* seq) {
  if (inferenceEngine == nullptr || featureGenerator == nullptr || seq == nullptr || m == nullptr)
    return 0.0;
  sizeOutput(out, numberOfFeatures());
  const int T = seq->length();
  const int S = m->getNumberOfStates();
  if (!objectives::hasStateLabels(seq, T)) return 0.0;

  inferenceEngine->computeBeliefs(beliefs, featureGenerator, seq, m, 0, -1, false);
  if (!objectives::nodeBeliefsFit(beliefs, T, S)) return 0.0;

  const Vector<int>& y = *seq->getStateLabels();
  double* g = out.getValues();

  // Each entry receives belief * value - [state observed] * value: the
  // negation of (observed - expected), term by term.
  for (int n = 0; n < T; ++n) {
    const Vector<double>& b = beliefs.nodeBeliefs[n];
    featureVector* fv = featureGenerator->getFeatures(seq, m, n, -1, -1);
    for (const feature& f : *fv) {
      if (f.nodeState == y[n]) g[f.id] -= f.value;
      g[f.id] += b[f.nodeState] * f.value;
    }
  }
  objectives::forEachEdge(m, seq, T, [&](int p, int n, int e) {
    if (!objectives::edgeBeliefFits(beliefs, e, S)) return;
    const Matrix<double>& b = beliefs.edgeBeliefs[e];
    featureVector* fv = featureGenerator->getFeatures(seq, m, n, p, -1);
    for (const feature& f : *fv) {
      if (f.nodeState == y[n] && f.prevNodeState == y[p]) g[f.id] -= f.value;
      g[f.id] += b(f.prevNodeState, f.nodeState) * f.value;
    }
  });
  return 0.0;
}
