/* dendrix core: classification trees with Gini splits, independent of any host.
 *
 * The host entry converts host arrays into the plain buffers below, checks
 * them with train_check / classify_check, and calls tree_train, tree_encode,
 * destroy_tree and classify_data. No function here throws or prints.
 */
#pragma once

#include <cstddef>

/* One node of a tree while it is grown. */
struct dx_node {
  int cls;          /* -1 for an internal node, else the class label */
  int feature;      /* internal node: 0-based column of x that is tested */
  double threshold; /* internal node: x < threshold goes left, x >= threshold right */
  dx_node* left;    /* owned; NULL in a leaf */
  dx_node* right;   /* owned; NULL in a leaf */
};

/* State of one training or classification call. */
struct dx_state {
  const double* x; /* N x D samples in rows, column-major: feature d of sample i at x[i + d*N] */
  int N;           /* number of samples (rows of x) */
  int D;           /* number of features (columns of x) */
  const int* y;    /* N labels, each in 1..K (training only) */
  int K;           /* number of classes */
  int F;           /* candidate features per split; F <= 0 means all D features */
  int* tmp_p;      /* K class counters used by gini(); tree_train does not need them */
  int nrnodes;     /* nodes created by the last tree_train */
  int storeindex;  /* next free column while tree_encode runs */
};

/* Rows of an encoded tree T (5 x M, column-major, one column per node in
 * pre-order, column 0 is the root):
 *   row 0: -1 for an internal node, else the class label
 *   row 1: feature index (0-based), 0 in a leaf
 *   row 2: threshold, 0 in a leaf
 *   row 3: 1-based column of the child for x < threshold (always own column + 2), 0 in a leaf
 *   row 4: 1-based column of the child for x >= threshold, 0 in a leaf */
enum { DX_ROWS = 5 };

/* A sample set is an int array: element 0 is the count c, elements 1..c are
 * 0-based sample indices (rows of x). */

/* One class's share of the Gini impurity (the Gini index of diversity of
 * L. Breiman, J. H. Friedman, R. A. Olshen and C. J. Stone, "Classification
 * and Regression Trees", Wadsworth, 1984) of a set of n samples holding
 * `count` samples of that class. Every impurity in the module is a sum of
 * these terms over the classes in ascending order. */
inline double gini_term(double count, double n) {
  return count * (1.0 - count / n) / n;
}

/* Gini impurity of a sample set; counts its labels in st->tmp_p (K entries).
 * Returns 0 when K <= 0. */
double gini(dx_state* st, const int* set);

/* Grows a tree on the samples of `set` (count >= 1) until every leaf is pure
 * or its samples cannot be told apart by any feature. Sets st->nrnodes.
 * Draws random() keys for the feature order when st->F > 0. Keeps every
 * feature's samples sorted: 16 bytes of work memory per sample and feature.
 * Returns NULL when out of memory (nothing is left allocated) or when the
 * set is empty. */
dx_node* tree_train(dx_state* st, const int* set);

/* Writes the tree in pre-order into T (5 x st->nrnodes, column-major).
 * Returns 0, or 1 when its work stack cannot be allocated. */
int tree_encode(dx_state* st, const dx_node* root, double* T);

/* Label of sample `sample` (row of st->x) by the encoded tree T, starting at
 * 0-based `column`. T must have passed classify_check against st->x. */
int classify_data(const dx_state* st, const double* T, int column, int sample);

/* Labels of all st->N samples of st->x by the encoded tree T (5 x M), as
 * doubles in out (N entries): the labels classify_data gives, found by a
 * walk over a compact copy of the tree that moves several samples at once.
 * T must have passed classify_check against st->x. Returns 0, or 1 when the
 * compact copy cannot be allocated (out is then untouched). */
int classify_rows(const dx_state* st, const double* T, int M, double* out);

/* Frees a tree without recursion (any depth, no extra memory). */
void destroy_tree(dx_node* root);

/* qsort comparator on the doubles at a and b: 1 when *a > *b, -1 when
 * *a < *b, 0 when equal (a consistent three-way order). */
inline int compare_objs(const void* a, const void* b) {
  const double va = *static_cast<const double*>(a);
  const double vb = *static_cast<const double*>(b);
  return (va > vb) - (va < vb);
}

/* Checks the training inputs: x (N x D), y (ny_rows x ny_cols), the first
 * elements k and f of K and F. Returns 0 when they are usable, else 1 with the
 * message (ending in a newline) in msg. */
int train_check(const double* x, size_t N, size_t D, const double* y, size_t ny_rows,
                size_t ny_cols, double k, double f, char* msg, size_t len);

/* Checks an encoded tree T (rows x M) against samples x (N x D): T must be
 * 5 x M with M >= 1, every internal column must name a feature of x, a
 * threshold that is not NaN and two child columns in 1..M, leaves a class
 * that fits an int, the children must form no cycle, and x must hold no NaN.
 * Returns 0 when T can be used, else 1 with the message in msg. */
int classify_check(const double* T, size_t rows, size_t M, const double* x, size_t N, size_t D,
                   char* msg, size_t len);
