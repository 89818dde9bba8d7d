/* The quadratic reference grower and the recursive pre-order encoder. */
#include "reference_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>

namespace {

// A node is a leaf when left is null, and then cls is its label. Inner nodes have cls -1 and both
// children.
struct ref_node {
  int cls = 0;
  int feature = 0;
  double threshold = 0.0;
  std::unique_ptr<ref_node> left, right;
};

// Gini impurity, the sum of p (1 - p) over the labels: counts 3 and 1 give 0.1875 + 0.1875 =
// 0.375. A set with one label gives exactly 0, which grow relies on when it compares with 0.0.
double ref_gini(const data_set& ds, const std::vector<int>& set) {
  if (ds.K <= 0) return 0.0;
  std::vector<int> count(ds.K, 0);
  for (int s : set) ++count[ds.y[s] - 1];
  const double c = static_cast<double>(set.size());
  double g = 0.0;
  for (int k = 0; k < ds.K; ++k) {
    const double n = count[k];
    g += n * (1.0 - n / c) / c;
  }
  return g;
}

double ref_threshold(double a, double b) {
  double t = (a + b) / 2;
  // The sum of two huge values can overflow, so the halves are added instead. Between neighbouring
  // doubles the midpoint can round down to a; b is then used, as the threshold must lie above a.
  if (std::isinf(t)) t = a / 2 + b / 2;
  return t > a ? t : b;
}

struct ref_grower {
  const data_set& ds;
  int F;

  std::unique_ptr<ref_node> grow(const std::vector<int>& set) {
    auto node = std::make_unique<ref_node>();
    if (ref_gini(ds, set) == 0.0) {
      node->cls = ds.y[set[0]];
      return node;
    }
    std::vector<int> order(ds.D);
    std::iota(order.begin(), order.end(), 0);
    int first = ds.D;
    if (F > 0) {
      std::vector<double> key(ds.D);
      // Each node with mixed labels draws ds.D random numbers, so the results depend on the order
      // in which nodes are grown, left subtree before right.
      for (int d = 0; d < ds.D; ++d) key[d] = static_cast<double>(random());
      std::stable_sort(order.begin(), order.end(),
                       [&key](int a, int b) { return key[a] < key[b]; });
      // F must not exceed ds.D, as the first loop below reads order up to this position.
      first = F;
    }

    double best = 1e100;
    bool found = false;
    std::vector<int> best_left, best_right;
    auto try_feature = [&](int d) {
      std::vector<int> sorted = set;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](int a, int b) { return ds.at(a, d) < ds.at(b, d); });
      const int c = static_cast<int>(sorted.size());
      for (int j = 1; j < c; ++j) {
        const double a = ds.at(sorted[j - 1], d), b = ds.at(sorted[j], d);
        // No threshold can separate equal values.
        if (a == b) continue;
        std::vector<int> l(sorted.begin(), sorted.begin() + j);
        std::vector<int> r(sorted.begin() + j, sorted.end());
        const double score = j * ref_gini(ds, l) + (c - j) * ref_gini(ds, r);
        // The strict comparison keeps the earliest split among equal scores.
        if (score < best) {
          best = score;
          found = true;
          node->feature = d;
          node->threshold = ref_threshold(a, b);
          best_left = l;
          best_right = r;
        }
      }
    };
    for (int q = 0; q < first; ++q) try_feature(order[q]);
    // The remaining features are tried only until one of them yields a split.
    for (int q = first; !found && q < ds.D; ++q) try_feature(order[q]);

    if (!found) {
      // Rows with mixed labels but equal features end here. The most frequent label wins, the
      // lowest on a tie: 1, 2, 2, 1 gives 1.
      std::vector<int> count(ds.K + 1, 0);
      for (int s : set) ++count[ds.y[s]];
      node->cls = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
      return node;
    }
    node->cls = -1;
    node->left = grow(best_left);
    node->right = grow(best_right);
    return node;
  }
};

int count_nodes(const ref_node* n) {
  return n->left ? 1 + count_nodes(n->left.get()) + count_nodes(n->right.get()) : 1;
}

/* Pre-order encoding as a recursion on a running column counter: after a
 * subtree of m nodes rooted at column s, storeindex = s + m - 1. */
void ref_encode(const ref_node* n, double* T, int& storeindex) {
  const int s = storeindex;
  double* col = T + static_cast<size_t>(s) * 5;
  if (!n->left) {
    col[0] = n->cls;
    col[1] = col[2] = col[3] = col[4] = 0.0;
    return;
  }
  col[0] = -1;
  col[1] = n->feature;
  col[2] = n->threshold;
  storeindex += 1;
  // Child columns are stored counting from one. A root with two leaves has s = 0 and stores 2
  // here; the left leaf leaves storeindex at 1, so col[4] becomes 3.
  col[3] = s + 2;
  ref_encode(n->left.get(), T, storeindex);
  const int s2 = storeindex;
  storeindex += 1;
  col[4] = s2 + 2;
  ref_encode(n->right.get(), T, storeindex);
}

}  // namespace

std::vector<double> reference_tree(const data_set& ds, int F) {
  std::vector<int> all(ds.N);
  std::iota(all.begin(), all.end(), 0);
  ref_grower g{ds, F};
  const std::unique_ptr<ref_node> root = g.grow(all);
  // The full size is needed up front, since ref_encode writes through a plain pointer.
  std::vector<double> T(static_cast<size_t>(5) * count_nodes(root.get()));
  int storeindex = 0;
  ref_encode(root.get(), T.data(), storeindex);
  return T;
}
