// GradientCRF: exact gradient of the CRF objective, expected minus observed
// feature counts (plus w / sigma^2 for the data set).
#pragma once

#include "inference/Beliefs.h"
#include "objectives/ChainTerms.h"
#include "objectives/Gradient.h"

class GradientCRF : public Gradient {
 public:
  Gradient* cloneFor(InferenceEngine* engine, FeatureGenerator* generator) const override;
  int objectiveKind() const override { return 1; }
  // One forward-backward (per label for hcrf, plus the clamped one for
  // ldcrf) on direct potentials gives the value and the gradient.
  bool computeSequenceTerms(Model* m, DataSequence* seq, double* g, double& value,
                            bool& gradientDone) override;
  GradientCRF(InferenceEngine* engine, FeatureGenerator* generator, double regFactor);
  ~GradientCRF() override;

  // Adds the sequence's expected minus observed counts onto out (sized to F
  // first). One belief computation, one pass over node and edge features.
  // A sequence without a state label per frame adds nothing.
  double computeGradient(Vector<double>& out, Model* m, DataSequence* seq) override;
  double computeGradient(Vector<double>& out, Model* m, DataSet* data) override {
    return Gradient::computeGradient(out, m, data);
  }

 private:
  Beliefs beliefs;               // marginals of the current sequence, reused across calls
  objectives::ChainTerms terms;  // one-pass working data
  FastChain chain;
};
