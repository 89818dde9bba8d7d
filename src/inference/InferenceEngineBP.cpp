// Construction of InferenceEngineBP and the dispatch between the chain and
// the graph paths.
#include "inference/InferenceEngineBP.h"

#include "model/Model.h"

// Routes each request to a solver by the model's adjacency type. Chains in INFERENCE_FAST mode try
// the fast path first and drop to the log-space algorithm when it returns false; other types take
// the graph path. A new engine starts with zero counts and null pointers.
InferenceEngineBP::InferenceEngineBP()
    : nbNodes(0),
      nbEdges(0),
      nbStates(0),
      adjacency(nullptr),
      currentWeights(nullptr),
      preCount(0),
      postCount(0) {}

int InferenceEngineBP::computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                                      Model* model, int withPartition, int seqLabel,
                                      bool maskStates) {
  if (model->getAdjencyMatType() == ADJMAT_CHAIN) {
    double logZ = 0.0;
    // A failed attempt may already have resized bel.edgeBeliefs, so bel counts as filled only
    // after a true return.
    if (inferenceMode == INFERENCE_FAST &&
        fastBeliefs(&bel, fGen, seq, model, seqLabel, maskStates, logZ))
      return 1;
    return computeBeliefsLogFB(bel, fGen, seq, model, withPartition, seqLabel, maskStates);
  }
  return treeBeliefs(bel, fGen, seq, model, withPartition, seqLabel, maskStates);
}

double InferenceEngineBP::computePartition(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                           int seqLabel, bool maskStates) {
  if (model->getAdjencyMatType() == ADJMAT_CHAIN) {
    double logZ = 0.0;
    // The null bel skips the marginals; on false, logZ is dropped and computed afresh below.
    if (inferenceMode == INFERENCE_FAST &&
        fastBeliefs(nullptr, fGen, seq, model, seqLabel, maskStates, logZ))
      return logZ;
    return computePartitionFB(fGen, seq, model, seqLabel, maskStates);
  }
  return treePartition(fGen, seq, model, seqLabel, maskStates);
}
