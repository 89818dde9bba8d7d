// Chains run side by side in vector lanes against FastChain run on each
// alone: the same bits for every lane whatever its partners and length, and
// the same refusals, with every kernel version this processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "inference/FastChain.h"
#include "inference/FastChainKernels.h"
#include "inference/LaneChains.h"

namespace {

const char* const kTargets[] = {"plain", "avx2", "avx512"};

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Chain {
  std::vector<double> N, P, C;
  int T = 0;
};

// Runs chains[first .. first + n - 1] in one lane run and checks every lane
// against FastChain alone; returns the number of lanes refused.
int checkAgainstAlone(std::vector<Chain>& chains, int first, int n, const std::vector<double>& E,
                      int K, bool marginals, LaneChains* reused = nullptr) {
  LaneChains own;
  LaneChains& lanes = reused != nullptr ? *reused : own;
  std::vector<LaneChains::Lane> in(static_cast<size_t>(n));
  for (int l = 0; l < n; ++l) {
    Chain& c = chains[static_cast<size_t>(first + l)];
    c.P.assign(c.N.size(), -1.0);
    c.C.assign(static_cast<size_t>(K) * K, -1.0);
    in[static_cast<size_t>(l)].N = c.N.data();
    in[static_cast<size_t>(l)].T = c.T;
    in[static_cast<size_t>(l)].P = c.P.data();
    in[static_cast<size_t>(l)].C = c.C.data();
  }
  lanes.run(in.data(), n, E.data(), K, marginals);
  int refused = 0;
  FastChain alone;
  for (int l = 0; l < n; ++l) {
    const Chain& c = chains[static_cast<size_t>(first + l)];
    const LaneChains::Lane& lane = in[static_cast<size_t>(l)];
    std::vector<double> P(c.N.size()), C(static_cast<size_t>(K) * K);
    double logZ = 0.0;
    const bool ok =
        alone.run(c.N.data(), E.data(), c.T, K, nullptr, marginals, logZ, P.data(), C.data());
    EXPECT_EQ(lane.ok, ok) << "lane " << l << " of " << n << ", T " << c.T;
    refused += !ok;
    if (!ok || !lane.ok) continue;
    EXPECT_TRUE(sameBits(lane.logZ, logZ)) << "lane " << l << ": " << lane.logZ << " vs " << logZ;
    if (!marginals) continue;
    size_t differ = 0;
    for (size_t i = 0; i < P.size(); ++i) differ += !sameBits(c.P[i], P[i]);
    for (size_t i = 0; i < C.size(); ++i) differ += !sameBits(c.C[i], C[i]);
    EXPECT_EQ(differ, 0u) << "lane " << l << ": marginals that differ";
  }
  return refused;
}

// Mixed lengths (one frame among them), full and partial groups, every
// state count the lanes serve in steps: FastChain's bits in every lane.
TEST(LaneChains, EveryLaneGetsTheBitsOfItsChainAlone) {
  const int lengths[] = {17, 1, 40, 5, 40, 2, 33, 9, 26, 3, 12};
  for (const char* target : kTargets) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    SCOPED_TRACE(target);
    for (int K : {1, 2, 3, 4, 7, 8, 10, 16}) {
      SCOPED_TRACE(K);
      std::mt19937 rng(static_cast<unsigned>(K));
      std::normal_distribution<double> g(0.0, 3.0);
      std::vector<double> E(static_cast<size_t>(K) * K);
      for (double& e : E) e = g(rng);
      std::vector<Chain> chains;
      for (int T : lengths) {
        Chain c;
        c.T = T;
        c.N.resize(static_cast<size_t>(T) * K);
        for (double& x : c.N) x = 4.0 * g(rng);
        chains.push_back(c);
      }
      for (bool marginals : {false, true}) {
        EXPECT_EQ(checkAgainstAlone(chains, 0, 8, E, K, marginals), 0);
        EXPECT_EQ(checkAgainstAlone(chains, 8, 3, E, K, marginals), 0);
        EXPECT_EQ(checkAgainstAlone(chains, 1, 1, E, K, marginals), 0);
        EXPECT_EQ(checkAgainstAlone(chains, 2, 1, E, K, marginals), 0);
      }
    }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// With labels: each lane's score is DirectLayout::scoreFromPotentials's,
// and with observed counts its marginals are FastChain's less the labels'
// indicators and transitions taken off one 1 at a time -- labels outside
// 0..K-1 among them, long runs of one label (counts far above and below the
// summed marginals), mixed lengths, every kernel version.
TEST(LaneChains, LabelsScoredAndObservedCountsTakenOffAsAlone) {
  const int lengths[] = {30, 1, 45, 7, 45, 2, 38, 12};
  for (const char* target : kTargets) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    SCOPED_TRACE(target);
    for (int K : {2, 3, 10}) {
      SCOPED_TRACE(K);
      std::mt19937 rng(static_cast<unsigned>(7 * K));
      std::normal_distribution<double> g(0.0, 2.0);
      std::vector<double> E(static_cast<size_t>(K) * K);
      for (double& e : E) e = g(rng);
      std::vector<Chain> chains;
      std::vector<std::vector<int>> labels;
      for (int l = 0; l < 8; ++l) {
        Chain c;
        c.T = lengths[l];
        c.N.resize(static_cast<size_t>(c.T) * K);
        for (double& x : c.N) x = 3.0 * g(rng);
        std::vector<int> y(static_cast<size_t>(c.T));
        for (int t = 0; t < c.T; ++t)
          y[static_cast<size_t>(t)] = l % 2 == 0 ? (t < c.T - 3 ? 0 : 1 % K)  // one long run
                                                 : static_cast<int>(rng() % (K + 2)) - 1;
        chains.push_back(c);
        labels.push_back(y);
      }
      for (bool observed : {false, true}) {
        LaneChains lanes;
        LaneChains::Lane in[8];
        for (int l = 0; l < 8; ++l) {
          Chain& c = chains[static_cast<size_t>(l)];
          c.P.assign(c.N.size(), -1.0);
          c.C.assign(static_cast<size_t>(K) * K, -1.0);
          in[l].N = c.N.data();
          in[l].T = c.T;
          in[l].P = c.P.data();
          in[l].C = c.C.data();
          in[l].y = labels[static_cast<size_t>(l)].data();
        }
        lanes.run(in, 8, E.data(), K, true, observed);
        for (int l = 0; l < 8; ++l) {
          const Chain& c = chains[static_cast<size_t>(l)];
          const int* y = labels[static_cast<size_t>(l)].data();
          DirectLayout layout;
          layout.T = c.T;
          layout.K = K;
          EXPECT_TRUE(sameBits(in[l].score, layout.scoreFromPotentials(c.N.data(), E.data(), y)))
              << "lane " << l;
          std::vector<double> P(c.N.size()), C(static_cast<size_t>(K) * K);
          double logZ = 0.0;
          FastChain alone;
          ASSERT_TRUE(
              alone.run(c.N.data(), E.data(), c.T, K, nullptr, true, logZ, P.data(), C.data()));
          ASSERT_TRUE(in[l].ok) << "lane " << l;
          if (observed) {
            for (int t = 0; t < c.T; ++t)
              if (y[t] >= 0 && y[t] < K) P[static_cast<size_t>(t) * K + y[t]] -= 1.0;
            for (int t = 1; t < c.T; ++t)
              if (y[t - 1] >= 0 && y[t - 1] < K && y[t] >= 0 && y[t] < K)
                C[y[t - 1] + static_cast<size_t>(y[t]) * K] -= 1.0;
          }
          size_t differ = 0;
          for (size_t i = 0; i < P.size(); ++i) differ += !sameBits(c.P[i], P[i]);
          for (size_t i = 0; i < C.size(); ++i) differ += !sameBits(c.C[i], C[i]);
          EXPECT_EQ(differ, 0u) << "lane " << l << ", observed " << observed;
        }
      }
    }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// Lanes that FastChain refuses (a potential that is not finite, a deep
// state the wide table could lift; every lane under transitions that are
// not finite) are refused here too, beside lanes that
// are taken with the bits they get alone (one of them a path forced through
// the table's smallest factor every other frame: normalisers near 1e-280,
// backward values near 1e279).
TEST(LaneChains, RefusesTheChainsFastChainRefusesAndNoOthers) {
  const int K = 2;
  const std::vector<double> E = {0.0, -644.0, -644.0, 0.0};
  for (const char* target : kTargets) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    SCOPED_TRACE(target);
    std::vector<Chain> chains(8);
    for (int l = 0; l < 8; ++l) {
      Chain& c = chains[static_cast<size_t>(l)];
      c.T = 6 + l;
      c.N.resize(static_cast<size_t>(c.T) * K);
      for (int t = 0; t < c.T; ++t) {
        c.N[static_cast<size_t>(t) * K] = std::sin(t + l);
        c.N[static_cast<size_t>(t) * K + 1] = std::cos(t * l);
      }
    }
    chains[1].N[5] = std::nan("");
    chains[3].N[4] = HUGE_VAL;
    chains[4].N[7] = -900.0;  // a gap of about 900 under a table spanning 644
    for (int t = 0; t < chains[6].T; ++t) {
      chains[6].N[static_cast<size_t>(t) * K + (t % 2)] = 0.0;
      chains[6].N[static_cast<size_t>(t) * K + 1 - (t % 2)] = -707.0;
    }
    EXPECT_EQ(checkAgainstAlone(chains, 0, 8, E, K, false), 3);
    EXPECT_EQ(checkAgainstAlone(chains, 0, 8, E, K, true), 3);
    // Transitions that are not finite refuse every lane; one run object
    // going from transitions to others and back (each run's own table).
    LaneChains reused;
    std::vector<double> other = E;
    other[1] = -3.0;
    EXPECT_EQ(checkAgainstAlone(chains, 0, 8, E, K, true, &reused), 3);
    for (double bad : {HUGE_VAL, std::nan("")}) {
      std::vector<double> wrong = E;
      wrong[2] = bad;
      EXPECT_EQ(checkAgainstAlone(chains, 0, 8, wrong, K, true), 8);
      EXPECT_EQ(checkAgainstAlone(chains, 0, 8, wrong, K, true, &reused), 8);
      EXPECT_EQ(checkAgainstAlone(chains, 0, 8, other, K, true, &reused), 3);
      EXPECT_EQ(checkAgainstAlone(chains, 0, 8, E, K, true, &reused), 3);
    }
  }
  fastkernels::selectKernelTarget(nullptr);
}

}  // namespace
