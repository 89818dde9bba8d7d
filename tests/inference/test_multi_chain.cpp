// MultiChain (several chains side by side on shared node potentials)
// against FastChain run on each chain's own potentials, with every kernel
// version this processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inference/FastChain.h"
#include "inference/FastChainKernels.h"
#include "inference/MultiChain.h"

namespace {

const char* const kTargets[] = {"plain", "avx2", "avx512"};

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// L chains on T frames of K states: shared node potentials, each chain's
// transitions, bias (or none) and mask (or none).
struct Problem {
  int T, K, L;
  std::vector<double> N;
  std::vector<std::vector<double>> E, bias;
  std::vector<Matrix<int>> masks;
  std::vector<MultiChain::Chain> chains;

  Problem(int T_, int K_, int L_, bool withBias, bool withMask, unsigned seed)
      : T(T_), K(K_), L(L_) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    N.resize(static_cast<size_t>(T) * K);
    for (double& x : N) x = u(rng);
    E.resize(static_cast<size_t>(L));
    bias.resize(static_cast<size_t>(L));
    masks.resize(static_cast<size_t>(L));
    for (int y = 0; y < L; ++y) {
      E[static_cast<size_t>(y)].resize(static_cast<size_t>(K) * K);
      for (double& x : E[static_cast<size_t>(y)]) x = u(rng);
      if (withBias) {
        bias[static_cast<size_t>(y)].resize(static_cast<size_t>(K));
        for (double& x : bias[static_cast<size_t>(y)]) x = 3.0 * u(rng);
      }
      if (withMask && y % 2 == 1) {
        Matrix<int>& m = masks[static_cast<size_t>(y)];
        m.create(T, K);  // K x T
        for (int t = 0; t < T; ++t) {
          const int keep = static_cast<int>(rng() % K);  // one state always allowed
          for (int s = 0; s < K; ++s) m(s, t) = s == keep || rng() % 3 == 0 ? 1 : 0;
        }
      }
    }
    for (int y = 0; y < L; ++y) {
      const size_t i = static_cast<size_t>(y);
      chains.push_back({E[i].data(), bias[i].empty() ? nullptr : bias[i].data(),
                        masks[i].getLength() > 0 ? &masks[i] : nullptr});
    }
  }
  // Chain y's own node potentials: N plus its bias.
  std::vector<double> ownN(int y) const {
    std::vector<double> n = N;
    const std::vector<double>& b = bias[static_cast<size_t>(y)];
    if (!b.empty())
      for (int t = 0; t < T; ++t)
        for (int s = 0; s < K; ++s) n[static_cast<size_t>(t) * K + s] += b[static_cast<size_t>(s)];
    return n;
  }
};

struct Outputs {
  std::vector<double> logZ, P, C;  // L; L x T x K; L x K x K
};

// A run of p's first L chains (all of them when L is 0); difference, when
// given, receives chain 0's marginals less chain 1's (inPlace: the run
// writes them over its node factors, copied out after).
Outputs runMulti(MultiChain& mc, const Problem& p, bool& ok, int L = 0,
                 std::vector<double>* difference = nullptr, bool inPlace = false) {
  Outputs o;
  if (L == 0) L = p.L;
  const size_t KK = static_cast<size_t>(p.K) * p.K;
  o.logZ.assign(static_cast<size_t>(L), 0.0);
  o.C.assign(static_cast<size_t>(L) * KK, 0.0);
  std::vector<double*> C;
  for (int y = 0; y < L; ++y) C.push_back(o.C.data() + static_cast<size_t>(y) * KK);
  std::vector<double> N = p.N;  // the run overwrites it (and the slack it needs)
  N.resize(N.size() + MultiChain::kSlack);
  if (difference != nullptr) difference->assign(static_cast<size_t>(p.T) * p.K, 0.0);
  double* into = difference == nullptr ? nullptr : inPlace ? N.data() : difference->data();
  ok = mc.run(N.data(), p.T, p.K, p.chains.data(), L, true, o.logZ.data(), C.data(), into);
  if (!ok) return o;
  if (difference != nullptr && inPlace)
    std::copy(N.begin(), N.begin() + static_cast<std::ptrdiff_t>(difference->size()),
              difference->begin());
  for (int y = 0; y < L; ++y)
    for (int t = 0; t < p.T; ++t)
      o.P.insert(o.P.end(), mc.marginals(t, y), mc.marginals(t, y) + p.K);
  return o;
}

