/*
 * Holds what the gradients share: the data-set gradient, summed through Objective, and the
 * one-pass route for a single sequence or a group. Single and group calls both end in
 * prepareSequenceTerms unless a subclass overrides the group step, and its default declines, which
 * sends the caller to computeGradient. The additions and the group result are created on first use
 * and reused, so calls on one object must not overlap.
 */
#include "objectives/Gradient.h"

#include <algorithm>

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/ChainTerms.h"
#include "objectives/Objective.h"

int Gradient::numberOfFeatures() const {
  return featureGenerator != nullptr ? featureGenerator->getNumberOfFeatures(ALL_FEATURE_TYPES, -1)
                                     : 0;
}

void Gradient::sizeOutput(Vector<double>& out, int F) const {
  if (out.getLength() != F) out.create(F);
}

double Gradient::computeGradient(Vector<double>& out, Model* m, DataSet* data) {
  if (!ready(m)) return 0.0;
  const int F = numberOfFeatures();
  sizeOutput(out, F);
  // The block summation every optimiser uses (regulariser included), added
  // onto the caller's vector.
  Objective objective(nullptr, this);
  // Summed apart from out, whose earlier contents must survive: an entry of 2 with a gradient of
  // 0.5 ends as 2.5.
  Vector<double> total;
  objective.gradient(m, data, total);
  const int n = std::min(F, total.getLength());
  double* o = out.getValues();
  const double* g = total.getValues();
  for (int i = 0; i < n; ++i) o[i] += g[i];
  return 0.0;
}

std::unique_ptr<Gradient> Gradient::cloneFor(InferenceEngine*, FeatureGenerator*) const {
  return nullptr;
}

bool Gradient::computeSequenceTerms(Model* m, DataSequence* seq, double* g, double& value,
                                    bool& gradientDone) {
  if (!ownAdditions) {
    ownAdditions = std::make_unique<objectives::GradientAdditions>();
    ownAdditions->borrow = true;  // added at once, before the next call
  }
  // Without this, the previous sequence's additions would go onto g a second time.
  ownAdditions->clear();
  if (!prepareSequenceTerms(m, seq, g != nullptr, value, gradientDone, *ownAdditions)) return false;
  if (g != nullptr && gradientDone) ownAdditions->addTo(g);
  return true;
}

const objectives::SequenceGroup& Gradient::prepareGroup(Model* m, DataSequence* const* seqs, int n,
                                                        bool withGradient) {
  if (!group) group = std::make_unique<objectives::SequenceGroup>();
  group->reset(n);
  prepareGroupTerms(m, seqs, n, withGradient, *group);
  return *group;
}

bool Gradient::groupsSequences(Model*) const {
  return false;
}

void Gradient::prepareGroupTerms(Model* m, DataSequence* const* seqs, int n, bool withGradient,
                                 objectives::SequenceGroup& g) {
  for (int i = 0; i < n; ++i) {
    objectives::SequenceGroup::Entry& e = g.entries[static_cast<size_t>(i)];
    // Each sequence writes to its own entry, since its additions are applied only after the whole
    // loop has run.
    e.onePass = prepareSequenceTerms(m, seqs[i], withGradient, e.value, e.done, e.additions);
  }
}

bool Gradient::prepareSequenceTerms(Model*, DataSequence*, bool, double&, bool& gradientDone,
                                    objectives::GradientAdditions&) {
  gradientDone = false;
  return false;
}

bool Gradient::onePassApplies(Model* m, DataSequence* seq, bool& gradientDone) const {
  // Cleared before the test so that a refusal also reports no gradient.
  gradientDone = false;
  return ready(m) && objectives::fastChainApplies(inferenceEngine, m, seq);
}

void Gradient::addRegularization(Vector<double>& out, Model* m) const {
  // A NaN factor counts as non-zero, as for any other value but 0.
  if (regFactor == 0.0 || m == nullptr) return;
  const Vector<double>* w = m->getWeights(-1);
  if (w == nullptr) return;
  // This is the derivative of w^2 / (2 regFactor^2): factor 2 and weight 3 add 3 / 4 = 0.75. The
  // sign of the factor has no effect.
  const double s2 = regFactor * regFactor;
  const int n = std::min(out.getLength(), w->getLength());
  for (int i = 0; i < n; ++i) out[i] += (*w)[i] / s2;
}
