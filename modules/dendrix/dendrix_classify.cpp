/* Classifying samples with an encoded tree.
 *
 * classify_data walks the matrix itself, one sample at a time. classify_rows
 * first lays the internal columns out as compact walk nodes (threshold,
 * offset of the feature's column in x, the two children, leaves folded into
 * the child links), then walks several samples at once: each lane holds one
 * sample, every round moves every lane one level down, and a lane that
 * reaches a leaf takes the next sample. The steps of different lanes do not
 * depend on each other, so their loads overlap instead of waiting one after
 * the other, and the lanes read neighbouring rows of each column of x.
 * Both walks make the same comparison (threshold > value, so a NaN value goes
 * to the row-5 child) and give the same labels.
 */
#include "dendrix.h"

#include <vector>

int classify_data(const dx_state* st, const double* T, int column, int sample) {
  const double* col = T + static_cast<size_t>(column) * DX_ROWS;
  while (col[0] < 0) {
    const size_t d = static_cast<size_t>(col[1]);
    const double v = st->x[static_cast<size_t>(sample) + d * st->N];
    // A value equal to the threshold, or NaN, goes right, matching the split in training; child
    // columns are stored 1-based, hence the minus 1.
    const size_t next = static_cast<size_t>(col[2] > v ? col[3] : col[4]) - 1;
    col = T + next * DX_ROWS;
  }
  return static_cast<int>(col[0]);
}

namespace {

/* An internal node laid out for the walk (24 bytes). A child link >= 0 is the
 * index of an internal node; a link < 0 is a leaf of label -1 - link. */
struct walk_node {
  double threshold;
  size_t offset; /* feature * N: the feature's column in x */
  int child[2];  /* [0]: x >= threshold (or NaN), [1]: x < threshold */
};

/* Link to column j (0-based) of T, given the internal index of every column. */
inline int link_to(const double* T, const std::vector<int>& index, size_t j) {
  const double cls = T[j * DX_ROWS];
  return cls < 0 ? index[j] : -1 - static_cast<int>(cls);
}

/* Builds the walk nodes of the M columns of T (one per internal column, in
 * column order, so a node's left child usually follows it) and returns the
 * root's link. */
int build_walk(const double* T, size_t M, size_t N, std::vector<int>& index,
               std::vector<walk_node>& nodes) {
  index.resize(M);
  int internal = 0;
  for (size_t j = 0; j < M; ++j) index[j] = T[j * DX_ROWS] < 0 ? internal++ : -1;
  nodes.resize(static_cast<size_t>(internal));
  for (size_t j = 0; j < M; ++j) {
    const double* col = T + j * DX_ROWS;
    if (!(col[0] < 0)) continue;
    walk_node& n = nodes[static_cast<size_t>(index[j])];
    n.threshold = col[2];
    n.offset = static_cast<size_t>(col[1]) * N;
    n.child[1] = link_to(T, index, static_cast<size_t>(col[3]) - 1);
    n.child[0] = link_to(T, index, static_cast<size_t>(col[4]) - 1);
  }
  return link_to(T, index, 0);
}

/* Walks one sample from link `at` down to its leaf and returns the leaf's link. */
inline int walk_one(const walk_node* nodes, const double* row, int at) {
  while (at >= 0) {
    const walk_node& n = nodes[at];
    at = n.child[n.threshold > row[n.offset]];
  }
  return at;
}

/* Number of samples walked together: 8 measured faster than 4, 12, 16, 24 or
 * 32 on trees of 2,000 to 29,000 nodes. The branch at a leaf stays: rounds
 * with selects in its place (and a share of the rows per lane) measured
 * slower. */
constexpr int LANES = 8;

/* Labels of the N samples of x, written to out, for the internal root 0 <= root. */
void walk_rows(const walk_node* nodes, int root, const double* x, size_t N, double* out) {
  size_t next = 0; /* next sample to start */
  const double* row[LANES];
  int at[LANES];
  int lanes = 0;
  for (; lanes < LANES && next < N; ++lanes, ++next) {
    row[lanes] = x + next;
    at[lanes] = root;
  }
  if (lanes == LANES) {
    /* Every lane busy: rounds until a lane finds no sample left. */
    bool draining = false;
    while (!draining) {
      for (int k = 0; k < LANES; ++k) {
        const walk_node& n = nodes[at[k]];
        int to = n.child[n.threshold > row[k][n.offset]];
        if (to < 0) {
          out[row[k] - x] = -1 - to;
          if (next < N) {
            row[k] = x + next++;
            to = root;
          } else {
            row[k] = nullptr; /* idle */
            draining = true;
          }
        }
        at[k] = to;
      }
    }
  }
  /* The samples still on their way: one at a time. */
  for (int k = 0; k < lanes; ++k)
    if (row[k]) out[row[k] - x] = -1 - walk_one(nodes, row[k], at[k]);
}

}  // namespace

int classify_rows(const dx_state* st, const double* T, int M, double* out) {
  const size_t N = st->N > 0 ? static_cast<size_t>(st->N) : 0;
  std::vector<int> index;
  std::vector<walk_node> nodes;
  int root;
  try {
    root = build_walk(T, static_cast<size_t>(M), N, index, nodes);
  } catch (...) { /* out of memory for the walk nodes */
    return 1;
  }
  if (root < 0) {
    for (size_t i = 0; i < N; ++i) out[i] = -1 - root;
  } else {
    walk_rows(nodes.data(), root, st->x, N, out);
  }
  return 0;
}
