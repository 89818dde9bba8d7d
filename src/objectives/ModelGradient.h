#pragma once

#include <memory>

#include "inference/Beliefs.h"
#include "objectives/ChainTerms.h"
#include "objectives/Gradient.h"

// Base of the gradients of the three models (crf, hcrf, ldcrf), with the
// buffers of their one-pass path.
template <class Self, int kind>
class ModelGradient : public ModelObjective<Gradient, Self, kind> {
 public:
  using ModelObjective<Gradient, Self, kind>::ModelObjective;

 protected:
  FastChain chain;  // scaled forward-backward of the one-pass path
};
