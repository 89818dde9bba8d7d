// The choice between the chain and the tree engines.
#include "inference/ChainOrTreeEngine.h"

#include "model/Model.h"

namespace {
// Reads the model without a null check, so a caller that may hold a null pointer has to test it
// first, as directChain does.
bool isChain(const Model* model) {
  return model->getAdjencyMatType() == ADJMAT_CHAIN;
}
}  // namespace

int ChainOrTreeEngine::computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                                      Model* model, int withPartition, int seqLabel,
                                      bool maskStates) {
  if (isChain(model))
    return chain.computeBeliefs(bel, fGen, seq, model, withPartition, seqLabel, maskStates);
  return tree.computeBeliefs(bel, fGen, seq, model, withPartition, seqLabel, maskStates);
}

double ChainOrTreeEngine::computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                           int seqLabel, bool maskStates) {
  // Branches on the same test as computeBeliefs, so for a given model log Z and the marginals come
  // from the same engine.
  if (isChain(model)) return chain.computePartition(fGen, seq, model, seqLabel, maskStates);
  return tree.computePartition(fGen, seq, model, seqLabel, maskStates);
}

FastChainPath* ChainOrTreeEngine::directChain(const Model* model, const DataSequence* seq) {
  // The null test must stay first, since isChain dereferences the model. A chain model still
  // yields null unless the mode is INFERENCE_FAST.
  return model != nullptr && isChain(model) ? chain.directChain(model, seq) : nullptr;
}

std::unique_ptr<InferenceEngine> ChainOrTreeEngine::newWorker() const {
  auto w = std::make_unique<ChainOrTreeEngine>();
  // Only the mode is carried over; the worker has chain and tree engines of its own.
  w->setInferenceMode(getInferenceMode());
  return w;
}
