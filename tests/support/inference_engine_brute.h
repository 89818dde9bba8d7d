// Inference by exhaustive enumeration of every assignment of states to the
// nodes, each scored with FeatureGenerator::evaluateLabels and summed in the
// linear domain. Exponential cost: meant for checking the other engines on
// small sequences. Works on any graph (the score walks the adjacency matrix).
//
// Output layout differs from the chain and tree engines:
// - edgeBeliefs has one entry per ordered pair (m, o) of joined nodes, m from
//   0 upwards, o from 0 upwards, m != o, adjacency entry (m, o) equal to 1;
//   entry (v, w) is the probability of v at m and w at o (so each edge comes
//   twice, once per direction). The list is sized to 2 x CountEdges (more when
//   an unsymmetric matrix has more ordered pairs); unused entries stay zero.
// - partition holds Z itself; computePartition returns log Z.
//
// The enumeration writes each assignment into the sequence's state-label
// vector and restores the saved labels afterwards; a sequence without labels
// keeps the column of zeros attached to it.
//
// Defined results: with maskStates, state s is allowed at node i unless the
// state matrix has an entry (s, i) equal to 0 (no state matrix allows every
// state); when no assignment is allowed, Z = 0, log Z = -infinity and every
// belief is 0. When the number of assignments exceeds the int range the
// engine does not enumerate: log Z, Z and every belief are NaN.
#pragma once

#include "inference/InferenceEngine.h"

class InferenceEngineBrute : public InferenceEngine {
 public:
  InferenceEngineBrute() = default;
  ~InferenceEngineBrute() override = default;

  // Node and edge marginals; bel.partition = Z. withPartition is ignored.
  // With maskStates: computeMaskedBeliefs. Returns 1.
  int computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                     int withPartition, int seqLabel, bool maskStates) override;
  // log Z; with maskStates: computeMaskedPartition.
  double computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                          bool maskStates) override;
  // log of the sum over the assignments the state matrix allows.
  double computeMaskedPartition(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                int seqLabel);
  // Marginals over the allowed assignments; the first int is ignored. Returns 1.
  int computeMaskedBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                           int withPartition, int seqLabel);
};