Outputs runEach(const Problem& p) {
  Outputs o;
  const size_t KK = static_cast<size_t>(p.K) * p.K, TK = static_cast<size_t>(p.T) * p.K;
  FastChain chain;
  for (int y = 0; y < p.L; ++y) {
    const std::vector<double> n = p.ownN(y);
    std::vector<double> P(TK), C(KK);
    double logZ = 0.0;
    EXPECT_TRUE(chain.run(n.data(), p.E[static_cast<size_t>(y)].data(), p.T, p.K,
                          p.chains[static_cast<size_t>(y)].mask, true, logZ, P.data(), C.data()));
    o.logZ.push_back(logZ);
    o.P.insert(o.P.end(), P.begin(), P.end());
    o.C.insert(o.C.end(), C.begin(), C.end());
  }
  return o;
}

// The same to rounding as FastChain on each chain's own potentials (the
// exponentials split between the shared and own terms, the division by c_t
// taken after the product). Every kernel version gives the same bits, with
// and without vector numerics.
TEST(MultiChain, MatchesOneFastChainPerChain) {
  for (bool vector : {false, true}) {
    fastkernels::setVectorMath(vector);
    for (bool extras : {false, true})
      for (int K : {1, 2, 3, 4, 5, 6, 8, 9, 12, 15, 16, 17, 32})
        for (int T : {1, 2, 7, 40}) {
          SCOPED_TRACE("K " + std::to_string(K) + " T " + std::to_string(T) +
                       (extras ? " bias and masks" : "") + (vector ? " vector numerics" : ""));
          const Problem p(T, K, 3, extras, extras, static_cast<unsigned>(100 * K + T));
          const Outputs want = runEach(p);
          Outputs first;
          for (const char* target : kTargets) {
            if (!fastkernels::selectKernelTarget(target)) continue;
            MultiChain mc;
            bool ok = false;
            const Outputs got = runMulti(mc, p, ok);
            ASSERT_TRUE(ok) << target;
            if (first.logZ.empty()) first = got;
            for (size_t i = 0; i < got.logZ.size(); ++i) {
              ASSERT_TRUE(sameBits(got.logZ[i], first.logZ[i])) << target;
              EXPECT_NEAR(got.logZ[i], want.logZ[i], 1e-12 * std::fabs(want.logZ[i]) + 1e-12);
            }
            for (size_t i = 0; i < got.P.size(); ++i) {
              ASSERT_TRUE(sameBits(got.P[i], first.P[i])) << target << " marginal " << i;
              ASSERT_NEAR(got.P[i], want.P[i], 1e-12) << "marginal " << i;
            }
            for (size_t i = 0; i < got.C.size(); ++i) {
              ASSERT_TRUE(sameBits(got.C[i], first.C[i])) << target << " edge " << i;
              ASSERT_NEAR(got.C[i], want.C[i], 1e-12 * T) << "edge " << i;
            }
          }
          fastkernels::selectKernelTarget(nullptr);
        }
  }
  fastkernels::setVectorMath(false);
}

// Two chains (ldcrf's case: the second one masked) give the bits the same
// chains give among three, in every kernel version, with and without vector
// numerics, and the difference of their marginals the bits of the
// marginals' difference, written apart or over the node factors (ldcrf's
// node derivative) alike; two chains on one transition table the bits of two
// equal tables.
TEST(MultiChain, TwoChainsGiveTheBitsTheyGiveAmongMore) {
  for (bool vector : {false, true}) {
    fastkernels::setVectorMath(vector);
    for (bool extras : {false, true})
      for (int K : {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17})
        for (int T : {1, 2, 7, 40, 70})  // the backward pass of two chains goes by 32 frames
          for (const char* target : kTargets) {
            if (!fastkernels::selectKernelTarget(target)) continue;
            SCOPED_TRACE("K " + std::to_string(K) + " T " + std::to_string(T) + " " + target +
                         (extras ? " bias and masks" : "") + (vector ? " vector numerics" : ""));
            Problem p(T, K, 3, extras, extras, static_cast<unsigned>(31 * K + T));
            MultiChain mc;
            bool ok3 = false, ok2 = false;
            const Outputs three = runMulti(mc, p, ok3);
            std::vector<double> difference, overFactors;
            const Outputs two = runMulti(mc, p, ok2, 2, &difference);
            bool okInPlace = false;
            const Outputs inPlace = runMulti(mc, p, okInPlace, 2, &overFactors, true);
            ASSERT_TRUE(ok3 && ok2 && okInPlace);
            const size_t TK = static_cast<size_t>(T) * K, KK = static_cast<size_t>(K) * K;
            for (size_t i = 0; i < TK; ++i)
              ASSERT_TRUE(sameBits(difference[i], two.P[i] - two.P[TK + i])) << "difference " << i;
            for (size_t i = 0; i < TK; ++i)
              ASSERT_TRUE(sameBits(overFactors[i], difference[i])) << "over the factors " << i;
            for (size_t i = 0; i < 2 * TK; ++i) ASSERT_TRUE(sameBits(inPlace.P[i], two.P[i]));
            for (size_t i = 0; i < 2 * KK; ++i) ASSERT_TRUE(sameBits(inPlace.C[i], two.C[i]));
            for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(sameBits(two.logZ[i], three.logZ[i]));
            for (size_t i = 0; i < 2 * TK; ++i)
              ASSERT_TRUE(sameBits(two.P[i], three.P[i])) << "marginal " << i;
            for (size_t i = 0; i < 2 * KK; ++i)
              ASSERT_TRUE(sameBits(two.C[i], three.C[i])) << "edge " << i;

            p.E[1] = p.E[0];  // equal tables, then the same one
            const Outputs equal = runMulti(mc, p, ok2, 2);
            p.chains[1].E = p.E[0].data();
            bool okShared = false;
            const Outputs shared = runMulti(mc, p, okShared, 2);
            ASSERT_TRUE(ok2 && okShared);
            for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(sameBits(shared.logZ[i], equal.logZ[i]));
            for (size_t i = 0; i < 2 * TK; ++i) ASSERT_TRUE(sameBits(shared.P[i], equal.P[i]));
            for (size_t i = 0; i < 2 * KK; ++i) ASSERT_TRUE(sameBits(shared.C[i], equal.C[i]));
          }
    fastkernels::selectKernelTarget(nullptr);
  }
  fastkernels::setVectorMath(false);
}

