// The vector kernels of the fast chain path against plain loops and the
// library's exp, with every version this processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inference/FastChain.h"
#include "inference/FastChainKernels.h"

namespace {

const char* const kTargets[] = {"plain", "avx2", "avx512"};

// Distance in units in the last place between two finite non-negative doubles.
std::int64_t ulps(double a, double b) {
  std::int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  return ia > ib ? ia - ib : ib - ia;
}

// Every version the processor runs can be forced (so the tests below run
// it), is then the one reported, and the best one comes back with null; a
// name the build or processor lacks changes nothing.
TEST(FastKernels, EveryVersionTheProcessorRunsCanBeForced) {
  bool expected[] = {true, false, false};  // plain, avx2, avx512
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  expected[1] = __builtin_cpu_supports("avx2");
  expected[2] = __builtin_cpu_supports("avx512f");
#endif
  const std::string best = fastkernels::kernelTarget();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kTargets[i]);
    const std::string before = fastkernels::kernelTarget();
    ASSERT_EQ(fastkernels::selectKernelTarget(kTargets[i]), expected[i]);
    EXPECT_EQ(fastkernels::kernelTarget(), expected[i] ? kTargets[i] : before);
  }
  EXPECT_FALSE(fastkernels::selectKernelTarget("sse9"));
  EXPECT_TRUE(fastkernels::selectKernelTarget(nullptr));
  EXPECT_EQ(fastkernels::kernelTarget(), best);
  EXPECT_EQ(best, expected[2] ? "avx512" : expected[1] ? "avx2" : "plain");
}

// expBelow within 2 ulp of std::exp over the whole range below 0 (random
// values, the ends, the halfway points of the reduction, the subnormal
// range, far below it), for every count of values 1..40 (whole vectors and the rest),
// and the same bits from every version.
TEST(FastKernels, ExpIsWithinTwoUlpOfTheLibrary) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> wide(-745.0, 0.0), narrow(-2.0, 0.0);
  std::vector<double> x = {0.0,
                           -0.0,
                           -1e-300,
                           -1e-17,
                           -0.5 * std::log(2.0),
                           -std::log(2.0),
                           -1.5 * std::log(2.0),
                           -707.9,
                           -708.0,
                           -708.1,
                           -744.0,
                           -745.2,
                           -800.0,
                           -1e300,
                           -HUGE_VAL};
  for (int i = 0; i < 20000; ++i) x.push_back(i % 2 ? wide(rng) : narrow(rng));
  std::vector<std::vector<double>> first;  // the first version's results, per m
  for (const char* target : kTargets) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    SCOPED_TRACE(target);
    int which = 0;
    for (double m : {0.0, 3.5}) {
      std::vector<double> shifted(x.size()), y(x.size());
      for (size_t i = 0; i < x.size(); ++i) shifted[i] = x[i] + m;
      for (int n = 1; n <= 40; ++n) {
        fastkernels::expBelow(shifted.data(), m, n, y.data());
        for (int i = 0; i < n; ++i) ASSERT_LE(ulps(y[i], std::exp(shifted[i] - m)), 2) << x[i];
      }
      fastkernels::expBelow(shifted.data(), m, static_cast<int>(x.size()), y.data());
      std::int64_t worst = 0;
      for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, ulps(y[i], std::exp(shifted[i] - m)));
      EXPECT_LE(worst, 2);
      if (first.size() <= static_cast<size_t>(which)) first.push_back(y);
      const std::vector<double>& y0 = first[static_cast<size_t>(which++)];
      for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(std::memcmp(&y[i], &y0[i], sizeof(double)), 0) << x[i];
      // Every count of values in one call: the same bits as the whole call.
      for (int n = 1; n <= 40; ++n) {
        fastkernels::expBelow(shifted.data(), m, n, y.data());
        for (int i = 0; i < n; ++i) ASSERT_EQ(std::memcmp(&y[i], &y0[i], sizeof(double)), 0);
      }
    }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// The forward and backward steps are the plain loops' sums, bit for bit,
