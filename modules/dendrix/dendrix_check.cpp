/* Checks of the inputs the host hands over, with the module's messages. */
#include "dendrix.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

int fail(char* msg, size_t len, const char* text) {
  std::snprintf(msg, len, "%s", text);
  return 1;
}

/* True when v is an integer from lo to hi. */
bool is_index(double v, double lo, double hi) {
  // NaN fails both comparisons, so it is refused without a separate test.
  return v >= lo && v <= hi && v == std::floor(v);
}

/* Depth-first search over the child links of the internal columns of T;
 * returns the 0-based column where a path comes back onto itself, or -1.
 * Explicit stack: trees of any depth. */
long find_cycle(const double* T, size_t M) {
  // A column reached again once DONE is skipped, so two parents may share a child; only a link
  // back to an ON_PATH column counts as a cycle.
  enum : unsigned char { NEW = 0, ON_PATH = 1, DONE = 2 };
  std::vector<unsigned char> mark(M, NEW);
  std::vector<unsigned char> next_child(M, 0); /* 0: row 4 next, 1: row 5 next, 2: done */
  std::vector<size_t> path;
  for (size_t r = 0; r < M; ++r) {
    if (mark[r] != NEW || !(T[r * DX_ROWS] < 0)) continue;
    mark[r] = ON_PATH;
    path.push_back(r);
    while (!path.empty()) {
      const size_t u = path.back();
      if (next_child[u] == 2) {
        mark[u] = DONE;
        path.pop_back();
        continue;
      }
      // The cast and the read of column v rely on classify_check having already confined both
      // child entries to 1..M. With u = 0 and next_child 0, T[3] = 2 gives v = 1, the second
      // column.
      const size_t v = static_cast<size_t>(T[u * DX_ROWS + 3 + next_child[u]]) - 1;
      ++next_child[u];
      if (!(T[v * DX_ROWS] < 0) || mark[v] == DONE) continue;
      if (mark[v] == ON_PATH) return static_cast<long>(v);
      mark[v] = ON_PATH;
      path.push_back(v);
    }
  }
  return -1;
}

}  // namespace

int train_check(const double* x, size_t N, size_t D, const double* y, size_t ny_rows,
                size_t ny_cols, double k, double f, char* msg, size_t len) {
  if (ny_rows != N) return fail(msg, len, "ERROR: Size of Y does not fit with X.\n");
  if (ny_cols != 1) return fail(msg, len, "ERROR: Y must have exactly one column.\n");
  if (N == 0) return fail(msg, len, "ERROR: X has no samples.\n");
  if (N > INT_MAX || D > INT_MAX) return fail(msg, len, "ERROR: X has too many rows or columns.\n");
  // Written as a negated range so that NaN, which fails every comparison, is rejected too.
  if (!(k >= 1.0 && k < 2147483648.0))
    return fail(msg, len, "ERROR: K must be a number from 1 to 2147483647.\n");
  if (!std::isfinite(f)) return fail(msg, len, "ERROR: F must be a finite number.\n");
  // The fraction is dropped before comparing: with D = 3, f = 3.7 passes and f = 4 fails. Values
  // below 1 skip the test, since F <= 0 selects all features.
  if (f >= 1.0 && std::trunc(f) > static_cast<double>(D))
    return fail(msg, len, "ERROR: F must not exceed the number of columns of X.\n");
  for (size_t i = 0, n = N * D; i < n; ++i)
    if (!std::isfinite(x[i])) return fail(msg, len, "ERROR: X must contain only finite values.\n");
  // Labels are held to the whole part of k, so k = 3.9 allows 1 to 3.
  const double kmax = std::trunc(k);
  for (size_t i = 0; i < N; ++i)
    if (!is_index(y[i], 1.0, kmax))
      return fail(msg, len, "ERROR: Y must hold integer labels from 1 to K.\n");
  return 0;
}

int classify_check(const double* T, size_t rows, size_t M, const double* x, size_t N, size_t D,
                   char* msg, size_t len) {
  if (rows != DX_ROWS || M == 0)
    return fail(msg, len, "ERROR: T must have 5 rows and at least one column.\n");
  if (M > INT_MAX) return fail(msg, len, "ERROR: T has too many columns.\n");
  if (N > INT_MAX) return fail(msg, len, "ERROR: X has too many rows or columns.\n");
  for (size_t i = 0, n = N * D; i < n; ++i)
    if (std::isnan(x[i])) return fail(msg, len, "ERROR: X must not contain NaN.\n");
  for (size_t j = 0; j < M; ++j) {
    const double* col = T + j * DX_ROWS;
    // Negative infinity is refused here as well, although any finite negative value marks an
    // internal column.
    if (!(std::isfinite(col[0]) && col[0] < 2147483648.0)) {
      std::snprintf(msg, len, "ERROR: T column %zu: row 1 must be negative or a class label.\n",
                    j + 1);
      return 1;
    }
    // Rows 2 to 5 of a leaf are not examined.
    if (col[0] >= 0) continue;
    // When D is 0 the upper limit is -1, so no internal column passes and only leaves are
    // accepted.
    if (!is_index(col[1], 0.0, static_cast<double>(D) - 1.0)) {
      std::snprintf(msg, len, "ERROR: T column %zu: feature index is not a column of X.\n", j + 1);
      return 1;
    }
    // Infinite thresholds pass, because they still order against every sample value.
    if (std::isnan(col[2])) {
      std::snprintf(msg, len, "ERROR: T column %zu: threshold is NaN.\n", j + 1);
      return 1;
    }
    if (!is_index(col[3], 1.0, static_cast<double>(M)) ||
        !is_index(col[4], 1.0, static_cast<double>(M))) {
      std::snprintf(msg, len, "ERROR: T column %zu: child column outside 1..%zu.\n", j + 1, M);
      return 1;
    }
  }
  long cyc;
  // find_cycle allocates its vectors and may throw; catching here turns that into an ordinary
  // error return. It must stay after the column loop, whose checks make the child links usable as
  // indices.
  try {
    cyc = find_cycle(T, M);
  } catch (...) {
    return fail(msg, len, "ERROR: out of memory.\n");
  }
  if (cyc >= 0) {
    std::snprintf(msg, len, "ERROR: T contains a cycle through column %ld.\n", cyc + 1);
    return 1;
  }
  return 0;
}
