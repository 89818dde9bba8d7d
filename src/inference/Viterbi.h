// Most probable state path of a chain: max-product in log space over the
// node and edge log potentials that forward-backward uses
// (ChainEngine::computeLogMi),
// so the path is the mode of the same distribution whose marginals the
// marginal decoding reads.
//
// Method: the Viterbi recursion (Viterbi 1967; Rabiner 1989, section III.B,
// equations 32a-35), in the log domain:
//   delta_0(b) = R_0(b)
//   delta_t(b) = max_a [delta_{t-1}(a) + M_t(a, b)] + R_t(b),  psi_t(b) = argmax_a
//   path_{T-1} = argmax_b delta_{T-1}(b), path_{t-1} = psi_t(path_t).
// Ties keep the lower state, at every max and at the final argmax.
#pragma once

#include <vector>

#include "data/Matrix.h"

class DataSequence;
class FeatureGenerator;
class Model;

class ViterbiDecoder {
 public:
  // Fills path with the best state of every frame (T entries, a column) and
  // returns the log score of that path (the sum of its node and edge log
  // potentials, not normalised by Z). A sequence of length 0 gives an empty
  // path and 0; a model without states gives T zeros and LOG_ZERO.
  // maskStates: states the model's state matrix forbids get LOG_ZERO.
  double decode(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                bool maskStates, Vector<int>& path);

 private:
  Matrix<double> Mi;          // K x K, rows = state at t - 1, columns = state at t
  Vector<double> Ri;          // K node log potentials at t
  std::vector<double> delta;  // K: best log score of a prefix ending in each state
  std::vector<double> next;   // K: delta of the next position
  std::vector<int> back;      // T x K frame-major: psi_t(b) at back[t * K + b]
};
