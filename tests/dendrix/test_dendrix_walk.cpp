/* The compact walk of classify_rows gives the labels of the matrix walk
 * classify_data, sample by sample, for trained trees and for hand-made
 * matrices of any shape the checks let through (shared children, left
 * children anywhere, odd leaf values), with NaN, infinite and signed-zero
 * values in x and in the thresholds. */
#include "dendrix_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

/* Compares classify_rows with classify_data on every row of x (N x D). */
::testing::AssertionResult walks_agree(const std::vector<double>& T, const std::vector<double>& x,
                                       int N, int D) {
  char msg[256] = "";
  /* Only matrices the host would accept (x may hold NaN here: the core walks
   * it, the host refuses it before). */
  std::vector<double> finite(x);
  for (double& v : finite)
    if (std::isnan(v)) v = 0.0;
  if (classify_check(T.data(), DX_ROWS, T.size() / DX_ROWS, finite.data(), N, D, msg, sizeof msg))
    return ::testing::AssertionFailure() << "bad test matrix: " << msg;
  dx_state st = {};
  st.x = x.data();
  st.N = N;
  st.D = D;
  std::vector<double> out(N + 1, -99.0); /* one guard entry */
  if (classify_rows(&st, T.data(), static_cast<int>(T.size() / DX_ROWS), out.data()))
    return ::testing::AssertionFailure() << "classify_rows ran out of memory";
  for (int i = 0; i < N; ++i) {
    const double expected = classify_data(&st, T.data(), 0, i);
    if (std::memcmp(&out[i], &expected, sizeof expected) != 0)
      return ::testing::AssertionFailure()
             << "row " << i << " of " << N << ": " << out[i] << " instead of " << expected;
  }
  if (out[N] != -99.0) return ::testing::AssertionFailure() << "wrote past row " << N;
  return ::testing::AssertionSuccess();
}

/* Values that meet at thresholds: ties, signed zeros, infinities, NaN. */
const double SPECIAL[] = {-1.0, -0.0, 0.0, 0.5, 1.0, 2.0, Inf, -Inf, NaN};

double special_or_uniform(std::mt19937& rng, bool allow_nan) {
  std::uniform_real_distribution<double> u(-1.0, 2.0);
  if (rng() % 2) return u(rng);
  const size_t n = sizeof SPECIAL / sizeof SPECIAL[0] - (allow_nan ? 0 : 1);
  return SPECIAL[rng() % n];
}

/* A random acyclic matrix of M columns: column j is internal with chance
 * 1/2 (never the last), and its children are any later columns, so
 * subtrees are shared and left children need not follow their parent. Leaf
 * values include 0, fractions (truncated) and the largest int. Internal
 * columns carry any negative row-1 value. */
std::vector<double> random_matrix(std::mt19937& rng, int M, int D) {
  std::vector<double> T(static_cast<size_t>(DX_ROWS) * M, 0.0);
  const double leaf_values[] = {1, 2, 3, 0, -0.0, 2.75, 2147483647.0};
  const double internal_marks[] = {-1, -0.5, -7};
  for (int j = 0; j < M; ++j) {
    double* c = &T[static_cast<size_t>(j) * DX_ROWS];
    if (j == M - 1 || rng() % 2) {
      c[0] = leaf_values[rng() % 7];
      continue;
    }
    c[0] = internal_marks[rng() % 3];
    c[1] = static_cast<double>(rng() % D);
    c[2] = special_or_uniform(rng, false);
    c[3] = static_cast<double>(j + 2 + rng() % (M - j - 1));
    c[4] = static_cast<double>(j + 2 + rng() % (M - j - 1));
  }
  return T;
}

std::vector<double> random_x(std::mt19937& rng, int N, int D) {
  std::vector<double> x(static_cast<size_t>(N) * D);
  for (double& v : x) v = special_or_uniform(rng, true);
  return x;
}

