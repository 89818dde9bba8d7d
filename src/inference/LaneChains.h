// Several chains' scaled forward-backward at once, one chain per vector lane.
//
// FastChain's recursion on one chain is a dependency chain: every step is a
// K x K matrix-vector product and a normalisation that need the previous
// step's result, so with few states it runs at the latency of its
// operations, not at the core's throughput. Here up to kLanes chains of the
// same state count and the same transition table go through the recursion
// together: lane l of every vector holds chain l's value for one state, the
// transition factors are broadcast, and each lane does exactly the
// arithmetic FastChain::run does for its chain, in the same order (the
// lanes never mix). So each chain gets FastChain::run's bits -- log Z, node
// marginals and summed edge marginals -- whatever its lane partners, and a
// chain that FastChain::run would refuse is refused here too (the caller
// then runs it alone, through FastChain, for the same answer as ever).
// Chains of different lengths share a run: a lane past its chain's end
// works on neutral factors and its results are left out.
//
// Served: chains without a state mask, K <= kMaxStates, vector numerics on
// (the normalisers' product and one logarithm, see FastChainKernels.h).
#pragma once

#include <vector>

class LaneChains {
 public:
  static constexpr int kLanes = 8;
  static constexpr int kMaxStates = 16;

  // One chain of a run.
  struct Lane {
    const double* N = nullptr;  // T x K node log potentials (frame-major)
    int T = 0;                  // frames (>= 1)
    double* P = nullptr;        // out, with marginals: T x K node marginals (frame-major)
    double* C = nullptr;        // out, with marginals: K x K summed edge marginals (column-major)
    const int* y = nullptr;     // T labels, or null
    double logZ = 0.0;          // out
    // out, with labels: the score of y from N and E, as
    // DirectLayout::scoreFromPotentials gives it (taken in the lanes' pass
    // over the potentials)
    double score = 0.0;
    bool ok = false;  // out: false where FastChain::run would return false
  };

  // True when K states can go through the lanes (see above).
  static bool serves(int K);

  // Runs lanes[0..n-1] (1 <= n <= kLanes) on the transition log potentials
  // E (K x K column-major, the same for every lane): each lane's logZ and,
  // when marginals, its P and C, as FastChain::run gives them without a
  // mask; ok says whether that run would have succeeded (the lane's outputs
  // are unspecified otherwise). False, every lane not ok, when E itself
  // would be refused.
  // observed (with marginals): each ok lane with labels gets P less the
  // indicators of its labels and C less its labelled transitions (expected
  // minus observed counts), the bits of taking them off P and C afterwards,
  // one 1 at a time in frame order.
  bool run(Lane* lanes, int n, const double* E, int K, bool marginals, bool observed = false);

 private:
  // e^(E - max E) (K x K column-major) and the run's gap limit (see
  // ScaledChainLimits.h); false when E is refused.
  bool transitions(const double* E, int K, double& eMax);
  // The lanes' potentials into F; their labels and labelled transitions'
  // potentials into label and edgeScore.
  void spread(const Lane* lanes, int n, int K);
  void spreadLabels(const Lane* lanes, int n, const double* E, int K);

  std::vector<double> table;  // K x K column-major: e^(E - max E)
  double safeGap = 0.0;
  // The E that table, safeGap and tableMax (max E) were made from (empty
  // when none is kept: E refused, or before the first run).
  std::vector<double> tableFrom;
  double tableMax = 0.0;
  int frames = 0;             // T of the run: the longest lane
  std::vector<double> F;      // frames x K x kLanes: node factors (1 past a lane's end)
  std::vector<double> A;      // frames x K x kLanes: forward vectors, then marginals
  std::vector<double> inv;    // frames x kLanes: 1 / c_t (0 past a lane's end)
  std::vector<double> on;     // (frames + 1) x kLanes: 1 where a lane's chain has frame t, else 0
  std::vector<double> sums;   // K x K x kLanes: summed edge terms
  std::vector<double> label;  // frames x kLanes: each lane's label (-1: none)
  std::vector<double> edgeScore;  // frames x kLanes: its labelled transition's potential (0: none)
  std::vector<double> rows;       // 2 kLanes x frames: label and edgeScore lane by lane
  // Each lane's labelled transitions (frames apart): runs of one transition.
  struct Run {
    int k;  // a + b K
    int n;  // times in a row
  };
  std::vector<Run> runs;
  int runCount[kLanes] = {};
  std::vector<double> zeros;    // frames x K zeros: the potentials of an unused lane
  std::vector<double> scratch;  // frames x K: where the marginals of a lane not taken go
};
