// EvaluatorCRF: objective of the linear-chain CRF, whose node states are the
// observed frame labels: -log p(labels | observations) = log Z - score.
#pragma once

#include "inference/FastChain.h"
#include "objectives/ChainGroup.h"
#include "objectives/Evaluator.h"

class EvaluatorCRF : public ModelEvaluator<EvaluatorCRF, 1> {
 public:
  using Evaluator::computeError;  // the data-set objective
  using ModelEvaluator::ModelEvaluator;

  // log Z - score of the sequence's own labels. 0 without engine/generator
  // and for a sequence without a state label per frame (it cannot be scored;
  // GradientCRF gives it no contribution either).
  double computeError(DataSequence* seq, Model* m) override;
  // The fast chains that fit go through the vector lanes together (the
  // same bits as one by one).
  void computeErrors(DataSequence* const* seqs, int n, Model* m, double* values) override;
  bool groupsSequences(Model* m) const override;

 private:
  DirectLayout layout;           // direct layout of the sequence on fast chains
  objectives::ChainTerms terms;  // a group member's potentials
  objectives::ChainGroup lanes;  // a group's chains for the vector lanes
  std::vector<int> order;        // a group's sequences by length
};
