// The fast path of the chain engine: the direct potentials of a sequence
// (DirectLayout) and the scaled linear-domain forward-backward of FastChain.
// The chain engine hands it out through InferenceEngine::directChain when it
// would solve a sequence this way, so that callers needing only the node
// marginals skip the edge beliefs.
#pragma once

#include <vector>

#include "data/Matrix.h"
#include "inference/Beliefs.h"
#include "inference/FastChain.h"

class DataSequence;
class FeatureGenerator;
class Model;

class FastChainPath {
 public:
  // log Z into logZ and, when bel is given, its node and edge beliefs (the
  // layout of ChainEngine::computeBeliefsLogFB). False when the direct
  // layout cannot serve the sequence or a scale would underflow; the caller
  // then takes the log-space algorithm.
  bool beliefs(Beliefs* bel, FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
               bool maskStates, double& logZ);
  // Node marginals only, into probs (K rows x T columns); false (probs
  // unspecified) when the path cannot serve the sequence. Needs no edge
  // beliefs, so memory stays O(T K).
  bool nodeMarginals(Matrix<double>& probs, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                     int seqLabel, bool maskStates);

 private:
  // Lays out the direct potentials of seq into N (T x K) and E (K x K) and
  // sizes C; mask becomes the allowed states or null. False when the direct
  // layout cannot serve the sequence.
  bool potentials(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                  bool maskStates, const Matrix<int>*& mask);

  DirectLayout layout;    // direct potentials of the current call
  FastChain chain;        // scaled forward-backward buffers
  std::vector<double> N;  // T x K frame-major: node log potentials
  std::vector<double> E;  // K x K column-major (rows = state at t - 1): transition log potentials
  std::vector<double> C;  // K x K column-major: summed edge marginals
};
