// Exhaustive enumeration of InferenceEngineBrute: an odometer over the
// positions (position 0 the fastest digit) that skips clamped positions.
#include "support/inference_engine_brute.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "features/FeatureGenerator.h"
#include "inference/PotentialSums.h"
#include "model/Model.h"

namespace {

// The sequence's label vector used as the odometer, with the saved labels
// put back when the enumeration ends.
class LabelOdometer {
 public:
  LabelOdometer(DataSequence* seq, Model* model, bool mask) : T_(seq->length()) {
    if (T_ < 0) T_ = 0;
    labels_ = seq->getStateLabels();
    if (!labels_) {
      // A column of zeros, owned by the sequence from here on.
      auto zeros = std::make_unique<Vector<int>>(T_, 0);
      labels_ = zeros.get();
      seq->setStateLabels(zeros.release());
    }
    // The copy is taken before create() can alter the vector, so the destructor puts back what the
    // caller had.
    saved_.set(*labels_);
    if (labels_->getLength() < T_) labels_->create(T_);

    const int K = std::max(model->getNumberOfStates(), 0);
    // Without the mask the pointer stays null, and a null state matrix forbids nothing, so every
    // state from 0 to K - 1 is listed.
    const Matrix<int>* sm = mask ? model->getStateMatrix(seq) : nullptr;
    allowed_.assign(static_cast<size_t>(T_), std::vector<int>());
    for (int i = 0; i < T_; ++i)
      for (int s = 0; s < K; ++s)
        if (!potentials::forbidden(sm, s, i)) allowed_[i].push_back(s);
    digit_.assign(static_cast<size_t>(T_), 0);
    clamped_.assign(static_cast<size_t>(T_), 0);
  }
  // Runs on every way out of the enclosing scope, including an exception from the scoring call. It
  // writes through labels_, so the sequence must keep the same label vector while the odometer
  // lives.
  ~LabelOdometer() { labels_->set(saved_); }
  LabelOdometer(const LabelOdometer&) = delete;
  LabelOdometer& operator=(const LabelOdometer&) = delete;

  int length() const { return T_; }
  const std::vector<int>& allowed(int i) const { return allowed_[i]; }

  // Frees every position, then clamps the given ones (-1: none) and puts the
  // free ones at their first allowed state (0 when none is allowed).
  void start(int p1 = -1, int s1 = 0, int p2 = -1, int s2 = 0) {
    // All positions are reset first, because the same odometer is restarted with different clamps
    // and must not keep the previous ones.
    for (int i = 0; i < T_; ++i) {
      clamped_[i] = 0;
      digit_[i] = 0;
      (*labels_)[i] = allowed_[i].empty() ? 0 : allowed_[i][0];
    }
    if (p1 >= 0) {
      clamped_[p1] = 1;
      (*labels_)[p1] = s1;
    }
    if (p2 >= 0) {
      clamped_[p2] = 1;
      (*labels_)[p2] = s2;
    }
  }

  // Number of assignments of the free positions; -1 beyond the int range.
  long long count() const {
    // Starting at 1 means that a fully clamped or zero-length sequence still counts as one
    // assignment. A free position with no allowed state makes the product 0.
    long long n = 1;
    for (int i = 0; i < T_; ++i) {
      if (clamped_[i]) continue;
      n *= static_cast<long long>(allowed_[i].size());
      // Tested after each factor: both operands fit in an int, so the long long product cannot
      // overflow. With two states, 30 free positions give 1073741824 and pass, while 31 give
      // 2147483648 and return -1.
      if (n > INT_MAX) return -1;
    }
    return n;
  }

  // Steps to the next assignment, carrying into the next free position when a digit runs out. With
  // allowed states {0, 2} and {0, 1} the labels go (0,0), (2,0), (0,1), (2,1) and then wrap to
  // (0,0), so count() steps lead back to the start.
  void advance() {
    for (int i = 0; i < T_; ++i) {
      if (clamped_[i]) continue;
      const std::vector<int>& a = allowed_[i];
      if (++digit_[i] < static_cast<int>(a.size())) {
        (*labels_)[i] = a[digit_[i]];
        return;
      }
      digit_[i] = 0;
      (*labels_)[i] = a.empty() ? 0 : a[0];
    }
  }

