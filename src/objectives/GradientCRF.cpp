#include "objectives/GradientCRF.h"

#include <algorithm>

#include "features/FeatureGenerator.h"
#include "inference/FastChainKernels.h"
#include "inference/InferenceEngine.h"
#include "model/Model.h"
#include "objectives/SequenceWalk.h"

namespace {

// Sequences of at most this many frames x states go through the lanes (the
// lanes' buffers are frames x K x 8 of the longest member).
constexpr long long kLaneFramesStates = 1LL << 14;

// The observed counts taken off: D (T x K) less the labels' indicators, C
// (K x K column-major) less the labelled transitions.
void subtractObserved(double* D, double* C, const int* y, int T, int K) {
  for (int t = 0; t < T; ++t)
    if (y[t] >= 0 && y[t] < K) D[static_cast<size_t>(t) * K + y[t]] -= 1.0;
  for (int t = 1; t < T; ++t)
    if (y[t - 1] >= 0 && y[t - 1] < K && y[t] >= 0 && y[t] < K)
      C[y[t - 1] + static_cast<size_t>(y[t]) * K] -= 1.0;
}

}  // namespace

double GradientCRF::computeGradient(Vector<double>& out, Model* m, DataSequence* seq) {
  if (!ready(seq, m)) return 0.0;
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
      if (f.nodeState == y[n]) g[f.id] -= f.value;
      g[f.id] += b[f.nodeState] * f.value;
    }
  }
  objectives::forEachEdge(m, seq, T, [&](int p, int n, int e) {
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
  if (tasks == nullptr)
    score = fastkernels::vectorMath()
                ? layout.scoreFromPotentials(terms.N.data(), terms.E.data(), y)
                : layout.scoreLabels(m->getWeights(-1)->getValues(), raw, y);
  value = logZ - score;
  if (!withGradient || !ok) return true;

  // Expected minus observed counts: marginals less the indicator of the
  // observed state, summed edge marginals less the observed transitions.
  objectives::GradientAdditions::Item& add = later.next(layout, raw, true, true, true);
  double* D = later.keepNode(add, chain);
  double* C = later.keepEdge(add, terms.C);
  subtractObserved(D, C, y, T, layout.K);
  gradientDone = true;
  return true;
}

void GradientCRF::prepareGroupTerms(Model* m, DataSequence* const* seqs, int n, bool withGradient,
                                    objectives::SequenceGroup& group) {
  members.clear();
  const int K = m != nullptr ? m->getNumberOfStates() : 0;
  const bool lanesServe = LaneChains::serves(K);
  for (int i = 0; i < n; ++i) {
    objectives::SequenceGroup::Entry& e = group.entries[static_cast<size_t>(i)];
    DataSequence* seq = seqs[i];
    const int T = seq != nullptr ? seq->length() : 0;
    if (!lanesServe || static_cast<long long>(T) * K > kLaneFramesStates) {
      e.onePass = prepareSequenceTerms(m, seq, withGradient, e.value, e.done, e.additions);
      continue;
    }
    if (!onePassApplies(m, seq, e.done)) continue;
    if (!objectives::hasStateLabels(seq, T)) {
      e.onePass = countsNothing(e.value, e.done);
      continue;
    }
    if (!terms.build(featureGenerator, seq, m, -1, withGradient)) continue;
    const DirectLayout& layout = terms.layout;
    if (layout.K != K || (!members.empty() && terms.E != groupE)) {
      e.onePass = finishSequence(m, seq, withGradient, e.value, e.done, e.additions);
      continue;
    }
    if (members.empty()) groupE = terms.E;
    const int* y = seq->getStateLabels()->getValues();
    Member member{i, T, layout.scoreFromPotentials(terms.N.data(), terms.E.data(), y), nullptr};
    if (withGradient)
      member.item = &e.additions.next(layout, *seq->getPrecomputedFeatures(), true, true, true);
    if (memberN.size() <= members.size()) memberN.resize(members.size() + 1);
    memberN[members.size()].swap(terms.N);
    members.push_back(member);
  }
  // Shortest first, so that lanes of one run end close together (the
  // results do not depend on the grouping).
  std::vector<int> order(members.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return members[static_cast<size_t>(a)].T < members[static_cast<size_t>(b)].T;
  });
  std::vector<Member> sorted;
  std::vector<std::vector<double>> sortedN(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    sorted.push_back(members[static_cast<size_t>(order[k])]);
    sortedN[k].swap(memberN[static_cast<size_t>(order[k])]);
  }
  members.swap(sorted);
  for (size_t k = 0; k < order.size(); ++k) memberN[k].swap(sortedN[k]);
  const int count = static_cast<int>(members.size());
  for (int first = 0; first < count; first += LaneChains::kLanes)
    runLanes(m, seqs, first, std::min(LaneChains::kLanes, count - first), withGradient, group);
}

void GradientCRF::runLanes(Model* m, DataSequence* const* seqs, int first, int count,
                           bool withGradient, objectives::SequenceGroup& group) {
  const int K = m->getNumberOfStates();
  LaneChains::Lane in[LaneChains::kLanes];
  for (int l = 0; l < count; ++l) {
    const Member& member = members[static_cast<size_t>(first + l)];
    in[l].N = memberN[static_cast<size_t>(first + l)].data();
    in[l].T = member.T;
    if (withGradient) {
      laneP[l].resize(static_cast<size_t>(member.T) * K);
      laneC[l].resize(static_cast<size_t>(K) * K);
      in[l].P = laneP[l].data();
      in[l].C = laneC[l].data();
    }
  }
  lanes.run(in, count, groupE.data(), K, withGradient);
  for (int l = 0; l < count; ++l) {
    const Member& member = members[static_cast<size_t>(first + l)];
    objectives::SequenceGroup::Entry& e = group.entries[static_cast<size_t>(member.entry)];
    DataSequence* seq = seqs[member.entry];
    if (!in[l].ok) {
      // Alone, as ever (log space where the scaled values fail).
      e.additions.clear();
      e.onePass = prepareSequenceTerms(m, seq, withGradient, e.value, e.done, e.additions);
      continue;
    }
    e.onePass = true;
    e.value = in[l].logZ - member.score;
    if (!withGradient) continue;
    subtractObserved(laneP[l].data(), laneC[l].data(), seq->getStateLabels()->getValues(), member.T,
                     K);
    e.additions.keepNode(*member.item, laneP[l]);
    e.additions.keepEdge(*member.item, laneC[l]);
    e.done = true;
  }
}
