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

#include "data/DataSequence.h"
#include "data/DataSet.h"
#include "data/Matrix.h"

class InferenceEngine;
class FeatureGenerator;
class Model;

class Gradient {
 public:
  Gradient();
  Gradient(InferenceEngine* engine, FeatureGenerator* generator, double regFactor);
  virtual ~Gradient();

  void setRegFactor(double sigma) { regFactor = sigma; }
  double getRegFactor() const { return regFactor; }

  // Gradient of one sequence's negative log-likelihood (see the output
  // convention above; GradientHCRF replaces the contents instead).
  virtual double computeGradient(Vector<double>& out, Model* m, DataSequence* seq) = 0;
  // Gradient of the data-set objective; see the convention above.
  virtual double computeGradient(Vector<double>& out, Model* m, DataSet* data);

  // F, the length of the full weight vector (0 without generator).
  int numberOfWeights() const { return numberOfFeatures(); }

  // Adds w_i / regFactor^2 to out[i] for every i < F; nothing when regFactor is 0.
  void addRegularization(Vector<double>& out, Model* m) const;

  InferenceEngine* getInferenceEngine() const { return inferenceEngine; }
  FeatureGenerator* getFeatureGenerator() const { return featureGenerator; }
  void setNumThreads(int n) { numThreads = n < 1 ? 1 : n; }
  int getNumThreads() const { return numThreads; }
  // As Evaluator::cloneFor and Evaluator::objectiveKind.
  virtual Gradient* cloneFor(InferenceEngine* engine, FeatureGenerator* generator) const;
  virtual int objectiveKind() const { return 0; }

  // One pass over a sequence for its value and gradient (the fast chain
  // path). Returns false when it cannot serve the sequence (nothing done).
  // Otherwise value = the per-sequence value the evaluator of the same kind
  // computes, bit for bit; when g is given (F entries) the per-sequence
  // gradient is added onto it and gradientDone says so -- false leaves g
  // untouched and the caller computes the gradient by computeGradient.
  virtual bool computeSequenceTerms(Model* m, DataSequence* seq, double* g, double& value,
                                    bool& gradientDone);

 protected:
  // F, the length of the full weight vector (0 without generator).
  int numberOfFeatures() const;
  // Makes out a column of F zeros unless it already has F entries.
  void sizeOutput(Vector<double>& out, int F) const;

  InferenceEngine* inferenceEngine;    // not owned
  FeatureGenerator* featureGenerator;  // not owned
  double regFactor;                    // sigma of the Gaussian prior; 0 disables it
  int numThreads = 1;
  Vector<double> work;  // F x 1, per-sequence buffer of the data-set loop
};