 private:
  int T_;
  Vector<int>* labels_;  // the sequence's own label vector (not owned)
  Vector<int> saved_;
  std::vector<std::vector<int>> allowed_;  // T lists of allowed states, increasing
  std::vector<int> digit_;                 // T: index into allowed_[i]
  std::vector<char> clamped_;              // T
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sum of e^score over the current odometer range; NaN when too many.
double sumScores(LabelOdometer& odo, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                 int seqLabel) {
  // The labels reach evaluateLabels through seq, whose vector the odometer rewrites. With n = 0
  // nothing is scored and the sum stays 0, whose log is -infinity.
  const long long n = odo.count();
  if (n < 0) return kNaN;
  double z = 0.0;
  for (long long k = 0; k < n; ++k) {
    z += std::exp(fGen->evaluateLabels(seq, model, seqLabel));
    odo.advance();
  }
  return z;
}

double partitionImpl(FeatureGenerator* fGen, DataSequence* seq, Model* model, int seqLabel,
                     bool mask) {
  LabelOdometer odo(seq, model, mask);
  odo.start();
  return std::log(sumScores(odo, fGen, seq, model, seqLabel));
}

void beliefsImpl(Beliefs& bel, double Z, FeatureGenerator* fGen, DataSequence* seq, Model* model,
                 int seqLabel, bool mask) {
  const int T = std::max(seq->length(), 0);
  const int K = std::max(model->getNumberOfStates(), 0);
  Matrix<unsigned char>* adj = model->getAdjacencyMatrix(seq);
  // Nodes beyond the adjacency matrix have no edges here, which also keeps the index pairs below
  // inside it.
  const int covered = adj ? std::min(T, std::min(adj->getHeight(), adj->getWidth())) : 0;
  int pairs = 0;
  for (int m = 0; m < covered; ++m)
    for (int o = 0; o < covered; ++o)
      if (m != o && (*adj)(m, o) == 1) ++pairs;
  // The pairs are counted with the same condition as the filling loop uses, so its running index
  // never passes the end of edgeBeliefs.
  const int slots = std::max(2 * InferenceEngine::CountEdges(adj, T), pairs);

  bel.nodeBeliefs.resize(static_cast<size_t>(T));
  for (Vector<double>& v : bel.nodeBeliefs) v.create(K);
  bel.edgeBeliefs.resize(static_cast<size_t>(slots));
  for (Matrix<double>& e : bel.edgeBeliefs) e.create(K, K);

  // Decided by the full count, since clamping could bring a single sum back into range: 31 nodes
  // with two states are too many, yet one clamp leaves 2^30 assignments to walk for each belief.
  if (std::isnan(Z)) {
    for (Vector<double>& v : bel.nodeBeliefs)
      for (int s = 0; s < K; ++s) v[s] = kNaN;
    for (Matrix<double>& e : bel.edgeBeliefs)
      for (int k = 0; k < K * K; ++k) e.getValues()[k] = kNaN;
    return;
  }
  // Z = 0 (no allowed assignment): every marginal is a sum over nothing.
  const bool empty = Z == 0.0;
  LabelOdometer odo(seq, model, mask);

  // Each marginal is a fresh enumeration with one node held fixed. For three nodes with two
  // states, each belief sums 4 of the 8 assignments, and the two beliefs of a node add up to 1
  // apart from rounding.
  for (int k = 0; k < T; ++k)
    for (int l : odo.allowed(k)) {
      odo.start(k, l);
      const double s = sumScores(odo, fGen, seq, model, seqLabel);
      // The test on empty avoids 0 / 0, which would turn the belief into NaN.
      bel.nodeBeliefs[k][l] = empty ? 0.0 : s / Z;
    }

  int e = 0;
  for (int m = 0; m < covered; ++m)
    for (int o = 0; o < covered; ++o) {
      if (m == o || (*adj)(m, o) != 1) continue;
      // The index moves only for joined pairs, so the entries follow the row-by-row order of (m,
      // o).
      Matrix<double>& E = bel.edgeBeliefs[e++];
      for (int v : odo.allowed(m))
        for (int w : odo.allowed(o)) {
          // Both ends are held and the remaining nodes summed out. With just two nodes a single
          // assignment is left.
          odo.start(m, v, o, w);
          const double s = sumScores(odo, fGen, seq, model, seqLabel);
          E(v, w) = empty ? 0.0 : s / Z;
        }
    }
}

}  // namespace

double InferenceEngineBrute::computePartition(FeatureGenerator* fGen, DataSequence* seq,
                                              Model* model, int seqLabel, bool maskStates) {
  if (maskStates) return computeMaskedPartition(fGen, seq, model, seqLabel);
  return partitionImpl(fGen, seq, model, seqLabel, false);
}

double InferenceEngineBrute::computeMaskedPartition(FeatureGenerator* fGen, DataSequence* seq,
                                                    Model* model, int seqLabel) {
  return partitionImpl(fGen, seq, model, seqLabel, true);
}

int InferenceEngineBrute::computeBeliefs(Beliefs& bel, FeatureGenerator* fGen, DataSequence* seq,
                                         Model* model, int withPartition, int seqLabel,
                                         bool maskStates) {
  if (maskStates) return computeMaskedBeliefs(bel, fGen, seq, model, withPartition, seqLabel);
  // exp undoes the log: -infinity becomes exactly 0 and NaN stays NaN, the two special values
  // beliefsImpl tests for.
  bel.partition = std::exp(computePartition(fGen, seq, model, seqLabel, false));
  beliefsImpl(bel, bel.partition, fGen, seq, model, seqLabel, false);
  return 1;
}

int InferenceEngineBrute::computeMaskedBeliefs(Beliefs& bel, FeatureGenerator* fGen,
                                               DataSequence* seq, Model* model, int /*unused*/,
                                               int seqLabel) {
  // Z must come from the same mask as the sums in beliefsImpl, or the beliefs of a node would not
  // add up to 1.
  bel.partition = std::exp(computeMaskedPartition(fGen, seq, model, seqLabel));
  beliefsImpl(bel, bel.partition, fGen, seq, model, seqLabel, true);
  return 1;
}
