/*
 * Turns the true and estimated labels held by the sequences of a data set into counts and ratios,
 * and checks the true labels against what the model knows. The toolbox's dynamic type decides
 * whether labels are compared per frame or per sequence, and which model count gives K. Both paths
 * then feed (true, estimated) pairs to one counter, whose ratios exist only after its final step.
 * The label checks walk the same true labels through a shared visitor.
 */
#include "toolbox/TestSummary.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "model/Model.h"
#include "toolbox/TestReport.h"
#include "toolbox/ToolboxHCRF.h"
#include "toolbox/ToolboxLDCRF.h"

namespace {

// Per-label and summed counts, then the ratios.
class Counter {
 public:
  explicit Counter(TestSummary& s, int K)
      : s_(s), K_(K < 0 ? 0 : K), truth_(K_), marked_(K_), detected_(K_) {
    s_.labels = K_;
    s_.confusion.assign(static_cast<size_t>(K_) * K_, 0);
  }
  // A label outside 0..K-1 is dropped on its own side only: true 2 with estimate -1 raises
  // truth_[2] but no marked count and no confusion cell, so it lowers recall and not precision.
  void add(int t, int e) {
    const bool tOk = t >= 0 && t < K_, eOk = e >= 0 && e < K_;
    if (tOk) ++truth_[t];
    if (eOk) ++marked_[e];
    if (tOk && eOk) {
      // Widened before multiplying, so a large K cannot overflow int. With K = 3, true 1 estimated
      // as 2 lands at 1 + 2 * 3 = 7.
      ++s_.confusion[t + static_cast<size_t>(e) * K_];
      if (t == e) ++detected_[t];
    }
  }
  // Must follow the last add: the ratios are computed here once, from the counts as they stand.
  void finish() {
    long long sd = 0, st = 0, sm = 0;
    s_.precision.assign(K_, 0.0);
    s_.recall.assign(K_, 0.0);
    s_.f1.assign(K_, 0.0);
    for (int k = 0; k < K_; ++k) {
      ratios(detected_[k], marked_[k], truth_[k], s_.precision[k], s_.recall[k], s_.f1[k]);
      sd += detected_[k];
      st += truth_[k];
      sm += marked_[k];
    }
    ratios(sd, sm, st, s_.overallPrecision, s_.overallRecall, s_.overallF1);
  }

 private:
  // A zero denominator gives 0, where the printed report shows "-nan". For d = 3, m = 4, t = 6: p
  // = 0.75, r = 0.5, f = 0.75 / 1.25 = 0.6.
  static void ratios(long long d, long long m, long long t, double& p, double& r, double& f) {
    p = m > 0 ? static_cast<double>(d) / m : 0.0;
    r = t > 0 ? static_cast<double>(d) / t : 0.0;
    f = p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }

  TestSummary& s_;
  // Stays declared before the count vectors, which are initialised from it.
  int K_;
  std::vector<long long> truth_, marked_, detected_;
};

}  // namespace

namespace {

// What both summaries share: counts over K labels and one row of predicted
// labels per sequence, which add(sequence, row, counter) fills.
template <class AddSequence>
TestSummary summarize(const DataSet& data, int K, bool perFrame, AddSequence add) {
  TestSummary s;
  s.perFrame = perFrame;
  Counter c(s, perFrame ? countedFrameLabels(data, K) : countedSequenceLabels(data, K));
  s.predicted.resize(data.size());
  for (int i = 0; i < data.size(); ++i) add(*data.at(i), s.predicted[i], c);
  c.finish();
  return s;
}

}  // namespace

TestSummary summarizeFrames(const DataSet& data, int K) {
  return summarize(data, K, true, [](const DataSequence& seq, std::vector<int>& out, Counter& c) {
    const Vector<int>* truth = seq.getStateLabels();
    const Vector<int>* est = seq.getEstimatedStateLabels();
    const int T = seq.length();
    const int nTrue = truth ? truth->getLength() : 0, nEst = est ? est->getLength() : 0;
    out.reserve(T);
    for (int f = 0; f < T; ++f) {
      // A frame without an estimate gets -1, so the row keeps one entry per frame and the counter
      // marks nothing for it.
      const int e = f < nEst ? (*est)[f] : -1;
      out.push_back(e);
      c.add(f < nTrue ? (*truth)[f] : -1, e);
    }
  });
}

