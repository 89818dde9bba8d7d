// GradientCRF: exact gradient of the CRF objective, expected minus observed
// feature counts (plus w / sigma^2 for the data set).
#pragma once

#include <vector>

#include "objectives/ModelGradient.h"

class GradientCRF : public ModelGradient<GradientCRF, 1> {
 public:
  using Gradient::computeGradient;  // the data-set gradient
  using ModelGradient::ModelGradient;

  // Adds the sequence's expected minus observed counts onto out (sized to F
  // first). One belief computation, one pass over node and edge features.
  // A sequence without a state label per frame adds nothing.
  double computeGradient(Vector<double>& out, Model* m, DataSequence* seq) override;
  // One forward-backward on direct potentials gives the value and the
  // gradient.
  bool prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient, double& value,
                            bool& gradientDone, objectives::GradientAdditions& later) override;

 private:
  Beliefs beliefs;               // marginals of the current sequence, reused across calls
  objectives::ChainTerms terms;  // one-pass working data (direct layout, potentials, marginals)
  // Long sequences: the chunks' label scores and transition counts.
  std::vector<double> labelScratch;
  std::vector<int> labelCounts;
};
