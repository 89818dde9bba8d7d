// The engine every toolbox uses: the chain engine for ADJMAT_CHAIN models
// (ChainEngine.h), the tree engine on the graph of each sequence otherwise
// (TreeEngine.h). The choice is made per call from the model; the inference
// mode goes to the chain engine (the tree engine has no fast path).
#pragma once

#include <memory>

#include "inference/ChainEngine.h"
#include "inference/InferenceEngine.h"
#include "inference/TreeEngine.h"

class ChainOrTreeEngine : public InferenceEngine {
 public:
  ChainOrTreeEngine() = default;
  ChainOrTreeEngine(const ChainOrTreeEngine&) = delete;
  ChainOrTreeEngine& operator=(const ChainOrTreeEngine&) = delete;

  int computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                     int withPartition, int seqLabel, bool maskStates) override;
  double computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                          bool maskStates) override;
  // INFERENCE_EXACT for a new engine, as the chain engine's.
  void setInferenceMode(int mode) override { chain.setInferenceMode(mode); }
  int getInferenceMode() const override { return chain.getInferenceMode(); }
  // The chain engine's fast path for chain models, null for the others.
  FastChainPath* directChain(const Model* model, const DataSequence* seq) override;
  std::unique_ptr<InferenceEngine> newWorker() const override;

 private:
  ChainEngine chain;
  TreeEngine tree;
};
