// The chain engine: marginals and log Z of a sequence taken as a chain
// (position i joined to i - 1). INFERENCE_FAST runs the scaled
// forward-backward on direct potentials (FastChainPath.h) and falls back,
// per call, to the log-space algorithm where that path cannot serve the
// sequence or a scale would underflow; INFERENCE_EXACT (the default of a new
// engine; the toolboxes select their own mode, fast unless asked otherwise)
// runs the log-space algorithm throughout (ChainFB.cpp). The fast/exact
// choice is made here and nowhere else: callers that compute from direct
// potentials themselves ask directChain first.
//
// One engine serves one computation at a time: its working buffers are
// members, so several threads may each use an engine of their own.
//
// Defined results beyond the usual inputs: a sequence of length 0 has no
// beliefs and log Z = 0 (the empty product); a model without states gives
// node vectors of 0 entries and log Z = LOG_ZERO for a non-empty sequence;
// maskStates with no state matrix masks nothing; a missing weight vector
// scores every feature 0; features whose id lies outside the weight vector,
// or whose states lie outside 0 .. K - 1, are skipped.
#pragma once

#include <memory>
#include <vector>

#include "data/Matrix.h"
#include "inference/Beliefs.h"
#include "inference/FastChainPath.h"
#include "inference/InferenceEngine.h"

class ChainEngine : public InferenceEngine {
 public:
  ChainEngine() = default;
  ChainEngine(const ChainEngine&) = delete;
  ChainEngine& operator=(const ChainEngine&) = delete;

  void setInferenceMode(int mode) override {
    inferenceMode = mode == INFERENCE_EXACT ? INFERENCE_EXACT : INFERENCE_FAST;
  }
  int getInferenceMode() const override { return inferenceMode; }

  int computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                     int withPartition, int seqLabel, bool maskStates) override;
  double computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                          bool maskStates) override;
  // The fast path in fast mode (for any model given), null in exact mode.
  FastChainPath* directChain(const Model* model, const DataSequence* seq) override;
  std::unique_ptr<InferenceEngine> newWorker() const override;

  // ---- log-space forward-backward (ChainFB.cpp) ----
  // T = length, K = states. Fills nodeBeliefs (T columns of K) and
  // edgeBeliefs (2T - 2 matrices K x K; entry i - 1 joins positions i - 1 and
  // i, rows = states at i - 1; entries T - 1 .. 2T - 3 are zero), and
  // partition = log Z. withPartition is ignored. Returns 1.
  int computeBeliefsLogFB(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                          int withPartition, int seqLabel, bool maskStates);
  // The same computation as computeBeliefsLogFB in the linear domain, without
  // rescaling (overflows for long sequences or large weights). Returns 1.
  int computeBeliefsFB(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                       int withPartition, int seqLabel, bool maskStates);

  // ---- potentials (Potentials.cpp) ----
  // Potentials of chain position i. Mi: K x K, rows = states at i - 1,
  // columns = states at i (all zero for i = 0); Ri: K entries. Both must be
  // sized already and are overwritten. takeExp: e^x of every entry (a
  // forbidden state then gets 0 instead of LOG_ZERO). maskStates: states the
  // state matrix forbids at i get the forbidden value in Ri; Mi is never
  // masked. Uses no engine state.
  static void computeLogMi(FeatureGenerator* fGen, Model* model, DataSequence* seq, int i,
                           int seqLabel, Matrix<double>& Mi, Vector<double>& Ri, bool takeExp,
                           bool maskStates);

 private:
  // log Z of the chain by the forward pass alone; bit-identical to the
  // partition computeBeliefsLogFB writes for the same arguments.
  double computePartitionFB(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                            bool maskStates);

  int inferenceMode = INFERENCE_EXACT;
  FastChainPath fast;  // the fast path and its buffers
  // Log-space working data, grown as needed. Beliefs passes: T x K node
  // potentials (position-major), then alpha, next and scratch of K entries;
  // partition pass: alpha, next and the node potentials of K entries, then a
  // K x K transition matrix (column-major).
  std::vector<double> chainWork;
};
