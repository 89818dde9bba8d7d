#include "toolbox/TestSummary.h"

#include <cmath>

#include "model/Model.h"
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
  void add(int t, int e) {
    const bool tOk = t >= 0 && t < K_, eOk = e >= 0 && e < K_;
    if (tOk) ++truth_[t];
    if (eOk) ++marked_[e];
    if (tOk && eOk) {
      ++s_.confusion[t + static_cast<size_t>(e) * K_];
      if (t == e) ++detected_[t];
    }
  }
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
  static void ratios(long long d, long long m, long long t, double& p, double& r, double& f) {
    p = m > 0 ? static_cast<double>(d) / m : 0.0;
    r = t > 0 ? static_cast<double>(d) / t : 0.0;
    f = p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }

  TestSummary& s_;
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
  Counter c(s, K);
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

TestSummary summarizeTest(Toolbox& toolbox, const DataSet& data) {
  Model* m = toolbox.getModel();
  if (dynamic_cast<ToolboxHCRF*>(&toolbox))
    return summarizeSequences(data, m ? m->getNumberOfSequenceLabels() : 0);
  if (dynamic_cast<ToolboxLDCRF*>(&toolbox))
    return summarizeFrames(data, m ? m->getNumberOfStateLabels() : 0);
  return summarizeFrames(data, m ? m->getNumberOfStates() : 0);
}

void labelProbabilities(const double* scores, int n, double* out) {
  if (n <= 0) return;
  double m = scores[0];
  for (int y = 1; y < n; ++y)
    if (scores[y] > m) m = scores[y];
  double sum = 0.0;
  for (int y = 0; y < n; ++y) sum += out[y] = std::exp(scores[y] - m);
  for (int y = 0; y < n; ++y) out[y] /= sum;
}
