// Interface of every inference engine: marginals and log partition function
// of one sequence under a model's weights.
#pragma once

#include <memory>

#include "data/Matrix.h"
#include "inference/Beliefs.h"

class DataSequence;
class FastChainPath;
class FeatureGenerator;
class Model;

// Log potential of a forbidden state; used instead of minus infinity so that
// log-space sums stay finite.
constexpr double LOG_ZERO = -1e100;

// How chains are solved: INFERENCE_FAST (scaled linear-domain forward-backward
// with direct potentials, falling back to log space where a scale would
// underflow) or INFERENCE_EXACT (the log-space algorithm throughout).
enum InferenceMode { INFERENCE_FAST = 0, INFERENCE_EXACT = 1 };

class InferenceEngine {
 public:
  InferenceEngine() = default;
  virtual ~InferenceEngine() = default;

  // Fills bel.nodeBeliefs and bel.edgeBeliefs with the marginals of seq.
  // withPartition: non-zero also asks for bel.partition where the engine
  // would otherwise skip it. seqLabel: -1 for features without a sequence
  // label (full weight vector), y >= 0 for the features and weights of label y.
  // maskStates: restrict to the states allowed by Model::getStateMatrix(seq).
  // The result carries nothing callers use.
  virtual int computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                             int withPartition, int seqLabel, bool maskStates) = 0;

  // log Z of seq (same seqLabel and maskStates meaning as above).
  virtual double computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                  int seqLabel, bool maskStates) = 0;

  // INFERENCE_FAST or INFERENCE_EXACT for the chains the engine solves;
  // engines without a fast path keep INFERENCE_EXACT and ignore the call.
  virtual void setInferenceMode(int /*mode*/) {}
  virtual int getInferenceMode() const { return INFERENCE_EXACT; }

  // The fast chain path that serves seq under model when this engine would
  // solve it that way (fast mode, chain model), else null. Callers that
  // compute from direct potentials themselves ask here first, so that the
  // fast/exact choice stays with the engine.
  virtual FastChainPath* directChain(const Model* /*model*/, const DataSequence* /*seq*/) {
    return nullptr;
  }

  // A new engine of the same kind and settings, with buffers of its own, for
  // another thread; null when the engine serves one thread only.
  virtual std::unique_ptr<InferenceEngine> newWorker() const { return nullptr; }

  // Number of entries equal to 1 in the leading n x n block of adj, divided
  // by 2 (a symmetric matrix counts each edge twice). A null matrix has no
  // edges; the block is clipped to the matrix.
  static int CountEdges(const Matrix<unsigned char>* adj, int n) {
    if (adj == nullptr) return 0;
    if (n > adj->getHeight()) n = adj->getHeight();
    if (n > adj->getWidth()) n = adj->getWidth();
    int ones = 0;
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) ones += (*adj)(r, c) == 1;
    return ones / 2;
  }
};
