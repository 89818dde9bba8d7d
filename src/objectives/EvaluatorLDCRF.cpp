#include "objectives/EvaluatorLDCRF.h"

#include <algorithm>

#include "features/FeatureGenerator.h"
#include "inference/FastChainPath.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/ChainTerms.h"

bool ldcrfLabelsReachable(DataSequence* seq, Model* m) {
  const int T = seq->length();
  if (T == 0) return true;
  return ldcrfLabelsReachable(m->getStateMatrix(seq), T, m->getNumberOfStates());
}

bool ldcrfStateMatrixCovers(const Matrix<int>* allowed, int T, int S) {
  return T == 0 ||
         (allowed != nullptr && allowed->getHeight() >= S && allowed->getWidth() >= T && S > 0);
}

bool ldcrfLabelsReachable(const Matrix<int>* allowed, int T, int S) {
  if (T == 0) return true;
  if (!ldcrfStateMatrixCovers(allowed, T, S)) return false;
  for (int n = 0; n < T; ++n) {
    const int* column = allowed->getValues() + static_cast<long long>(n) * allowed->getHeight();
    if (std::none_of(column, column + S, [](int v) { return v != 0; })) return false;
  }
  return true;
}

double EvaluatorLDCRF::computeError(DataSequence* seq, Model* m) {
  if (!ready(seq, m)) return 0.0;
  const Matrix<int>* allowed = m->getStateMatrix(seq);
  const int T = seq->length(), S = m->getNumberOfStates();
  if (!ldcrfStateMatrixCovers(allowed, T, S)) return 0.0;
  // Both runs side by side where GradientLDCRF's one pass takes them so:
  // the same value, bit for bit. A frame that allows no state makes them
  // fail, so the labels' reach is looked at only then.
  const bool fast = objectives::fastChainApplies(inferenceEngine, m, seq) &&
                    paths->build(featureGenerator, seq, m, false);
  if (fast && paths->run(allowed, false)) return paths->logZ - paths->logZAllowed;
  if (!ldcrfLabelsReachable(allowed, T, S)) return 0.0;
  if (!fast) {
    const double logZAllowed =
        inferenceEngine->computePartition(featureGenerator, seq, m, -1, true);
    const double logZ = inferenceEngine->computePartition(featureGenerator, seq, m, -1, false);
    return logZ - logZAllowed;
  }
  // Refused side by side: each chain alone, as the engine's fast path would
  // run it, in the shared buffers (a long sequence's potentials not built a
  // second time into the engine's); a chain refused alone too from the
  // engine's log-space pass, where the fast path would send it.
  bool alone[2] = {false, false};
  paths->runAlone(featureGenerator, seq, m, allowed, alone);
  const double logZAllowed = alone[1] ? paths->logZAllowed : logSpacePartition(seq, m, true);
  const double logZ = alone[0] ? paths->logZ : logSpacePartition(seq, m, false);
  return logZ - logZAllowed;
}

double EvaluatorLDCRF::logSpacePartition(DataSequence* seq, Model* m, bool allowedPaths) {
  // The engine in exact mode for the call, its mode back however it ends.
  struct Exact {
    InferenceEngine* engine;
    int mode;
    ~Exact() { engine->setInferenceMode(mode); }
  } exact{inferenceEngine, inferenceEngine->getInferenceMode()};
  inferenceEngine->setInferenceMode(INFERENCE_EXACT);
  return inferenceEngine->computePartition(featureGenerator, seq, m, -1, allowedPaths);
}

void EvaluatorLDCRF::computeStateLabels(DataSequence* seq, Model* m, Vector<int>* labels, int,
                                        Matrix<double>* probabilities) {
  if (!ready(seq, m)) return;
  // Node marginals: from the fast chain path (K x T, no edge beliefs) when
  // it serves the sequence, else from the beliefs.
  FastChainPath* path = inferenceEngine->directChain(m, seq);
  const bool fast =
      path && path->nodeMarginals(decodeMarginals, featureGenerator, seq, m, -1, false);
  if (!fast) inferenceEngine->computeBeliefs(decodeBeliefs, featureGenerator, seq, m, 0, -1, false);
  const int N =
      fast ? decodeMarginals.getWidth() : static_cast<int>(decodeBeliefs.nodeBeliefs.size());
  const int S = fast    ? decodeMarginals.getHeight()
                : N > 0 ? decodeBeliefs.nodeBeliefs[0].getLength()
                        : 0;
  const int K = std::max(0, m->getNumberOfStateLabels());
  const Vector<int>* owner = m->getLabelPerState();  // S entries: owning label of each state
  const int owned = std::min(S, owner->getLength());

  if (labels != nullptr) labels->create(N);
  if (probabilities != nullptr) probabilities->create(N, K);  // K rows x N columns
  labelTotals.create(K);
  for (int n = 0; n < N; ++n) {
    const double* b = fast ? decodeMarginals.getValues() + static_cast<size_t>(n) * S
                           : decodeBeliefs.nodeBeliefs[n].getValues();
    std::fill(labelTotals.getValues(), labelTotals.getValues() + K, 0.0);
    const int states = std::min(owned, fast ? S : decodeBeliefs.nodeBeliefs[n].getLength());
    for (int s = 0; s < states; ++s) {
      const int k = (*owner)[s];
      if (k >= 0 && k < K) labelTotals[k] += b[s];
    }
    int best = 0;
    for (int k = 1; k < K; ++k)
      if (labelTotals[k] > labelTotals[best]) best = k;  // ties keep the lower label
    if (labels != nullptr) (*labels)[n] = best;
    if (probabilities != nullptr)
      for (int k = 0; k < K; ++k) (*probabilities)(k, n) = labelTotals[k];
  }
}