// Refusals: a potential or bias that is not finite, a frame whose mask
// allows nothing (no sound forward pass), allowed states whose factors
// underflow against the frame's best state (all of them, or one the
// transitions could make up), and more states than a run takes; a value-only
// run gives the same log Z as a run with marginals.
TEST(MultiChain, RefusesWhatItCannotTrust) {
  Problem p(6, 4, 2, true, true, 7);
  MultiChain mc;
  bool ok = false;
  const Outputs base = runMulti(mc, p, ok);
  ASSERT_TRUE(ok);
  std::vector<double> logZ(2, 0.0);
  std::vector<double> N = p.N;
  N.resize(N.size() + MultiChain::kSlack);
  ASSERT_TRUE(mc.run(N.data(), p.T, p.K, p.chains.data(), 2, false, logZ.data(), nullptr));
  EXPECT_TRUE(sameBits(logZ[0], base.logZ[0]));
  EXPECT_TRUE(sameBits(logZ[1], base.logZ[1]));

  struct Case {
    const char* what;
    void (*spoil)(Problem&);
  };
  const Case cases[] = {
      {"node potential", [](Problem& q) { q.N[5] = HUGE_VAL; }},
      {"NaN potential", [](Problem& q) { q.N[0] = std::nan(""); }},
      {"bias", [](Problem& q) { q.bias[0][1] = -HUGE_VAL; }},
      {"transition", [](Problem& q) { q.E[1][3] = HUGE_VAL; }},
      {"frame without a state",
       [](Problem& q) {
         for (int s = 0; s < q.K; ++s) q.masks[1](s, 2) = 0;
       }},
      {"allowed states far below the best",
       [](Problem& q) {
         for (int s = 0; s < q.K; ++s) q.masks[1](s, 3) = s == 0 ? 1 : 0;
         q.N[static_cast<size_t>(3) * q.K + 0] = -800.0;
       }},
      {"underflowing state the transitions can make up",
       [](Problem& q) {
         for (double& e : q.E[0]) e = e > 0 ? 250.0 : -250.0;
         q.N[static_cast<size_t>(2) * q.K + 1] = q.N[static_cast<size_t>(2) * q.K] - 800.0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Problem q(6, 4, 2, true, true, 7);
    c.spoil(q);
    MultiChain fresh;
    Outputs o;
    bool good = true;
    o = runMulti(fresh, q, good);
    EXPECT_FALSE(good);
    EXPECT_FALSE(fresh.forwardOk());
  }
  // A state far below every path that could make it up is dropped soundly.
  Problem far(6, 4, 2, false, false, 7);
  far.N[static_cast<size_t>(2) * far.K + 1] = far.N[static_cast<size_t>(2) * far.K] - 2000.0;
  const Outputs each = runEach(far), side = runMulti(mc, far, ok);
  ASSERT_TRUE(ok);
  for (size_t i = 0; i < each.P.size(); ++i) EXPECT_NEAR(each.P[i], side.P[i], 1e-12);
  EXPECT_NEAR(each.logZ[0], side.logZ[0], 1e-12 * std::fabs(each.logZ[0]));

  Problem big(3, MultiChain::kMaxStates + 1, 1, false, false, 1);
  EXPECT_FALSE(
      mc.run(big.N.data(), big.T, big.K, big.chains.data(), 1, false, logZ.data(), nullptr));
}

}  // namespace
