// The fast chain path: direct potentials and the scaled forward-backward of
// FastChain.h.
#include "inference/FastChainPath.h"

#include <algorithm>

#include "features/FeatureGenerator.h"
#include "model/Model.h"

bool FastChainPath::potentials(FeatureGenerator* fGen, DataSequence* seq, Model* model,
                               int seqLabel, bool maskStates, const Matrix<int>*& mask) {
  // The build has to succeed before anything else is read: T and K below come from the layout it
  // fills. On failure mask, N, E and C are left as they were.
  if (!fGen || !seq || !model || !layout.build(fGen, seq, model, seqLabel)) return false;
  const int T = layout.T, K = layout.K;
  const size_t TK = static_cast<size_t>(T) * K, KK = static_cast<size_t>(K) * K;
  mask = maskStates ? model->getStateMatrix(seq) : nullptr;
  const double* w = model->getWeights(seqLabel)->getValues();
  const Matrix<double>& raw = *seq->getPrecomputedFeatures();
  // These members keep their capacity between calls, and resize does not clear entries left by an
  // earlier sequence.
  N.resize(TK);
  E.resize(KK);
  C.resize(KK);
  layout.nodePotentials(w, raw, N.data());
  layout.edgePotentials(w, E.data());
  return true;
}

bool FastChainPath::beliefs(Beliefs* bel, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                            int seqLabel, bool maskStates, double& logZ) {
  const Matrix<int>* mask = nullptr;
  if (!potentials(fGen, seq, model, seqLabel, maskStates, mask)) return false;
  const int T = layout.T, K = layout.K;
  // Without beliefs to fill, no output buffers are passed and C goes unused; only log Z comes
  // back.
  if (!bel) return chain.run(N.data(), E.data(), T, K, mask, false, logZ, nullptr, nullptr);

  // T = 3 gives 4 matrices and T = 1 gives none.
  bel->edgeBeliefs.resize(static_cast<size_t>(2 * T - 2));
  for (Matrix<double>& m : bel->edgeBeliefs) m.create(K, K);
  // A failure here leaves bel with resized edge beliefs but its old node beliefs and partition, so
  // the caller must refill it.
  if (!chain.run(N.data(), E.data(), T, K, mask, true, logZ, nullptr, C.data(), &bel->edgeBeliefs))
    return false;
  bel->nodeBeliefs.resize(static_cast<size_t>(T));
  for (int t = 0; t < T; ++t) {
    Vector<double>& v = bel->nodeBeliefs[static_cast<size_t>(t)];
    if (v.getLength() != K || v.getWidth() != 1) v.create(K);
    // Marginals lie frame after frame: with K = 4, frame 2 starts at entry 8.
    const double* p = chain.marginals() + static_cast<size_t>(t) * K;
    std::copy(p, p + K, v.getValues());
  }
  bel->partition = logZ;
  return true;
}

bool FastChainPath::nodeMarginals(Matrix<double>& probs, FeatureGenerator* fGen, DataSequence* seq,
                                  Model* model, int seqLabel, bool maskStates) {
  const Matrix<int>* mask = nullptr;
  if (!potentials(fGen, seq, model, seqLabel, maskStates, mask)) return false;
  const int T = layout.T, K = layout.K;
  // create takes the width first. Column t then receives frame t, as the run writes straight into
  // this storage.
  if (probs.getHeight() != K || probs.getWidth() != T) probs.create(T, K);  // K rows x T columns
  double logZ = 0.0;
  return chain.run(N.data(), E.data(), T, K, mask, true, logZ, probs.getValues(), C.data());
}
