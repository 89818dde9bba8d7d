// What an evaluator and a gradient share: the borrowed engine and generator,
// sigma of the Gaussian prior (regFactor, 0 disables it) and the number of
// threads of the data-set calls.
#pragma once

#include <memory>

class DataSequence;
class FeatureGenerator;
class InferenceEngine;
class Model;

class ObjectiveBase {
 public:
  void setRegFactor(double sigma) { regFactor = sigma; }
  double getRegFactor() const { return regFactor; }
  InferenceEngine* getInferenceEngine() const { return inferenceEngine; }
  FeatureGenerator* getFeatureGenerator() const { return featureGenerator; }
  // Threads for the data-set calls (1: the calling thread only). Results do
  // not depend on it.
  void setNumThreads(int n) { numThreads = n < 1 ? 1 : n; }
  int getNumThreads() const { return numThreads; }

 protected:
  ObjectiveBase(InferenceEngine* engine, FeatureGenerator* generator, double sigma)
      : inferenceEngine(engine), featureGenerator(generator), regFactor(sigma) {}
  ~ObjectiveBase() = default;

  // True when there is something to compute with: an engine, a generator
  // and the model (and, in the second form, the sequence).
  bool ready(const Model* m) const {
    return inferenceEngine != nullptr && featureGenerator != nullptr && m != nullptr;
  }
  bool ready(const DataSequence* seq, const Model* m) const { return seq != nullptr && ready(m); }

  InferenceEngine* inferenceEngine;    // not owned
  FeatureGenerator* featureGenerator;  // not owned
  double regFactor;                    // sigma of the Gaussian prior; 0 disables it
  int numThreads = 1;
};

// What the objectives of the three models add to Base (Evaluator or
// Gradient): copies for the threads of the data-set calls (Self's
// constructor with the same factor) and the kind of objective, which pairs
// an evaluator with the gradient that computes the same per-sequence value.
template <class Base, class Self, int kind>
class ModelObjective : public Base {
 public:
  using Base::Base;
  std::unique_ptr<Base> cloneFor(InferenceEngine* engine,
                                 FeatureGenerator* generator) const override {
    return std::make_unique<Self>(engine, generator, this->regFactor);
  }
  int objectiveKind() const override { return kind; }
};
