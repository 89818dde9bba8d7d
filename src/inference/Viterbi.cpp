/*
 * Decodes one sequence per call: a forward pass keeps two rows of scores and a back-pointer for
 * every frame, then a backward pass follows those pointers from the best final state. The work
 * buffers are members, so concurrent calls need separate decoders.
 */
#include "inference/Viterbi.h"

#include "data/DataSequence.h"
#include "inference/ChainEngine.h"
#include "model/Model.h"

double ViterbiDecoder::decode(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                              bool maskStates, Vector<int>& path) {
  const int T = seq ? seq->length() : 0;
  const int K = model ? model->getNumberOfStates() : 0;
  path.create(T > 0 ? T : 0);
  if (T <= 0) return 0.0;
  if (K <= 0) return LOG_ZERO;

  // Buffers sized once per call; the per-position loop allocates nothing.
  if (Mi.getHeight() != K || Mi.getWidth() != K) Mi.create(K, K);
  if (Ri.getLength() != K) Ri.create(K);
  delta.assign(K, 0.0);
  next.assign(K, 0.0);
  // Row 0 is never read, since backtracking stops at t = 1.
  back.assign(static_cast<size_t>(T) * K, 0);

  // Forward recursion.
  ChainEngine::computeLogMi(fGen, model, seq, 0, seqLabel, Mi, Ri, false, maskStates);
  for (int b = 0; b < K; ++b) delta[b] = Ri[b];
  for (int t = 1; t < T; ++t) {
    ChainEngine::computeLogMi(fGen, model, seq, t, seqLabel, Mi, Ri, false, maskStates);
    int* psi = &back[static_cast<size_t>(t) * K];
    for (int b = 0; b < K; ++b) {
      // Values are stored column by column: with K = 3, b = 2 starts at offset 6.
      const double* column = Mi.getValues() + static_cast<size_t>(b) * K;  // M_t(., b)
      int best = 0;
      double bestScore = delta[0] + column[0];
      for (int a = 1; a < K; ++a) {
        const double s = delta[a] + column[a];
        if (s > bestScore) {  // strictly larger: ties keep the lower state
          bestScore = s;
          best = a;
        }
      }
      // Ri[b] is the same for every predecessor, so adding it after the max cannot change the
      // winner.
      next[b] = bestScore + Ri[b];
      psi[b] = best;
    }
    delta.swap(next);
  }

  // Termination and backtracking.
  int state = 0;
  for (int b = 1; b < K; ++b)
    if (delta[b] > delta[state]) state = b;
  const double score = delta[state];
  path[T - 1] = state;
  for (int t = T - 1; t > 0; --t) {
    // The old state picks the entry before being overwritten: K = 3, t = 2, state 1 reads back[7].
    state = back[static_cast<size_t>(t) * K + state];
    path[t - 1] = state;
  }
  return score;
}
