#include "objectives/GradientCRF.h"

#include <algorithm>

#include "features/FeatureGenerator.h"
#include "inference/ChunkedChain.h"
#include "inference/FastChainKernels.h"
#include "inference/FrameTasks.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/SequenceWalk.h"

namespace {

// The observed counts taken off: D (T x K) less the labels' indicators, C
// (K x K column-major) less the labelled transitions.
void subtractObserved(double* D, double* C, const int* y, int T, int K) {
  for (int t = 0; t < T; ++t)
    if (y[t] >= 0 && y[t] < K) D[static_cast<size_t>(t) * K + y[t]] -= 1.0;
  // A run of one transition takes its ones off in a register (the same
  // subtractions, without a store and a reload for each).
  int at = -1;
  double v = 0.0;
  for (int t = 1; t < T; ++t) {
    if (y[t - 1] < 0 || y[t - 1] >= K || y[t] < 0 || y[t] >= K) continue;
    const int k = y[t - 1] + y[t] * K;
    if (k != at) {
      if (at >= 0) C[at] = v;
      at = k;
      v = C[k];
    }
    v -= 1.0;
  }
  if (at >= 0) C[at] = v;
}

// Frame loops of the labels in a long sequence (ChunkedChain::applies), by
// chunks of ChunkedChain's frames on the threads lent to this one: fixed by
// T alone, so the same bits with or without threads.
struct LabelChunks {
  int T, K;
  const int* y;
  int chunks() const { return (T + ChunkedChain::kChunkFrames - 1) / ChunkedChain::kChunkFrames; }
  template <class F>
  void each(const F& f) const {
    const int n = chunks();
    FrameTasks* tasks = FrameTasks::current();
    auto one = [&](int c) {
      const int t0 = c * ChunkedChain::kChunkFrames;
      f(c, t0, std::min(T, t0 + ChunkedChain::kChunkFrames));
    };
    if (tasks != nullptr && n >= 2)
      tasks->run(n, one);
    else
      for (int c = 0; c < n; ++c) one(c);
  }
  bool state(int t) const { return y[t] >= 0 && y[t] < K; }

  // With N given, the score of scoreFromPotentials (each chunk's frames
  // then its transitions, those into its frames, summed apart, then the
  // chunks in order); with D given, D(t, y_t) -= 1 at every frame and C
  // (K x K) less the number of times the labels make each transition. One
  // pass over the frames for both.
  double run(const double* N, const double* E, double* D, double* C, std::vector<double>& parts,
             std::vector<int>& counts) const {
    const size_t KK = static_cast<size_t>(K) * K;
    parts.assign(static_cast<size_t>(chunks()), 0.0);
    if (D != nullptr) counts.assign(static_cast<size_t>(chunks()) * KK, 0);
    double* score = parts.data();
    int* seen = counts.data();
    each([&](int c, int t0, int t1) {
      if (N != nullptr) {
        double sum = 0.0;
        for (int t = t0; t < t1; ++t)
          if (state(t)) sum += N[static_cast<size_t>(t) * K + y[t]];
        for (int t = std::max(1, t0); t < t1; ++t)
          if (state(t - 1) && state(t)) sum += E[y[t - 1] + static_cast<size_t>(y[t]) * K];
        score[c] = sum;
      }
      if (D != nullptr) {
        int* n = seen + static_cast<size_t>(c) * KK;
        for (int t = t0; t < t1; ++t)
          if (state(t)) D[static_cast<size_t>(t) * K + y[t]] -= 1.0;
        for (int t = std::max(1, t0); t < t1; ++t)
          if (state(t - 1) && state(t)) ++n[y[t - 1] + static_cast<size_t>(y[t]) * K];
      }
    });
    if (D != nullptr)
      for (size_t k = 0; k < KK; ++k) {
        long long total = 0;
        for (int c = 0; c < chunks(); ++c) total += seen[static_cast<size_t>(c) * KK + k];
        C[k] -= static_cast<double>(total);
      }
    double sum = 0.0;
    for (double part : parts) sum += part;
    return sum;
  }
};

}  // namespace