// with zero entries skipped, for state counts around whole vectors.
TEST(FastKernels, RecursionStepsAreThePlainSums) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const char* target : kTargets) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    for (int K : {4, 5, 8, 9, 15, 16, 17, 33, 50}) {
      SCOPED_TRACE(std::string(target) + " K " + std::to_string(K));
      const int ld = (K + 7) / 8 * 8;
      std::vector<double> Et(static_cast<size_t>(K) * ld, 0.0), prev(ld + 8), wv(K);
      for (int a = 0; a < K; ++a)
        for (int b = 0; b < K; ++b) Et[static_cast<size_t>(a) * ld + b] = u(rng);
      for (double& p : prev) p = u(rng) < 0.2 ? 0.0 : u(rng);
      for (double& w : wv) w = u(rng) < 0.2 ? 0.0 : u(rng);
      std::vector<double> acc(ld);
      fastkernels::forwardProducts(prev.data(), Et.data(), K, ld, acc.data());
      for (int b = 0; b < K; ++b) {
        double sum = 0.0;
        for (int a = 0; a < K; ++a)
          if (prev[a] != 0.0) sum += prev[a] * Et[static_cast<size_t>(a) * ld + b];
        ASSERT_EQ(acc[b], sum) << "forward " << b;
      }
      // Et read as column-major E: column b at b * ld.
      std::vector<double> C(static_cast<size_t>(K) * ld, 0.5), beta(ld);
      fastkernels::backwardProducts(wv.data(), Et.data(), ld, prev.data(), K, beta.data(),
                                    C.data());
      for (int a = 0; a < K; ++a) {
        double sum = 0.0;
        for (int b = 0; b < K; ++b)
          if (wv[b] != 0.0) {
            sum += Et[static_cast<size_t>(b) * ld + a] * wv[b];
            ASSERT_EQ(C[static_cast<size_t>(b) * ld + a], 0.5 + prev[a] * wv[b]);
          } else {
            ASSERT_EQ(C[static_cast<size_t>(b) * ld + a], 0.5);
          }
        ASSERT_EQ(beta[a], sum) << "backward " << a;
      }
    }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// The node products (states or frames in the lanes) and the gradient
