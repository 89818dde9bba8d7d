// The fast chain path of InferenceEngineBP: direct potentials and the scaled
// forward-backward of FastChain.h, with the log-space algorithm as fallback.
#include <algorithm>

#include "features/FeatureGenerator.h"
#include "inference/InferenceEngineBP.h"
#include "model/Model.h"

// Solves a chain sequence by scaled forward-backward on potentials summed directly from the raw
// features. fastBeliefs and computeNodeMarginals both have fastPotentials fill the member buffers
// fastN, fastE and fastC, then pass these to fastChain, so one engine can serve only one call at a
// time. A false return means the outputs are not usable and the caller must take another path.
bool InferenceEngineBP::fastPotentials(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                                       int seqLabel, bool maskStates, const Matrix<int>*& mask) {
  // The build must come first: it sets the T and K that size the buffers below. When it fails,
  // mask and the buffers are left as they were.
  if (!fGen || !seq || !model || !fastLayout.build(fGen, seq, model, seqLabel)) return false;
  const int T = fastLayout.T, K = fastLayout.K;
  const size_t TK = static_cast<size_t>(T) * K, KK = static_cast<size_t>(K) * K;
  mask = maskStates ? model->getStateMatrix(seq) : nullptr;
  const double* w = model->getWeights(seqLabel)->getValues();
  const Matrix<double>& raw = *seq->getPrecomputedFeatures();
  fastN.resize(TK);
  fastE.resize(KK);
  fastC.resize(KK);
  fastLayout.nodePotentials(w, raw, fastN.data());
  fastLayout.edgePotentials(w, fastE.data());
  return true;
}

bool InferenceEngineBP::fastBeliefs(Beliefs* bel, FeatureGenerator* fGen, DataSequence* seq,
                                    Model* model, int seqLabel, bool maskStates, double& logZ) {
  const Matrix<int>* mask = nullptr;
  if (!fastPotentials(fGen, seq, model, seqLabel, maskStates, mask)) return false;
  const int T = fastLayout.T, K = fastLayout.K;
  if (!bel)
    return fastChain.run(fastN.data(), fastE.data(), T, K, mask, false, logZ, nullptr, nullptr);

  // For T = 4 this makes 6 matrices, of which run fills the first 3, one per transition.
  bel->edgeBeliefs.resize(static_cast<size_t>(2 * T - 2));
  for (Matrix<double>& m : bel->edgeBeliefs) m.create(K, K);
  if (!fastChain.run(fastN.data(), fastE.data(), T, K, mask, true, logZ, nullptr, fastC.data(),
                     &bel->edgeBeliefs))
    return false;
  bel->nodeBeliefs.resize(static_cast<size_t>(T));
  for (int t = 0; t < T; ++t) {
    Vector<double>& v = bel->nodeBeliefs[static_cast<size_t>(t)];
    if (v.getLength() != K || v.getWidth() != 1) v.create(K);
    // P was null, so the marginals lie in fastChain's own forward buffer and must be copied out
    // before its next run.
    const double* p = fastChain.marginals() + static_cast<size_t>(t) * K;
    std::copy(p, p + K, v.getValues());
  }
  bel->partition = logZ;
  return true;
}

bool InferenceEngineBP::computeNodeMarginals(Matrix<double>& probs, FeatureGenerator* fGen,
                                             DataSequence* seq, Model* model, int seqLabel,
                                             bool maskStates) {
  if (inferenceMode != INFERENCE_FAST || !model || model->getAdjencyMatType() != ADJMAT_CHAIN)
    return false;
  const Matrix<int>* mask = nullptr;
  if (!fastPotentials(fGen, seq, model, seqLabel, maskStates, mask)) return false;
  const int T = fastLayout.T, K = fastLayout.K;
  if (probs.getHeight() != K || probs.getWidth() != T) probs.create(T, K);  // K rows x T columns
  double logZ = 0.0;
  // K x T column-major storage matches run's frame-major T x K, so it writes straight into probs:
  // with K = 3, state 1 of frame 2 is entry 7.
  return fastChain.run(fastN.data(), fastE.data(), T, K, mask, true, logZ, probs.getValues(),
                       fastC.data());
}
