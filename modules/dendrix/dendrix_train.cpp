/* Growing a classification tree with Gini splits, without recursion.
 *
 * Nodes are grown in pre-order (a node, its left subtree, its right subtree)
 * from an explicit stack, so the random() keys are drawn in the same order a
 * recursive grower would draw them and deep trees cannot exhaust the C stack.
 *
 * The samples are sorted by every feature once. Each node owns the same range
 * [lo, hi) of every feature's sorted list (and of an unsorted list); a split
 * partitions every range stably into its left and right samples, so each
 * child again finds its samples sorted, at O(c) per feature instead of a sort.
 *
 * For a candidate feature the cut moves from left to right along the sorted
 * range keeping the class counts of the left side; the right side is the
 * node's totals minus those. A cut is only possible between two different
 * values, so the tree sends exactly the samples it was grown on to each child.
 * Every score is j * gini(left) + (c - j) * gini(right), each impurity summed
 * class by class in ascending label order from gini_term, in O(classes) per cut.
 */
#include "dendrix.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

/* One sample in a feature's sorted list: its value of that feature (first,
 * so compare_objs orders entries), the sample and its class (index into the
 * labels). Carrying value and class keeps the scans sequential in memory. */
struct entry {
  double value;
  int sample;
  int cls;
};

/* A random sort key for a feature. The key comes first for compare_objs. */
struct feature_key {
  double key;
  int feature;
};

/* A node still to be grown and its range [lo, hi) of the sample lists. */
struct grow_task {
  dx_node* node;
  int lo, hi;
};

dx_node* new_leaf() {
  dx_node* n = new dx_node;
  n->cls = 0;
  n->feature = 0;
  n->threshold = 0.0;
  n->left = nullptr;
  n->right = nullptr;
  return n;
}

/* Threshold between the last value a on the left and the first value b on
 * the right (a < b): their mean, unless the sum overflows or rounding puts
 * the mean onto a (adjacent doubles); the result t always has a < t <= b. */
double cut_threshold(double a, double b) {
  double t = (a + b) / 2;
  if (t - t != 0.0) /* a + b overflowed */
    t = a / 2 + b / 2;
  if (!(t > a)) t = b;
  return t;
}

/* Working arrays of one training run, sized once. */
struct grower {
  dx_state* st = nullptr;
  int c = 0;                  /* samples in the training set */
  std::vector<int> idx;       /* c samples, unsorted; each node owns a range */
  std::vector<entry> sorted;  /* c x D: column d lists the samples by ascending feature d */
  std::vector<entry> spill;   /* c: right-hand entries while a range is partitioned */
  std::vector<int> spill_idx; /* c: the same for idx */
  std::vector<unsigned char> goes_left; /* N: side of each sample in the current split */
  std::vector<int> dense;               /* N: class of each sample as an index into labels */
  std::vector<int> labels;              /* U distinct labels of the set, ascending */
  std::vector<int> seen;                /* U: per-node class counts, zero between nodes */
  std::vector<int> local;        /* U: dense class -> index among the node's present classes */
  std::vector<int> present;      /* up to U dense classes present in the node, ascending */
  std::vector<int> total;        /* up to U: class counts of the node */
  std::vector<int> left;         /* up to U: class counts left of the cut */
  std::vector<feature_key> keys; /* D: random feature order */
  std::vector<int> order;        /* D: candidate features in the order they are tried */

  /* Best split of the current node. */
  double best = 1e100;
  int best_feature = -1;
  double best_threshold = 0.0;

  entry* column(int d) { return sorted.data() + static_cast<size_t>(d) * c; }

  /* Sizes every working array for the c samples of set (count >= 1) and
   * sorts them by every feature. Throws std::bad_alloc when out of memory. */
  void setup(dx_state* state, const int* set) {
    st = state;
    c = set[0];
    idx.assign(set + 1, set + 1 + c);

    labels.resize(c);
    for (int k = 0; k < c; ++k) labels[k] = st->y[idx[k]];
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    const size_t U = labels.size();
    dense.assign(st->N, 0);
    for (int k = 0; k < c; ++k) {
      const int s = idx[k];
      dense[s] = static_cast<int>(std::lower_bound(labels.begin(), labels.end(), st->y[s]) -
                                  labels.begin());
    }
    seen.assign(U, 0);
    local.assign(U, 0);
    present.reserve(U);
    total.assign(U, 0);
    left.assign(U, 0);
    keys.resize(st->D);
    order.resize(st->D);
    goes_left.assign(st->N, 0);
    spill.resize(c);
    spill_idx.resize(c);
    sorted.resize(static_cast<size_t>(c) * st->D);
    presort();
  }

  /* Sorts the samples of idx by every feature. */
  void presort() {
    for (int d = 0; d < st->D; ++d) {
      const double* col = st->x + static_cast<size_t>(d) * st->N;
      entry* e = column(d);
      for (int k = 0; k < c; ++k) e[k] = {col[idx[k]], idx[k], dense[idx[k]]};
      std::sort(e, e + c, [](const entry& a, const entry& b) { return compare_objs(&a, &b) < 0; });
    }
  }

