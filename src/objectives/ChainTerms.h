// Working data of the one-pass value and gradient on fast chains, shared by
// the crf, hcrf and ldcrf gradients: the direct layout of one label, its
// potentials, marginals and summed edge marginals.
#pragma once

#include <vector>

#include "data/DataSequence.h"
#include "features/FeatureGenerator.h"
#include "inference/FastChain.h"
#include "inference/InferenceEngineBP.h"
#include "model/Model.h"

namespace objectives {

struct ChainTerms {
  DirectLayout layout;
  // N: T x K node log potentials (frame-major); E: K x K transition log
  // potentials (column-major); P: T x K node marginals (frame-major, when
  // kept); C: K x K summed edge marginals (column-major).
  std::vector<double> N, E, P, C;

  // Direct layout and potentials of seq under seqLabel; false when the
  // sequence is not a plain chain the fast path can serve, or when
  // forGradient and the layout's global ids do not fit the full weight
  // vector.
  bool build(FeatureGenerator* fGen, DataSequence* seq, Model* m, int seqLabel, bool forGradient) {
    if (!layout.build(fGen, seq, m, seqLabel)) return false;
    if (forGradient && !layout.fitsGradient(fGen->getNumberOfFeatures(ALL_FEATURE_TYPES, -1)))
      return false;
    const size_t TK = static_cast<size_t>(layout.T) * layout.K;
    const size_t KK = static_cast<size_t>(layout.K) * layout.K;
    N.resize(TK);
    E.resize(KK);
    C.resize(KK);
    const double* w = m->getWeights(seqLabel)->getValues();
    layout.nodePotentials(w, *seq->getPrecomputedFeatures(), N.data());
    layout.edgePotentials(w, E.data());
    return true;
  }
  // keepP: the marginals go to P (else they stay in chain.marginals()).
  bool run(FastChain& chain, const Matrix<int>* mask, bool marginals, double& logZ, bool keepP) {
    if (keepP) P.resize(N.size());
    return chain.run(N.data(), E.data(), layout.T, layout.K, mask, marginals, logZ,
                     keepP ? P.data() : nullptr, C.data());
  }
};

// True when the one-pass path may serve seq: a fast engine on a chain model
// and a sequence without a graph of its own (the gradients walk the graph
// the model gives the sequence; the engine always takes the chain).
inline bool fastChainApplies(InferenceEngine* engine, Model* m, DataSequence* seq) {
  const auto* bp = dynamic_cast<const InferenceEngineBP*>(engine);
  return bp != nullptr && bp->getInferenceMode() == INFERENCE_FAST && m != nullptr &&
         seq != nullptr && m->getAdjencyMatType() == ADJMAT_CHAIN && m->usesImplicitChain(seq);
}

}  // namespace objectives
