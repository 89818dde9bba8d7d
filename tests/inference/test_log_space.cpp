// Log-space building blocks, edge counting and the Beliefs record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "inference/InferenceEngine.h"
#include "inference/LogSpace.h"

namespace {

// The larger value is factored out, so the exponent lo - hi is never positive for finite inputs
// and exp cannot overflow. Bits are compared with this result, so even an equivalent rewrite such
// as log1p could break the tests.
double fullCombine(double x, double y) {
  const double hi = x >= y ? x : y, lo = x >= y ? y : x;
  return hi + std::log(1.0 + std::exp(lo - hi));
}

// Unlike ==, this tells -0.0 from 0.0 and accepts a NaN with the same bits.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(LogSpace, LogSumExpCases) {
  Vector<double> one(1, 3.25);
  EXPECT_EQ(logspace::logSumExp(one), 3.25);
  Vector<double> zeros(2, 0.0);
  EXPECT_DOUBLE_EQ(logspace::logSumExp(zeros), std::log(2.0));
  Vector<double> off(2, LOG_ZERO);
  // The exact sum adds log 2, far less than the spacing of doubles near -1e100, so it rounds away.
  EXPECT_EQ(logspace::logSumExp(off), -1e100);
  Vector<double> mixed(3, LOG_ZERO);
  mixed[1] = -2.0;
  EXPECT_EQ(logspace::logSumExp(mixed), -2.0);
  Vector<double> empty;
  EXPECT_EQ(logspace::logSumExp(empty), LOG_ZERO);
}

TEST(LogSpace, MultiplyAndNormalise) {
  Matrix<double> M(2, 2);
  Vector<double> x(2, 0.0), out(2, 9.0);
  logspace::logMultiply(M, x, out);
  EXPECT_DOUBLE_EQ(out[0], std::log(2.0));
  EXPECT_DOUBLE_EQ(out[1], std::log(2.0));

  // Rows of a 2 x 3 matrix: out[r] = log sum_c e^(M(r, c) + x[c]).
  Matrix<double> A(3, 2);
  // The constructor takes columns first, so A has 2 rows and 3 columns, and y needs one entry per
  // column.
  Vector<double> y(3, 0.0);
  for (int c = 0; c < 3; ++c) {
    A(0, c) = c;
    A(1, c) = -c;
    y[c] = 0.5 * c;
  }
  logspace::logMultiply(A, y, out);
  for (int r = 0; r < 2; ++r) {
    double s = 0;
    for (int c = 0; c < 3; ++c) s += std::exp(A(r, c) + y[c]);
    EXPECT_NEAR(out[r], std::log(s), 1e-14);
  }

  for (double a : {-700.0, 0.0, 12.5}) {
    Vector<double> v(2, a);
    logspace::logNormalise(v, v);  // in place
    EXPECT_NEAR(v[0], -std::log(2.0), 1e-12);
    EXPECT_EQ(v[1], v[0]);
  }

  Matrix<double> L(2, 2), N;
  L(0, 0) = 1;
  L(0, 1) = 2;
  L(1, 0) = 3;
  L(1, 1) = 4;
  logspace::logNormalise2(L, N);
  double total = 0;
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 2; ++r) total += std::exp(N(r, c));
  EXPECT_NEAR(total, 1.0, 1e-15);
  // Normalising shifts all entries by one constant, so the gap 4 - 1 = 3 survives.
  EXPECT_DOUBLE_EQ(N(1, 1) - N(0, 0), 3.0);
}

// The shortcut for far-apart values gives exactly the full formula.
TEST(LogSpace, CombineShortcutIsExact) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> base(-50.0, 50.0), gap(-60.0, 0.0);
  for (int k = 0; k < 200000; ++k) {
    const double x = base(rng), y = x + gap(rng);
    ASSERT_TRUE(sameBits(logspace::logAdd(x, y), fullCombine(x, y))) << x << " " << y;
    ASSERT_TRUE(sameBits(logspace::logAdd(y, x), fullCombine(y, x))) << x << " " << y;
  }
  // 1 + e^d rounds to 1 once e^d falls below 2^-53, at d near -36.74; -36.7 and -36.8 lie either
  // side of that point.
  for (double d : {-36.0, -36.7, -36.8, -37.0, -39.999, -40.0, -40.001, -1e3}) {
    EXPECT_TRUE(sameBits(logspace::logAdd(1.0, 1.0 + d), fullCombine(1.0, 1.0 + d))) << d;
  }
  // The full formula computes -0.0 + log(1) = +0.0, so a shortcut that merely returned the larger
  // argument would fail on the sign bit.
  EXPECT_TRUE(sameBits(logspace::logAdd(-0.0, -50.0), fullCombine(-0.0, -50.0)));
  EXPECT_TRUE(sameBits(logspace::logAdd(LOG_ZERO, LOG_ZERO), fullCombine(LOG_ZERO, LOG_ZERO)));
  // Comparisons with NaN are false, so a shortcut's test must not drop it.
  EXPECT_TRUE(std::isnan(logspace::logAdd(NAN, 1.0)));
}

TEST(LogSpace, CountEdges) {
  Matrix<unsigned char> chain(3, 3);
  // Both directions of each link are set: four ones make two edges.
  chain(0, 1) = chain(1, 0) = chain(1, 2) = chain(2, 1) = 1;
  EXPECT_EQ(InferenceEngine::CountEdges(&chain, 3), 2);
  EXPECT_EQ(InferenceEngine::CountEdges(&chain, 2), 1);   // leading 2 x 2 block
  EXPECT_EQ(InferenceEngine::CountEdges(&chain, 10), 2);  // clipped to the matrix
  EXPECT_EQ(InferenceEngine::CountEdges(nullptr, 3), 0);
}

TEST(LogSpace, BeliefsCopyIsDeep) {
  Beliefs a;
  a.nodeBeliefs.assign(2, Vector<double>(3, 0.5));
  a.edgeBeliefs.assign(1, Matrix<double>(3, 3));
  a.partition = 4.0;
  Beliefs b = a;
  // Writing to the copy would show through in a if the two shared storage.
  b.nodeBeliefs[0][1] = 9.0;
  b.edgeBeliefs[0](2, 2) = 7.0;
  EXPECT_EQ(a.nodeBeliefs[0][1], 0.5);
  EXPECT_EQ(a.edgeBeliefs[0](2, 2), 0.0);
  EXPECT_EQ(b.partition, 4.0);
}

}  // namespace