double GradientCRF::computeGradient(Vector<double>& out, Model* m, DataSequence* seq) {
  if (!ready(seq, m)) return 0.0;
  // Sized before the early returns, so a skipped sequence still leaves a vector of F entries.
  sizeOutput(out, numberOfFeatures());
  const int T = seq->length();
  const int S = m->getNumberOfStates();
  if (!objectives::hasStateLabels(seq, T)) return 0.0;

  inferenceEngine->computeBeliefs(beliefs, featureGenerator, seq, m, 0, -1, false);
  if (!objectives::nodeBeliefsFit(beliefs, T, S)) return 0.0;

  const Vector<int>& y = *seq->getStateLabels();
  double* g = out.getValues();

  // Each entry receives belief * value - [state observed] * value: the
  // negation of (observed - expected), term by term.
  for (int n = 0; n < T; ++n) {
    const Vector<double>& b = beliefs.nodeBeliefs[n];
    featureVector* fv = featureGenerator->getFeatures(seq, m, n, -1, -1);
    for (const feature& f : *fv) {
      // For an observed state with belief 0.7 and feature value 2, the entry changes by -2 + 1.4 =
      // -0.6.
      if (f.nodeState == y[n]) g[f.id] -= f.value;
      g[f.id] += b[f.nodeState] * f.value;
    }
  }
  objectives::forEachEdge(m, seq, T, [&](int p, int n, int e) {
    // Leaves only the lambda: this edge is skipped and the walk goes on.
    if (!objectives::edgeBeliefFits(beliefs, e, S)) return;
    const Matrix<double>& b = beliefs.edgeBeliefs[e];
    featureVector* fv = featureGenerator->getFeatures(seq, m, n, p, -1);
    for (const feature& f : *fv) {
      if (f.nodeState == y[n] && f.prevNodeState == y[p]) g[f.id] -= f.value;
      g[f.id] += b(f.prevNodeState, f.nodeState) * f.value;
    }
  });
  return 0.0;
}

bool GradientCRF::prepareSequenceTerms(Model* m, DataSequence* seq, bool withGradient,
                                       double& value, bool& gradientDone,
                                       objectives::GradientAdditions& later) {
  if (!onePassApplies(m, seq, gradientDone)) return false;
  const int T = seq->length();
  if (!objectives::hasStateLabels(seq, T)) return countsNothing(value, gradientDone);
  if (!terms.build(featureGenerator, seq, m, -1, withGradient)) return false;
  return finishSequence(m, seq, withGradient, value, gradientDone, later);
}