// products are the plain loops' sums, bit for bit, for state and raw
// feature counts around whole vectors and tiles (uneven tile splits,
// partial vectors of raw features, parts of the gradient).
TEST(FastKernels, NodeAndGradientProductsAreThePlainSums) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  auto fill = [&](std::vector<double>& v) {
    for (double& x : v) x = u(rng);
  };
  for (const char* target : kTargets) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    for (int K : {1, 2, 3, 4, 5, 8, 10, 13, 16, 17, 50})
      for (int R : {1, 3, 7, 8, 10, 40, 43})
        for (int n : {1, 9, 13}) {
          SCOPED_TRACE(std::string(target) + " K " + std::to_string(K) + " R " + std::to_string(R) +
                       " n " + std::to_string(n));
          const int ldw = (K + 7) / 8 * 8, ldn = ldw + 3;
          std::vector<double> X(static_cast<size_t>(n) * R), W(static_cast<size_t>(K) * R);
          fill(X);
          fill(W);
          // States in the lanes: W transposed (R x ldw, padding 0).
          std::vector<double> Wt(static_cast<size_t>(R) * ldw, 0.0);
          for (int s = 0; s < K; ++s)
            for (int k = 0; k < R; ++k) Wt[static_cast<size_t>(k) * ldw + s] = W[s * R + k];
          for (int kind = 0; kind < 3; ++kind) {
            std::vector<double> N(static_cast<size_t>(n) * ldn);
            fill(N);
            const std::vector<double> N0 = N;
            fastkernels::stateProducts(N.data(), ldn, X.data(), R, Wt.data(), ldw, R, n, kind);
            for (int i = 0; i < n; ++i)
              for (int s = 0; s < K; ++s) {
                double sum = N0[static_cast<size_t>(i) * ldn + s];
                for (int k = 0; k < R; ++k) {
                  const double x = X[static_cast<size_t>(i) * R + k];
                  sum += (kind == 1 ? x * x : kind == 2 ? 1.0 : x) * W[s * R + k];
                }
                ASSERT_EQ(N[static_cast<size_t>(i) * ldn + s], sum) << "state " << s;
              }
          }
          // Frames in the lanes: XT (R x ldx), 2 tiles of 8 frames.
          const int tiles = 2, ldx = 8 * tiles + 1, ldt = 8 * tiles;
          std::vector<double> XT(static_cast<size_t>(R) * ldx), NT(static_cast<size_t>(K) * ldt);
          fill(XT);
          fill(NT);
          const std::vector<double> NT0 = NT;
          fastkernels::nodeProducts(NT.data(), ldt, XT.data(), ldx, W.data(), R, K, tiles);
          for (int s = 0; s < K; ++s)
            for (int f = 0; f < ldt; ++f) {
              double sum = NT0[static_cast<size_t>(s) * ldt + f];
              for (int k = 0; k < R; ++k)
                sum += XT[static_cast<size_t>(k) * ldx + f] * W[s * R + k];
              ASSERT_EQ(NT[static_cast<size_t>(s) * ldt + f], sum) << "frame-lane state " << s;
            }
          // Gradient: rows of XP ldp apart (R rounded up to 8), D rows K apart.
          const int ldp = (R + 7) / 8 * 8;
          std::vector<double> XP(static_cast<size_t>(n) * ldp), D(static_cast<size_t>(n) * K);
          std::vector<double> G(static_cast<size_t>(K) * R);
          fill(XP);
          fill(D);
          fill(G);
          const std::vector<double> G0 = G;
          auto expected = [&](int s, int k) {
            double sum = G0[static_cast<size_t>(s) * R + k];
            for (int i = 0; i < n; ++i)
              sum += D[static_cast<size_t>(i) * K + s] * XP[static_cast<size_t>(i) * ldp + k];
            return sum;
          };
          fastkernels::gradientProducts(G.data(), XP.data(), ldp, D.data(), K, R, n);
          for (int s = 0; s < K; ++s)
            for (int k = 0; k < R; ++k)
              ASSERT_EQ(G[static_cast<size_t>(s) * R + k], expected(s, k)) << s << " " << k;
          // Rows R apart: each row read into the next one (the buffer has room
          // for the last row's whole vectors).
          {
            std::vector<double> XR(static_cast<size_t>(n) * R + 8), GR = G0;
            fill(XR);
            fastkernels::gradientProducts(GR.data(), XR.data(), R, D.data(), K, R, n);
            for (int s = 0; s < K; ++s)
              for (int k = 0; k < R; ++k) {
                double sum = G0[static_cast<size_t>(s) * R + k];
                for (int i = 0; i < n; ++i)
                  sum += D[static_cast<size_t>(i) * K + s] * XR[static_cast<size_t>(i) * R + k];
                ASSERT_EQ(GR[static_cast<size_t>(s) * R + k], sum)
                    << "rows R apart " << s << " " << k;
              }
          }
          // A part: states 1 .. K - 1, raw features from 8 on.
          if (K < 2 || R <= 8) continue;
          G = G0;
          fastkernels::gradientProductsPart(G.data() + R, XP.data(), ldp, D.data() + 1, K, K - 1, R,
                                            8, R, n);
          for (int s = 0; s < K; ++s)
            for (int k = 0; k < R; ++k) {
              const bool inPart = s >= 1 && k >= 8;
              ASSERT_EQ(G[static_cast<size_t>(s) * R + k],
                        inPart ? expected(s, k) : G0[static_cast<size_t>(s) * R + k])
                  << "part " << s << " " << k;
            }
        }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// The node sums of few states with the frames in the lanes, read and
