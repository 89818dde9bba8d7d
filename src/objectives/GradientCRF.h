// GradientCRF: exact gradient of the CRF objective, expected minus observed
// feature counts (plus w / sigma^2 for the data set).
#pragma once

#include <vector>

#include "objectives/ChainGroup.h"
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
  // With few enough states for the vector lanes.
  bool groupsSequences(Model* m) const override;

 protected:
  // The chains of a group that fit the vector lanes (same transitions, few
  // states, short enough) go through LaneChains eight at a time, shortest
  // first; the others, and any the lanes refuse, as prepareSequenceTerms.
  void prepareGroupTerms(Model* m, DataSequence* const* seqs, int n, bool withGradient,
                         objectives::SequenceGroup& group) override;

 private:
  // prepareSequenceTerms from terms already built for seq.
  bool finishSequence(Model* m, DataSequence* seq, bool withGradient, double& value,
                      bool& gradientDone, objectives::GradientAdditions& later);
  Beliefs beliefs;               // marginals of the current sequence, reused across calls
  objectives::ChainTerms terms;  // one-pass working data (direct layout, potentials, marginals)
  // Long sequences: the chunks' label scores and transition counts.
  std::vector<double> labelScratch;
  std::vector<int> labelCounts;
  objectives::ChainGroup lanes;  // a group's chains for the vector lanes
  std::vector<int> order;        // a group's sequences by length
};
