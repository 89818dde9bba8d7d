// OptimizerError: a training run that could not take place or could not
// finish (no memory for the optimiser's work storage or for an evaluation).
// The model's weights are those it had before the run. what() is the whole
// message for the user, starting "Quorvel: ".
#pragma once

#include <stdexcept>
#include <string>

class OptimizerError : public std::runtime_error {
 public:
  explicit OptimizerError(const std::string& message) : std::runtime_error(message) {}
};