// written frame-major in place, are the plain loops' sums bit for bit:
// from +0 or from what N holds, for the three kinds of values, whole and
// partial tiles of frames, whole and partial vectors of raw features, rows
// of N wider than the states. Each raw row is read up to entry R - 1 only:
// the last one ends its buffer, and a row's entries past R (the next row's,
// here NaN) never reach a sum.
TEST(FastKernels, FrameLaneNodeSumsAreThePlainSums) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (const char* target : kTargets) {
    if (!fastkernels::selectKernelTarget(target)) continue;
    for (int K : {1, 2, 3, 4, 5, 8})
      for (int R : {1, 3, 10, 40})
        for (int n : {1, 7, 8, 9, 50, 64, 65}) {
          SCOPED_TRACE(std::string(target) + " K " + std::to_string(K) + " R " + std::to_string(R) +
                       " n " + std::to_string(n));
          // Rows R + 2 apart, the two entries past R NaN; the last row ends the buffer.
          const int ldx = R + 2;
          std::vector<double> X(static_cast<size_t>(n - 1) * ldx + R);
          for (size_t i = 0; i < X.size(); ++i)
            X[i] = static_cast<int>(i % ldx) < R ? u(rng) : std::nan("");
          std::vector<double> W(static_cast<size_t>(K) * R);
          for (double& w : W) w = u(rng);
          for (int ldn : {K, K + 3})
            for (int kind = 0; kind < 3; ++kind)
              for (bool from : {false, true}) {
                std::vector<double> N(static_cast<size_t>(n) * ldn);
                for (double& v : N) v = u(rng);
                const std::vector<double> N0 = N;
                fastkernels::frameProducts(N.data(), ldn, X.data(), ldx, W.data(), R, K, n, kind,
                                           from);
                for (int i = 0; i < n; ++i)
                  for (int s = 0; s < ldn; ++s) {
                    const size_t at = static_cast<size_t>(i) * ldn + s;
                    if (s >= K) {
                      ASSERT_TRUE(std::memcmp(&N[at], &N0[at], sizeof(double)) == 0);
                      continue;
                    }
                    double sum = from ? N0[at] : 0.0;
                    for (int k = 0; k < R; ++k) {
                      const double x = X[static_cast<size_t>(i) * ldx + k];
                      sum += (kind == 1 ? x * x : kind == 2 ? 1.0 : x) * W[s * R + k];
                    }
                    ASSERT_TRUE(std::memcmp(&N[at], &sum, sizeof(double)) == 0)
                        << "frame " << i << " state " << s << " kind " << kind << " from " << from
                        << ": " << N[at] << " vs " << sum;
                  }
              }
        }
  }
  fastkernels::selectKernelTarget(nullptr);
}

// A node potential that is not finite (+inf, -inf or NaN, anywhere), with
// or without a mask, makes the scaled run refuse; finite ones whose factors
// do not underflow are taken.
TEST(FastKernels, ChainRefusesPotentialsThatAreNotFinite) {
  const int T = 9, K = 10;
  std::vector<double> N(static_cast<size_t>(T) * K), E(static_cast<size_t>(K) * K, 0.1);
  for (size_t i = 0; i < N.size(); ++i) N[i] = std::sin(static_cast<double>(i)) * 350.0;
  Matrix<int> allowed(T, K);
  for (int t = 0; t < T; ++t)
    for (int s = 0; s < K; ++s) allowed(s, t) = 1;
  FastChain chain;
  double logZ = 0.0;
  const Matrix<int>* masks[] = {nullptr, &allowed};
  for (const Matrix<int>* mask : masks) {
    ASSERT_TRUE(chain.run(N.data(), E.data(), T, K, mask, false, logZ, nullptr, nullptr));
    EXPECT_TRUE(std::isfinite(logZ));
    for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")})
      for (size_t at : {size_t{0}, size_t{K - 1}, size_t{4 * K + 3}, N.size() - 1}) {
        std::vector<double> M = N;
        M[at] = bad;
        EXPECT_FALSE(chain.run(M.data(), E.data(), T, K, mask, false, logZ, nullptr, nullptr))
            << bad << " at " << at;
      }
  }
}

