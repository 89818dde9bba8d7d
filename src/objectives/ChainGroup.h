// The fast chains of a group of sequences gathered for the vector lanes
// (LaneChains), shared by the crf evaluator and gradient: each member's
// node potentials are kept until the group runs; the members then go
// through the lanes eight at a time, shortest first (so that the lanes of
// a run end close together). Every member gets the bits it gets alone, so
// the grouping changes no result.
#pragma once

#include <algorithm>
#include <vector>

#include "inference/ChunkedChain.h"
#include "inference/LaneChains.h"
#include "objectives/ChainTerms.h"

namespace objectives {

class ChainGroup {
 public:
  // Sequences of at most this many frames x states join a group (the
  // lanes' buffers are frames x K x 8 of the longest member).
  static constexpr long long kFramesStates = 1LL << 14;

  // True when a chain of T frames and K states may join (a chain long
  // enough for FastChain's chunks of frames never does: its bits are the
  // chunks').
  static bool fits(int T, int K) {
    return LaneChains::serves(K) && static_cast<long long>(T) * K <= kFramesStates &&
           !ChunkedChain::applies(T);
  }

  void clear() { members.clear(); }
  // True when the next run has a member for every lane.
  bool full() const { return members.size() >= static_cast<size_t>(LaneChains::kLanes); }
  // 0..n-1 in the order of seqs[i]'s lengths (stable; no sort where they
  // are in order already): members taken in this order and run as each run
  // fills end close together, and each run's potentials are still in the
  // cache.
  static void byLength(DataSequence* const* seqs, int n, std::vector<int>& order) {
    order.resize(static_cast<size_t>(n));
    thread_local std::vector<int> lengths;
    lengths.resize(static_cast<size_t>(n));
    bool sorted = true;
    for (int i = 0; i < n; ++i) {
      order[static_cast<size_t>(i)] = i;
      lengths[static_cast<size_t>(i)] = seqs[i] != nullptr ? seqs[i]->length() : 0;
      sorted = sorted &&
               (i == 0 || lengths[static_cast<size_t>(i - 1)] <= lengths[static_cast<size_t>(i)]);
    }
    if (sorted) return;
    // Named by reference: a thread-local name in the comparison would mean
    // each thread's own.
    const std::vector<int>& T = lengths;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return T[static_cast<size_t>(a)] < T[static_cast<size_t>(b)];
    });
  }
  // Takes terms' node potentials (built for a chain that fits) as the next
  // member, with its entry number, its labels (T entries, kept until the
  // run) and a pointer the caller gets back. False, nothing taken, when the
  // chain's transitions or states are not the group's.
  bool add(ChainTerms& terms, int entry, const int* y, void* item) {
    if (!members.empty() && (terms.layout.K != K || terms.E != E)) return false;
    if (members.empty()) {
      K = terms.layout.K;
      E = terms.E;
    }
    const size_t k = members.size();
    if (potentials.size() <= k) potentials.resize(k + 1);
    potentials[k].swap(terms.N);
    // Filled in place (a Member built apart and copied in would be read
    // back whole just after its fields were written one by one).
    members.emplace_back();
    Member& added = members.back();
    added.entry = entry;
    added.T = terms.layout.T;
    added.y = y;
    added.item = item;
    added.slot = k;
    return true;
  }
  // Runs every member; then done(entry, T, item, lane, P, C) for each, in
  // an order of the group's own, where lane holds its ok, logZ, its labels'
  // score (DirectLayout::scoreFromPotentials's bits) and, with marginals,
  // its node and edge marginals in P and C -- buffers the caller may swap
  // for others of any size -- less the labels' counts when observed (see
  // LaneChains::run).
  template <class Done>
  void run(bool marginals, bool observed, Done done) {
    auto shorter = [](const Member& a, const Member& b) { return a.T < b.T; };
    if (!std::is_sorted(members.begin(), members.end(), shorter))
      std::stable_sort(members.begin(), members.end(), shorter);
    const int count = static_cast<int>(members.size());
    for (int first = 0; first < count; first += LaneChains::kLanes) {
      const int n = std::min(LaneChains::kLanes, count - first);
      LaneChains::Lane in[LaneChains::kLanes];
      for (int l = 0; l < n; ++l) {
        const Member& m = members[static_cast<size_t>(first + l)];
        in[l].N = potentials[m.slot].data();
        in[l].T = m.T;
        in[l].y = m.y;
        if (marginals) {
          P[l].resize(static_cast<size_t>(m.T) * K);
          C[l].resize(static_cast<size_t>(K) * K);
          in[l].P = P[l].data();
          in[l].C = C[l].data();
        }
      }
      lanes.run(in, n, E.data(), K, marginals, observed);
      for (int l = 0; l < n; ++l) {
        const Member& m = members[static_cast<size_t>(first + l)];
        done(m.entry, m.T, m.item, in[l], P[l], C[l]);
      }
    }
    members.clear();
  }
  bool empty() const { return members.empty(); }

 private:
  struct Member {
    int entry;
    int T;
    const int* y;
    void* item;
    size_t slot;  // its node potentials
  };
  std::vector<Member> members;
  std::vector<std::vector<double>> potentials;  // per slot: T x K node potentials
  std::vector<double> E;                        // the members' transitions (K x K)
  int K = 0;
  LaneChains lanes;
  std::vector<double> P[LaneChains::kLanes], C[LaneChains::kLanes];
};

}  // namespace objectives
