/*
 * Supplies what evaluators share around a per-sequence error that subclasses define: the data-set
 * objective, the weight penalty and per-node decoding. Decoding first tries the engine's direct
 * chain, which yields all node marginals as one matrix, and falls back to full beliefs when that
 * path is absent or declines; both routes end in an argmax per node. The scratch members
 * decodeMarginals and decodeBeliefs are overwritten by decoding calls, so one evaluator must not
 * decode on two threads at once.
 */
#include "objectives/Evaluator.h"

#include "features/FeatureGenerator.h"
#include "inference/FastChainPath.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/Objective.h"

void Evaluator::init(InferenceEngine* engine, FeatureGenerator* generator, double sigma) {
  inferenceEngine = engine;
  featureGenerator = generator;
  regFactor = sigma;
}

double Evaluator::computeError(DataSet* data, Model* m) {
  if (!ready(m)) return 0.0;
  // The block summation every optimiser uses, so both give the same number.
  Objective objective(this, nullptr);
  return objective.value(m, data);
}

bool Evaluator::groupsSequences(Model*) const {
  return false;
}

void Evaluator::computeErrors(DataSequence* const* seqs, int n, Model* m, double* values) {
  // seqs[i] is a DataSequence pointer, so this picks the virtual per-sequence overload, not the
  // data-set one, and adds no penalty.
  for (int i = 0; i < n; ++i) values[i] = computeError(seqs[i], m);
}

std::unique_ptr<Evaluator> Evaluator::cloneFor(InferenceEngine*, FeatureGenerator*) const {
  return nullptr;
}

double Evaluator::regularization(Model* m) const {
  // A NaN factor counts as non-zero, as for any other value but 0.
  if (regFactor == 0.0 || m == nullptr) return 0.0;
  const Vector<double>* w = m->getWeights(-1);
  double squares = 0.0;  // w' * w, summed in index order
  const int F = w != nullptr ? w->getLength() : 0;
  for (int i = 0; i < F; ++i) squares += (*w)[i] * (*w)[i];
  // With weights 3 and 4 and a factor of 5 this gives 25 / 50 = 0.5.
  return squares / (2.0 * regFactor * regFactor);
}

void Evaluator::computeStateLabels(DataSequence* seq, Model* m, Vector<int>* labels, int,
                                   Matrix<double>* probabilities) {
  if (!ready(seq, m)) return;
  // Fast chains give the node marginals without edge beliefs.
  if (FastChainPath* fast = inferenceEngine->directChain(m, seq)) {
    // The fast path writes straight into the caller's matrix when there is one; the member only
    // stands in so that labels can still be derived.
    Matrix<double>& P = probabilities != nullptr ? *probabilities : decodeMarginals;
    if (fast->nodeMarginals(P, featureGenerator, seq, m, -1, false)) {
      labelsFromMarginals(P, labels);
      return;
    }
  }
  inferenceEngine->computeBeliefs(decodeBeliefs, featureGenerator, seq, m, 0, -1, false);
  computeLabels(decodeBeliefs, labels, probabilities);
}

void Evaluator::labelsFromMarginals(const Matrix<double>& P, Vector<int>* labels) {
  const int K = P.getHeight(), N = P.getWidth();
  if (labels == nullptr) return;
  labels->create(N);
  for (int n = 0; n < N; ++n) {
    // Columns are contiguous, so with K = 3 node 2 starts at offset 6; the cast widens the product
    // before it can overflow int.
    const double* b = P.getValues() + static_cast<size_t>(n) * K;
    int best = 0;
    for (int s = 1; s < K; ++s)
      if (b[s] > b[best]) best = s;  // strictly larger: ties keep the lower state
    (*labels)[n] = best;
  }
}

int Evaluator::computeSequenceLabel(DataSequence*, Model*, Matrix<double>*) {
  return 0;
}

void Evaluator::computeLabels(Beliefs& beliefs, Vector<int>* labels,
                              Matrix<double>* probabilities) {
  const int N = static_cast<int>(beliefs.nodeBeliefs.size());
  const int K = N > 0 ? beliefs.nodeBeliefs[0].getLength() : 0;
  if (labels != nullptr) labels->create(N);
  if (probabilities != nullptr) probabilities->create(N, K);  // K rows x N columns
  for (int n = 0; n < N; ++n) {
    const Vector<double>& b = beliefs.nodeBeliefs[n];
    // K comes from node 0, so a node with fewer states is scanned only over its own entries.
    const int k = std::min(K, b.getLength());
    int best = 0;
    for (int s = 1; s < k; ++s)
      if (b[s] > b[best]) best = s;  // strictly larger: ties keep the lower state
    if (labels != nullptr) (*labels)[n] = best;
    if (probabilities != nullptr)
      for (int s = 0; s < k; ++s) (*probabilities)(s, n) = b[s];
  }
}