// The range of a table: its largest and smallest values whatever their
// place among the independent parts (lengths 1 to 9), refused wherever a
// value that is not finite lies.
TEST(FastKernels, FiniteRangeIsTheTablesExtremes) {
  for (size_t n = 1; n <= 9; ++n)
    for (size_t at = 0; at < n; ++at) {
      std::vector<double> x(n);
      for (size_t i = 0; i < n; ++i) x[i] = std::sin(static_cast<double>(i + 3 * n));
      x[at] = 7.0;
      x[(at + 1) % n] = n > 1 ? -5.0 : x[(at + 1) % n];
      double high = 0.0, low = 0.0;
      ASSERT_TRUE(fastkernels::finiteRange(x.data(), n, high, low));
      EXPECT_EQ(high, 7.0);
      EXPECT_EQ(low, n > 1 ? -5.0 : 7.0);
      for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        std::vector<double> y = x;
        y[at] = bad;
        EXPECT_FALSE(fastkernels::finiteRange(y.data(), n, high, low)) << n << " " << at;
      }
    }
}

// Plain log-space forward pass: log Z of node potentials N (T x K frame-
// major) and transitions E (K x K column-major, (a, b) at a + b K).
double logSpaceLogZ(const std::vector<double>& N, const std::vector<double>& E, int T, int K) {
  auto logSum = [](const std::vector<double>& v) {
    double m = -HUGE_VAL;
    for (double x : v) m = std::max(m, x);
    double s = 0.0;
    for (double x : v) s += std::exp(x - m);
    return m + std::log(s);
  };
  std::vector<double> a(N.begin(), N.begin() + K), next(K), terms(K);
  for (int t = 1; t < T; ++t) {
    for (int b = 0; b < K; ++b) {
      for (int p = 0; p < K; ++p) terms[p] = a[p] + E[p + static_cast<size_t>(b) * K];
      next[b] = logSum(terms) + N[static_cast<size_t>(t) * K + b];
    }
    a.swap(next);
  }
  return logSum(a);
}

// States far below a frame's best (factors that underflow) are dropped
// where the transitions cannot lift their paths near a kept one: taken
// under a narrow transition table (trained models: no fall-back to log
// space), refused under a wide one, where dropping them would lose mass.
TEST(FastKernels, ChainDropsDeepStatesOnlyWhereTransitionsCannotLiftThem) {
  const int T = 12, K = 6;
  std::vector<double> N(static_cast<size_t>(T) * K);
  for (int t = 0; t < T; ++t)
    for (int s = 0; s < K; ++s) N[static_cast<size_t>(t) * K + s] = s == t % K ? 0.0 : -900.0 - s;
  FastChain chain;
  double logZ = 0.0;
  std::vector<double> narrow(static_cast<size_t>(K) * K);
  for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = 2.0 * std::sin(static_cast<double>(i));
  std::vector<double> C(static_cast<size_t>(K) * K);
  for (bool marginals : {false, true}) {
    ASSERT_TRUE(
        chain.run(N.data(), narrow.data(), T, K, nullptr, marginals, logZ, nullptr, C.data()));
    EXPECT_NEAR(logZ, logSpaceLogZ(N, narrow, T, K), 1e-10);
  }
  // Transitions spanning 600: a path through a state 900 below the best can
  // gain up to 1200 on its two transitions.
  std::vector<double> wide = narrow;
  wide[1] = 600.0;
  EXPECT_FALSE(chain.run(N.data(), wide.data(), T, K, nullptr, false, logZ, nullptr, nullptr));
}

}  // namespace