bool GradientCRF::finishSequence(Model* m, DataSequence* seq, bool withGradient, double& value,
                                 bool& gradientDone, objectives::GradientAdditions& later) {
  const int T = seq->length();
  double logZ = 0.0;
  const DirectLayout& layout = terms.layout;
  const Matrix<double>& raw = *seq->getPrecomputedFeatures();
  const int* y = seq->getStateLabels()->getValues();
  bool ok = false;
  double score = 0.0;
  FrameTasks* tasks = fastkernels::vectorMath() ? nullptr : objectives::chainTasks(T, layout.K);
  if (tasks != nullptr) {
    // The labels' score (from the weights) beside the forward-backward.
    tasks->run(2, [&](int i) {
      if (i == 0)
        ok = terms.run(chain, nullptr, withGradient, logZ, false);
      else
        score = layout.scoreLabels(m->getWeights(-1)->getValues(), raw, y);
    });
  } else {
    ok = terms.run(chain, nullptr, withGradient, logZ, false);
  }
  if (!ok && !(withGradient && chain.forwardOk())) return false;
  const bool longChain = ChunkedChain::applies(T);
  const LabelChunks labels{T, layout.K, y};
  // A long chain's labels scored from the potentials in the same pass as
  // their indicators are taken from the marginals, when both are wanted.
  const bool together =
      longChain && tasks == nullptr && fastkernels::vectorMath() && withGradient && ok;
  if (tasks == nullptr && !together)
    score = !fastkernels::vectorMath() ? layout.scoreLabels(m->getWeights(-1)->getValues(), raw, y)
            : longChain ? labels.run(terms.N.data(), terms.E.data(), nullptr, nullptr, labelScratch,
                                     labelCounts)
                        : layout.scoreFromPotentials(terms.N.data(), terms.E.data(), y);
  if (!together) {
    value = logZ - score;
    if (!withGradient || !ok) return true;
  }

  // Expected minus observed counts: marginals less the indicator of the
  // observed state, summed edge marginals less the observed transitions.
  objectives::GradientAdditions::Item& add = later.next(layout, raw, true, true, true);
  double* D = later.keepNode(add, chain);
  double* C = later.keepEdge(add, terms.C);
  if (longChain) {
    score = labels.run(together ? terms.N.data() : nullptr, terms.E.data(), D, C, labelScratch,
                       labelCounts);
    if (together) value = logZ - score;
    gradientDone = true;
    return true;
  }
  subtractObserved(D, C, y, T, layout.K);
  gradientDone = true;
  return true;
}

bool GradientCRF::groupsSequences(Model* m) const {
  return m != nullptr && LaneChains::serves(m->getNumberOfStates());
}

void GradientCRF::prepareGroupTerms(Model* m, DataSequence* const* seqs, int n, bool withGradient,
                                    objectives::SequenceGroup& group) {
  lanes.clear();
  const int K = m != nullptr ? m->getNumberOfStates() : 0;
  auto done = [&](int i, int, void* item, const LaneChains::Lane& lane, std::vector<double>& P,
                  std::vector<double>& C) {
    objectives::SequenceGroup::Entry& e = group.entries[static_cast<size_t>(i)];
    DataSequence* seq = seqs[i];
    if (!lane.ok) {
      // Alone, as ever (log space where the scaled values fail).
      e.additions.clear();
      e.onePass = prepareSequenceTerms(m, seq, withGradient, e.value, e.done, e.additions);
      return;
    }
    e.onePass = true;
    e.value = lane.logZ - lane.score;
    if (!withGradient) return;
    // Expected minus observed counts: the lanes took the labels' off.
    auto& add = *static_cast<objectives::GradientAdditions::Item*>(item);
    e.additions.keepNode(add, P);
    e.additions.keepEdge(add, C);
    e.done = true;
  };
  objectives::ChainGroup::byLength(seqs, n, order);
  bool again = false;  // a build of this pass before
  for (int i : order) {
    objectives::SequenceGroup::Entry& e = group.entries[static_cast<size_t>(i)];
    DataSequence* seq = seqs[i];
    const int T = seq != nullptr ? seq->length() : 0;
    if (!objectives::ChainGroup::fits(T, K)) {
      e.onePass = prepareSequenceTerms(m, seq, withGradient, e.value, e.done, e.additions);
      continue;
    }
    if (!onePassApplies(m, seq, e.done)) continue;
    if (!objectives::hasStateLabels(seq, T)) {
      e.onePass = countsNothing(e.value, e.done);
      continue;
    }
    const bool built = terms.buildNext(featureGenerator, seq, m, -1, withGradient, again);
    again = true;
    if (!built) continue;
    objectives::GradientAdditions::Item* item =
        withGradient
            ? &e.additions.next(terms.layout, *seq->getPrecomputedFeatures(), true, true, true)
            : nullptr;
    if (!lanes.add(terms, i, seq->getStateLabels()->getValues(), item)) {
      e.additions.clear();
      e.onePass = finishSequence(m, seq, withGradient, e.value, e.done, e.additions);
    }
    if (lanes.full()) lanes.run(withGradient, true, done);
  }
  lanes.run(withGradient, true, done);
}