  /* Scores every cut of feature d over the node's range with nclasses classes. */
  void scan(int d, int lo, int hi, int nclasses) {
    const int n = hi - lo;
    const entry* e = column(d) + lo;
    int* l = left.data();
    const int* t = total.data();
    std::fill(l, l + nclasses, 0);
    double prev = e[0].value;
    ++l[local[e[0].cls]];
    for (int j = 1; j < n; ++j) {
      const double v = e[j].value;
      if (prev < v) {
        const double nl = j, nr = n - j;
        double gl = 0.0, gr = 0.0;
        for (int q = 0; q < nclasses; ++q) {
          gl += gini_term(l[q], nl);
          gr += gini_term(t[q] - l[q], nr);
        }
        const double score = nl * gl + nr * gr;
        if (score < best) {
          best = score;
          best_feature = d;
          best_threshold = cut_threshold(prev, v);
        }
      }
      ++l[local[e[j].cls]];
      prev = v;
    }
  }

  /* Counts the classes of the node's range into present / total / local.
   * Returns the number of classes present. */
  int count_classes(int lo, int hi) {
    present.clear();
    for (int k = lo; k < hi; ++k) {
      const int u = dense[idx[k]];
      if (seen[u]++ == 0) present.push_back(u);
    }
    std::sort(present.begin(), present.end());
    const int n = static_cast<int>(present.size());
    for (int q = 0; q < n; ++q) {
      const int u = present[q];
      local[u] = q;
      total[q] = seen[u];
      seen[u] = 0;
    }
    return n;
  }

  /* Candidate features of a node in the order they are tried; returns how
   * many of them are tried in the first round. */
  int candidates() {
    const int D = st->D;
    if (st->F <= 0 || D == 0) {
      for (int d = 0; d < D; ++d) order[d] = d;
      return D;
    }
    for (int d = 0; d < D; ++d) {
      keys[d].key = static_cast<double>(random());
      keys[d].feature = d;
    }
    qsort(keys.data(), D, sizeof(feature_key), compare_objs);
    for (int d = 0; d < D; ++d) order[d] = keys[d].feature;
    return std::min(st->F, D);
  }

  /* Moves the items of list[lo, hi) whose sample goes left to the front,
   * keeping the order on each side; returns the end of the left part. */
  template <class Item, class SampleOf>
  int split_range(Item* list, Item* buffer, int lo, int hi, SampleOf sample_of) {
    int w = lo, r = 0;
    for (int k = lo; k < hi; ++k) {
      if (goes_left[sample_of(list[k])])
        list[w++] = list[k];
      else
        buffer[r++] = list[k];
    }
    std::copy(buffer, buffer + r, list + w);
    return w;
  }

  /* Splits the node's range at best_threshold of best_feature; returns the
   * end of the left part. */
  int split(int lo, int hi) {
    const double* col = st->x + static_cast<size_t>(best_feature) * st->N;
    for (int k = lo; k < hi; ++k) {
      const int s = idx[k];
      goes_left[s] = best_threshold > col[s];
    }
    const int m = split_range(idx.data(), spill_idx.data(), lo, hi, [](int s) { return s; });
    for (int d = 0; d < st->D; ++d)
      split_range(column(d), spill.data(), lo, hi, [](const entry& e) { return e.sample; });
    return m;
  }

  /* Grows the tree rooted at root over the whole set. */
  void grow(dx_node* root) {
    std::vector<grow_task> stack;
    stack.push_back({root, 0, c});
    while (!stack.empty()) {
      const grow_task task = stack.back();
      stack.pop_back();
      dx_node* node = task.node;
      const int nclasses = count_classes(task.lo, task.hi);
      if (nclasses == 1) { /* pure: gini is exactly 0 */
        node->cls = labels[present[0]];
        continue;
      }

      const int first = candidates();
      best = 1e100;
      best_feature = -1;
      best_threshold = 0.0;
      for (int q = 0; q < first; ++q) scan(order[q], task.lo, task.hi, nclasses);
      /* The first round found no two different values: go on along the
       * order until a feature separates the samples. */
      for (int q = first; best_feature < 0 && q < st->D; ++q)
        scan(order[q], task.lo, task.hi, nclasses);

      /* cut_threshold puts at least one sample on each side, so every
       * child is smaller than its parent; the test makes sure of it. */
      const int m = best_feature >= 0 ? split(task.lo, task.hi) : task.lo;
      if (m == task.lo || m == task.hi) {
        /* All samples share every feature value: a leaf with the most
         * frequent label, the smaller label on a tie. */
        int top = 0;
        for (int q = 1; q < nclasses; ++q)
          if (total[q] > total[top]) top = q;
        node->cls = labels[present[top]];
        continue;
      }

      node->cls = -1;
      node->feature = best_feature;
      node->threshold = best_threshold;
      node->left = new_leaf();
      node->right = new_leaf();
      st->nrnodes += 2;
      stack.push_back({node->right, m, task.hi});
      stack.push_back({node->left, task.lo, m});
    }
  }
};

}  // namespace

dx_node* tree_train(dx_state* st, const int* set) {
  st->nrnodes = 0;
  const int c = set[0];
  if (c < 1) return nullptr;
  dx_node* root = nullptr;
  try {
    grower g;
    g.setup(st, set);
    root = new_leaf();
    st->nrnodes = 1;
    g.grow(root);
  } catch (...) { /* out of memory: drop what was grown */
    destroy_tree(root);
    st->nrnodes = 0;
    return nullptr;
  }
  return root;
}

void destroy_tree(dx_node* root) {
  /* Rotate left children up until the node has none, then free it and go
   * right: every node is visited a bounded number of times, no stack. */
  dx_node* n = root;
  while (n) {
    if (n->left) {
      dx_node* l = n->left;
      n->left = l->right;
      l->right = n;
      n = l;
    } else {
      dx_node* r = n->right;
      delete n;
      n = r;
    }
  }
}
