#pragma once

#include <memory>

#include "inference/Beliefs.h"
#include "objectives/ChainTerms.h"
#include "objectives/Gradient.h"

// Base of the gradients of the three models (crf, hcrf, ldcrf): copies for the threads of the
// data-set calls (Self's constructor with the same factor) and the kind of
// objective (as Evaluator::objectiveKind).
template <class Self, int kind>
class ModelGradient : public Gradient {
 public:
  using Gradient::Gradient;
  std::unique_ptr<Gradient> cloneFor(InferenceEngine* engine,
                                     FeatureGenerator* generator) const override {
    return std::make_unique<Self>(engine, generator, regFactor);
  }
  int objectiveKind() const override { return kind; }

 protected:
  FastChain chain;  // scaled forward-backward of the one-pass path
};