TEST(Walk, RandomMatricesAndSpecialValues) {
  std::mt19937 rng(31);
  /* Sample counts around the number of samples walked together. */
  const int sizes[] = {0, 1, 2, 15, 16, 17, 31, 33, 200, 1000};
  for (int run = 0; run < 400; ++run) {
    const int M = 1 + static_cast<int>(rng() % 60);
    const int D = 1 + static_cast<int>(rng() % 4);
    const int N = sizes[run % 10];
    const std::vector<double> T = random_matrix(rng, M, D);
    ASSERT_TRUE(walks_agree(T, random_x(rng, N, D), N, D)) << "run " << run << " M=" << M;
  }
}

TEST(Walk, DegenerateTrees) {
  std::mt19937 rng(5);
  const std::vector<double> x = random_x(rng, 50, 2);
  struct Case {
    const char* name;
    std::vector<double> T;
  };
  const Case cases[] = {
      {"single leaf", {4, 0, 0, 0, 0}},
      {"single leaf, label 0", {-0.0, 0, 0, 0, 0}},
      {"single leaf after unused columns", {3.5, 0, 0, 0, 0, -1, 1, 0.5, 1, 1}},
      {"both children one leaf", {-1, 1, 0.5, 2, 2, 6, 0, 0, 0, 0}},
      {"threshold +Inf", {-1, 0, Inf, 2, 3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
      {"threshold -Inf", {-1, 0, -Inf, 2, 3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
      {"threshold -0", {-1, 1, -0.0, 3, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    for (int N : {0, 1, 16, 50}) EXPECT_TRUE(walks_agree(c.T, x, N, 2)) << c.name << ", N=" << N;
}

TEST(Walk, TrainedTreesWithNaNProbes) {
  std::mt19937 rng(77);
  for (int run = 0; run < 60; ++run) {
    const int N = 1 + static_cast<int>(rng() % 400);
    const int D = 1 + static_cast<int>(rng() % 5);
    const int K = 1 + static_cast<int>(rng() % 6);
    const data_set ds = random_data(rng, N, D, K, (run % 3) * 3, true);
    const std::vector<double> T = train_tree(ds, static_cast<int>(rng() % (D + 1)));
    ASSERT_FALSE(T.empty());
    ASSERT_TRUE(walks_agree(T, ds.x, N, D)) << "run " << run << ": training samples";
    /* Probes: the training samples with a tenth of their values replaced by
     * NaN, infinities or the thresholds of the tree themselves. */
    std::vector<double> probe = ds.x;
    for (double& v : probe) {
      const unsigned r = rng() % 40;
      if (r == 0) v = NaN;
      if (r == 1) v = (rng() % 2) ? Inf : -Inf;
      if (r == 2 || r == 3) v = T[(rng() % (T.size() / DX_ROWS)) * DX_ROWS + 2];
    }
    ASSERT_TRUE(walks_agree(T, probe, N, D)) << "run " << run << ": probes";
  }
}

TEST(Walk, DeepChain) {
  /* Column 2i - 1 (1-based) tests x < i; its left child is the leaf
   * 1 + i % 3, its right child the next test; the last column is leaf 7. */
  const int n = 20000;
  std::vector<double> T(static_cast<size_t>(DX_ROWS) * (2 * n + 1), 0.0);
  for (int i = 1; i <= n; ++i) {
    double* c = &T[static_cast<size_t>(2 * i - 2) * DX_ROWS];
    c[0] = -1;
    c[2] = i;
    c[3] = 2 * i;
    c[4] = 2 * i + 1;
    T[static_cast<size_t>(2 * i - 1) * DX_ROWS] = 1 + i % 3;
  }
  T[static_cast<size_t>(2 * n) * DX_ROWS] = 7;
  std::vector<double> x(100);
  for (int i = 0; i < 100; ++i) x[i] = (i * 397) % (n + 3) - 1.5;
  EXPECT_TRUE(walks_agree(T, x, 100, 1));
}

}  // namespace
