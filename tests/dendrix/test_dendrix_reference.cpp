/* The running-count scan gives exactly the trees of the quadratic reference. */
#include "reference_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

/* Exact equality, bit for bit (thresholds included). */
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST(Reference, FastScanGivesIdenticalTrees) {
  std::mt19937 rng(99);
  int internal_nodes = 0;
  for (int run = 0; run < 600; ++run) {
    const int N = 1 + static_cast<int>(rng() % 80);
    const int D = 1 + static_cast<int>(rng() % 5);
    const int K = 1 + static_cast<int>(rng() % 4);
    /* 0: continuous values; 2, 3, 5: few levels, many ties and equal rows. */
    const int levels_table[] = {0, 2, 3, 5};
    const int levels = levels_table[rng() % 4];
    const int F = (run % 3 == 0) ? 0 : static_cast<int>(rng() % (D + 1));
    const data_set ds = random_data(rng, N, D, K, levels, run % 2 == 0);

    const unsigned seed = static_cast<unsigned>(rng());
    srandom(seed);
    const std::vector<double> fast = train_tree(ds, F);
    srandom(seed);
    const std::vector<double> ref = reference_tree(ds, F);
    ASSERT_TRUE(same_bits(fast, ref))
        << "run " << run << " N=" << N << " D=" << D << " K=" << K << " levels=" << levels
        << " F=" << F << " sizes " << fast.size() << " vs " << ref.size();
    for (size_t j = 0; j < fast.size(); j += DX_ROWS) internal_nodes += fast[j] < 0;
  }
  EXPECT_GT(internal_nodes, 3000); /* the comparison covered real trees */
}

}  // namespace
