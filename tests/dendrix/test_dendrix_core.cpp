/* Worked cases and structural properties of the dendrix core. */
#include "dendrix_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <set>

namespace {

/* Pre-order invariants of an encoded tree: internal columns j (0-based) have
 * row 1 = -1, a feature of x, row 4 = j + 2 (1-based column j + 1) and row 5
 * beyond it inside T; leaves are (label in 1..K, 0, 0, 0, 0); every column is
 * reached from the root exactly once. */
::testing::AssertionResult is_preorder_tree(const std::vector<double>& T, int D, int K) {
  if (T.empty() || T.size() % DX_ROWS)
    return ::testing::AssertionFailure() << "T has " << T.size() << " entries";
  const size_t M = T.size() / DX_ROWS;
  std::vector<int> reached(M, 0);
  reached[0] = 1;
  for (size_t j = 0; j < M; ++j) {
    const double* c = &T[j * DX_ROWS];
    if (c[0] == -1) {
      if (c[1] < 0 || c[1] >= D || c[1] != static_cast<int>(c[1]))
        return ::testing::AssertionFailure() << "column " << j << ": feature " << c[1];
      if (c[3] != static_cast<double>(j + 2))
        return ::testing::AssertionFailure() << "column " << j << ": row 4 = " << c[3];
      if (!(c[4] > c[3] && c[4] <= static_cast<double>(M)))
        return ::testing::AssertionFailure() << "column " << j << ": row 5 = " << c[4];
      ++reached[static_cast<size_t>(c[3]) - 1];
      ++reached[static_cast<size_t>(c[4]) - 1];
    } else {
      if (!(c[0] >= 1 && c[0] <= K) || c[1] != 0 || c[2] != 0 || c[3] != 0 || c[4] != 0)
        return ::testing::AssertionFailure() << "column " << j << ": bad leaf";
    }
  }
  for (size_t j = 0; j < M; ++j)
    if (reached[j] != 1)
      return ::testing::AssertionFailure()
             << "column " << j << " reached " << reached[j] << " times";
  return ::testing::AssertionSuccess();
}

data_set make_data(int D, int K, std::vector<double> x, std::vector<int> y) {
  data_set ds;
  ds.N = static_cast<int>(y.size());
  ds.D = D;
  ds.K = K;
  ds.x = std::move(x);
  ds.y = std::move(y);
  return ds;
}

TEST(Gini, MatchesHandValues) {
  struct Case {
    std::vector<int> labels;
    int K;
    double expected;
  };
  const Case cases[] = {
      {{2, 2, 2}, 3, 0.0},       {{1, 2}, 2, 0.5},
      {{1, 1, 2}, 2, 4.0 / 9.0}, {{1, 2, 3, 3}, 3, 1.0 - (0.0625 + 0.0625 + 0.25)},
      {{1, 2}, 0, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<int> set{static_cast<int>(c.labels.size())};
    for (size_t i = 0; i < c.labels.size(); ++i) set.push_back(static_cast<int>(i));
    std::vector<int> counters(c.K > 0 ? c.K : 1);
    dx_state st = {};
    st.y = c.labels.data();
    st.K = c.K;
    st.tmp_p = counters.data();
    EXPECT_NEAR(gini(&st, set.data()), c.expected, 1e-15) << "K = " << c.K;
  }
}

TEST(CompareObjs, IsAThreeWayOrder) {
  const double a = 1.0, b = 2.0, c = 2.0;
  EXPECT_EQ(compare_objs(&b, &a), 1);
  EXPECT_EQ(compare_objs(&a, &b), -1);
  EXPECT_EQ(compare_objs(&b, &c), 0);
}

TEST(Train, PureSetIsOneLeaf) {
  const data_set ds = make_data(2, 3, {0.5, 0.1, 0.9, 3, 2, 1}, {3, 3, 3});
  const std::vector<double> T = train_tree(ds, 0);
  EXPECT_EQ(T, (std::vector<double>{3, 0, 0, 0, 0}));
  EXPECT_EQ(classify_all(T, ds), (std::vector<int>{3, 3, 3}));
}

TEST(Train, TwoSamplesGiveTheWorkedTree) {
  const data_set ds = make_data(1, 2, {0.0, 1.0}, {1, 2});
  const std::vector<double> T = train_tree(ds, 0);
  EXPECT_EQ(T, (std::vector<double>{-1, 0, 0.5, 2, 3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
}

TEST(Classify, ValueEqualToThresholdGoesToRowFiveChild) {
  const std::vector<double> T{-1, 0, 0.5, 2, 3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  const data_set probe = make_data(1, 2, {0.5, 0.4999999, 0.5000001}, {1, 1, 1});
  EXPECT_EQ(classify_all(T, probe), (std::vector<int>{2, 1, 2}));
}

TEST(Train, CutsOnlyBetweenDistinctValues) {
  /* Feature 0 is constant; a cut inside its run of equal values would score
   * 0 but could not be told apart at classification, so feature 1 is used. */
  const data_set ds = make_data(2, 2, {5, 5, 5, 5, 0, 0, 1, 1}, {1, 1, 2, 2});
  const std::vector<double> T = train_tree(ds, 0);
  ASSERT_TRUE(is_preorder_tree(T, 2, 2));
  EXPECT_EQ(T[1], 1.0);
  EXPECT_EQ(classify_all(T, ds), ds.y);
}

TEST(Train, IndistinguishableSamplesGiveMajorityLeaf) {
  /* Equal rows with labels 2, 1, 2: one leaf with label 2; on a tie the
   * smaller label wins. */
  EXPECT_EQ(train_tree(make_data(1, 3, {4, 4, 4}, {2, 1, 2}), 0),
            (std::vector<double>{2, 0, 0, 0, 0}));
  EXPECT_EQ(train_tree(make_data(1, 3, {4, 4, 4, 4}, {3, 2, 3, 2}), 1),
            (std::vector<double>{2, 0, 0, 0, 0}));
}

TEST(Train, EqualScoresKeepTheFirstFeatureAndCut) {
  /* Both features separate the classes perfectly: feature 0 wins. Inside a
   * feature, cuts 1 and 3 score the same: the smaller cut wins. */
  const data_set ds = make_data(2, 2, {0, 1, 2, 3, 3, 2, 1, 0}, {1, 1, 2, 2});
  EXPECT_EQ(train_tree(ds, 0)[1], 0.0);
  const data_set alt = make_data(1, 2, {0, 1, 2, 3}, {1, 2, 2, 1});
  const std::vector<double> T = train_tree(alt, 0);
  EXPECT_EQ(T[2], 0.5);
}

TEST(Train, ThresholdSeparatesAdjacentAndHugeValues) {
  const double a = 1.0, b = std::nextafter(1.0, 2.0);
  const double big = 1.5e308, bigger = 1.7e308;
  for (const auto& v : {std::vector<double>{a, b}, std::vector<double>{big, bigger},
                        std::vector<double>{-bigger, -big}}) {
    const data_set ds = make_data(1, 2, v, {1, 2});
    const std::vector<double> T = train_tree(ds, 0);
    ASSERT_EQ(T.size(), 15u);
    EXPECT_GT(T[2], v[0]);
    EXPECT_LE(T[2], v[1]);
    EXPECT_EQ(classify_all(T, ds), ds.y);
  }
}

TEST(Train, AllFeaturesAreDeterministicRandomOrderIsNot) {
  std::mt19937 rng(7);
  data_set ds = random_data(rng, 60, 6, 3, 0, false);
  EXPECT_EQ(train_tree(ds, 0), train_tree(ds, 0));

  /* Eight equal columns score the same everywhere: the root takes the first
   * one of its random order, which changes between calls. */
  data_set twins = ds;
  twins.D = 8;
  twins.x.clear();
  for (int d = 0; d < 8; ++d) twins.x.insert(twins.x.end(), ds.x.begin(), ds.x.begin() + ds.N);
  std::set<double> roots;
  for (int run = 0; run < 40; ++run) roots.insert(train_tree(twins, 8)[1]);
  EXPECT_GT(roots.size(), 1u);
  EXPECT_EQ(train_tree(twins, 0)[1], 0.0);
}

TEST(Train, RandomSetsAreLearntPerfectly) {
  std::mt19937 rng(2024);
  for (int run = 0; run < 200; ++run) {
    const int N = 1 + static_cast<int>(rng() % 150);
    const int D = 1 + static_cast<int>(rng() % 6);
    const int K = 1 + static_cast<int>(rng() % 5);
    const int levels = static_cast<int>(rng() % 4) * 2; /* 0: continuous, else ties */
    const int F = static_cast<int>(rng() % (D + 1));
    const data_set ds = random_data(rng, N, D, K, levels, true);
    const std::vector<double> T = train_tree(ds, F);
    ASSERT_TRUE(is_preorder_tree(T, D, K))
        << "run " << run << " N=" << N << " D=" << D << " F=" << F;
    ASSERT_EQ(classify_all(T, ds), ds.y) << "run " << run;
  }
}

TEST(Train, EmptySetGivesNoTree) {
  const data_set ds = make_data(1, 2, {1.0}, {1});
  dx_state st = {};
  st.x = ds.x.data();
  st.N = 1;
  st.D = 1;
  st.y = ds.y.data();
  st.K = 2;
  const int empty[] = {0};
  EXPECT_EQ(tree_train(&st, empty), nullptr);
  EXPECT_EQ(st.nrnodes, 0);
}

TEST(ClassifyCheck, FindsEveryNaNOfX) {
  /* NaN of either sign and a signalling one, at the edges of the blocks the
   * scan tests together and in the tail after the last block. */
  const double nans[] = {std::numeric_limits<double>::quiet_NaN(),
                         -std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::signaling_NaN()};
  const std::vector<double> T{4, 0, 0, 0, 0};
  char msg[256];
  for (size_t n : {1u, 5u, 511u, 512u, 1024u, 1100u}) {
    std::vector<double> x(n, std::numeric_limits<double>::infinity());
    EXPECT_EQ(classify_check(T.data(), DX_ROWS, 1, x.data(), n, 1, msg, sizeof msg), 0) << n;
    for (size_t at : {size_t{0}, size_t{1}, size_t{3}, size_t{510}, size_t{511}, size_t{512},
                      size_t{513}, n - 1}) {
      if (at >= n) continue;
      for (double nan : nans) {
        x[at] = nan;
        ASSERT_EQ(classify_check(T.data(), DX_ROWS, 1, x.data(), n, 1, msg, sizeof msg), 1)
            << "NaN at " << at << " of " << n;
        EXPECT_STREQ(msg, "ERROR: X must not contain NaN.\n");
        x[at] = -0.0;
      }
    }
  }
}

TEST(ClassifyCheck, ChildrenPointingBackAreFineWithoutACycle) {
  /* Column 3 sends both sides back to the leaf in column 2; column 1's
   * children are 3 and 2. No cycle: accepted. A link from column 3 back to
   * column 1 closes one. */
  std::vector<double> T{-1, 0, 0.5, 3, 2, 1, 0, 0, 0, 0, -1, 0, 0.25, 2, 2};
  const double x[] = {0.1, 0.4, 0.9};
  char msg[256] = "";
  EXPECT_EQ(classify_check(T.data(), DX_ROWS, 3, x, 3, 1, msg, sizeof msg), 0) << msg;
  T[14] = 1;
  EXPECT_EQ(classify_check(T.data(), DX_ROWS, 3, x, 3, 1, msg, sizeof msg), 1);
  EXPECT_STREQ(msg, "ERROR: T contains a cycle through column 1.\n");
}

}  // namespace