TestSummary summarizeSequences(const DataSet& data, int K) {
  return summarize(data, K, false, [](const DataSequence& seq, std::vector<int>& out, Counter& c) {
    const int e = seq.getEstimatedSequenceLabel();
    out.assign(1, e);
    c.add(seq.getSequenceLabel(), e);
  });
}

TestLabels testLabelsOf(Toolbox& toolbox) {
  Model* m = toolbox.getModel();
  TestLabels t;
  if (dynamic_cast<ToolboxHCRF*>(&toolbox)) {
    t.perFrame = false;
    t.known = m ? m->getNumberOfSequenceLabels() : 0;
  } else if (dynamic_cast<ToolboxLDCRF*>(&toolbox)) {
    t.known = m ? m->getNumberOfStateLabels() : 0;
  } else {
    t.known = m ? m->getNumberOfStates() : 0;
  }
  // With 0 known labels, unseenTestLabels lists every true label that is not negative.
  if (t.known < 0) t.known = 0;
  return t;
}

TestSummary summarizeTest(Toolbox& toolbox, const DataSet& data) {
  const TestLabels t = testLabelsOf(toolbox);
  return t.perFrame ? summarizeFrames(data, t.known) : summarizeSequences(data, t.known);
}

namespace {

// Calls f(sequence index, frame index or -1, label) for every true label
// the test compares.
template <class F>
void forEachTrueLabel(Toolbox& toolbox, const DataSet& data, F f) {
  // A false return from f ends the whole walk, not just the current sequence.
  const bool perFrame = testLabelsOf(toolbox).perFrame;
  for (int i = 0; i < data.size(); ++i) {
    const DataSequence& seq = *data.at(i);
    if (!perFrame) {
      if (!f(i, -1, seq.getSequenceLabel())) return;
      continue;
    }
    const Vector<int>* y = seq.getStateLabels();
    const int n = y ? std::min(y->getLength(), seq.length()) : 0;
    for (int k = 0; k < n; ++k)
      if (!f(i, k, (*y)[k])) return;
  }
}

}  // namespace

std::string negativeTestLabel(Toolbox& toolbox, const DataSet& data) {
  std::string problem;
  forEachTrueLabel(toolbox, data, [&](int i, int k, int y) {
    if (y >= 0) return true;
    problem = "Quorvel: Sequence " + std::to_string(i + 1) +
              (k >= 0 ? ", frame " + std::to_string(k + 1) + ": the label " : ": the label ") +
              std::to_string(y) + " is negative; labels are numbered from 0.\n";
    return false;
  });
  return problem;
}

std::vector<int> unseenTestLabels(Toolbox& toolbox, const DataSet& data) {
  const int known = testLabelsOf(toolbox).known;
  // The set sorts and drops repeats: with 4 known, labels 7, 4, 7 give 4, 7.
  std::set<int> unseen;
  forEachTrueLabel(toolbox, data, [&](int, int, int y) {
    if (y >= known) unseen.insert(y);
    return true;
  });
  return std::vector<int>(unseen.begin(), unseen.end());
}

void labelProbabilities(const double* scores, int n, double* out) {
  if (n <= 0) return;
  double m = scores[0];
  for (int y = 1; y < n; ++y)
    if (scores[y] > m) m = scores[y];
  double sum = 0.0;
  // The largest score contributes e^0 = 1, so for finite scores the sum is at least 1 and the
  // division is defined.
  for (int y = 0; y < n; ++y) sum += out[y] = std::exp(scores[y] - m);
  for (int y = 0; y < n; ++y) out[y] /= sum;
}
