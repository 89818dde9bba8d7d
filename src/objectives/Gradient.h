// Gradient: derivative of an evaluator's objective with respect to every
// entry of the full weight vector (indexed by global feature id).
//
// Output convention, shared by every gradient: the vector has
// F = FeatureGenerator::getNumberOfFeatures(ALL_FEATURE_TYPES, -1) entries.
// When its length is not F it is reallocated as a column of F zeros;
// otherwise the per-sequence gradient is added onto its contents (callers
// hand in zeros). The data-set gradient is the sum of the per-sequence
// gradients plus w / sigma^2 when sigma (regFactor) is not 0, summed as
// Objective sums it (blocks of consecutive sequences, on the gradient's
// threads, one pass per sequence where the model type has one) and then
// added onto the caller's vector.
// Both computeGradient forms return 0.
#pragma once

#include <memory>

#include "data/DataSequence.h"
#include "data/DataSet.h"
#include "data/Matrix.h"
#include "objectives/ChainTerms.h"
#include "objectives/ObjectiveBase.h"

class Gradient : public ObjectiveBase {
 public:
  Gradient() : ObjectiveBase(nullptr, nullptr, 0.0) {}
  Gradient(InferenceEngine* engine, FeatureGenerator* generator, double regFactor)
      : ObjectiveBase(engine, generator, regFactor) {}
  virtual ~Gradient() = default;

  // Gradient of one sequence's negative log-likelihood (see the output
  // convention above; GradientHCRF replaces the contents instead).
  virtual double computeGradient(Vector<double>& out, Model* m, DataSequence* seq) = 0;
  // Gradient of the data-set objective; see the convention above.
  virtual double computeGradient(Vector<double>& out, Model* m, DataSet* data);

  // F, the length of the full weight vector (0 without generator).
  int numberOfWeights() const { return numberOfFeatures(); }

  // Adds w_i / regFactor^2 to out[i] for every i < F; nothing when regFactor is 0.
  void addRegularization(Vector<double>& out, Model* m) const;

  // As Evaluator::cloneFor and Evaluator::objectiveKind.
  virtual std::unique_ptr<Gradient> cloneFor(InferenceEngine* engine,
                                             FeatureGenerator* generator) const;
  virtual int objectiveKind() const { return 0; }

  // One pass over a sequence for its value and gradient (the fast chain
  // path). Returns false when it cannot serve the sequence (nothing done).
  // Otherwise value = the per-sequence value the evaluator of the same kind
  // computes, bit for bit; when g is given (F entries) the per-sequence
  // gradient is added onto it and gradientDone says so -- false leaves g
  // untouched and the caller computes the gradient by computeGradient.
  bool computeSequenceTerms(Model* m, DataSequence* seq, double* g, double& value,
                            bool& gradientDone);
  // computeSequenceTerms in two steps: this one computes value and, when
  // withGradient, the gradient's additions into later (made by
  // later.addTo(g), which gives computeSequenceTerms's bits), leaving
  // gradientDone as computeSequenceTerms would. Default: false (no one-pass
  // path).
  virtual bool prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient, double& value,
                                    bool& gradientDone, objectives::GradientAdditions& later);
  // prepareSequenceTerms for the sequences seqs[0..n-1] at once: entry i of
  // the result holds what the i-th call gives (return value as onePass),
  // bit for bit. The result lives in the gradient until its next call.
  const objectives::SequenceGroup& prepareGroup(Model* m, DataSequence* const* seqs, int n,
                                                bool withGradient);
  // True when prepareGroup is faster than one sequence at a time for m
  // (default false: each sequence's buffers would be kept until the group
  // ends, for nothing).
  virtual bool groupsSequences(Model* m) const;

 protected:
  // F, the length of the full weight vector (0 without generator).
  int numberOfFeatures() const;
  // The additions of computeSequenceTerms's own calls.
  std::unique_ptr<objectives::GradientAdditions> ownAdditions;
  // The work of prepareGroup into group (reset to n entries). Default: one
  // prepareSequenceTerms call per sequence.
  virtual void prepareGroupTerms(Model* m, DataSequence* const* seqs, int n, bool withGradient,
                                 objectives::SequenceGroup& group);
  std::unique_ptr<objectives::SequenceGroup> group;  // prepareGroup's result
  // Makes out a column of F zeros unless it already has F entries.
  void sizeOutput(Vector<double>& out, int F) const;
  // Start of every computeSequenceTerms: gradientDone = false; true when
  // the one-pass (fast chain) path may serve seq.
  bool onePassApplies(Model* m, DataSequence* seq, bool& gradientDone) const;
  // End of computeSequenceTerms for a sequence that neither the value nor
  // the gradient counts: value 0, gradient done; returns true.
  static bool countsNothing(double& value, bool& gradientDone) {
    value = 0.0;
    gradientDone = true;
    return true;
  }
};
