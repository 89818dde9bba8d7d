/* Checks of the inputs the host hands over, with the module's messages. */
#include "dendrix.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/* True when one of the n values at x is NaN. With SSE2, four values are
 * tested per step (an unordered compare of each value with itself) and
 * blocks of 512 values end in one test: the compiler does not vectorise a
 * scan that can stop at every value. */
bool has_nan(const double* x, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  constexpr size_t BLOCK = 512;
  for (; i + BLOCK <= n; i += BLOCK) {
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    for (size_t j = i; j < i + BLOCK; j += 4) {
      const __m128d u = _mm_loadu_pd(x + j), v = _mm_loadu_pd(x + j + 2);
      a = _mm_or_pd(a, _mm_cmpunord_pd(u, u));
      b = _mm_or_pd(b, _mm_cmpunord_pd(v, v));
    }
    if (_mm_movemask_pd(_mm_or_pd(a, b))) return true;
  }
#endif
  for (; i < n; ++i)
    if (std::isnan(x[i])) return true;
  return false;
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
  if (has_nan(x, N * D)) return fail(msg, len, "ERROR: X must not contain NaN.\n");
  /* Children that all lie in later columns (every pre-order tree) leave no
   * room for a cycle: the search is needed only when one points back. */
  bool forward = true;
  for (size_t j = 0; j < M; ++j) {
    const double* col = T + j * DX_ROWS;
    if (!(std::isfinite(col[0]) && col[0] < 2147483648.0)) {
      std::snprintf(msg, len, "ERROR: T column %zu: row 1 must be negative or a class label.\n",
                    j + 1);
      return 1;
    }
    if (col[0] >= 0) continue;
    if (!is_index(col[1], 0.0, static_cast<double>(D) - 1.0)) {
      std::snprintf(msg, len, "ERROR: T column %zu: feature index is not a column of X.\n", j + 1);
      return 1;
    }
    if (std::isnan(col[2])) {
      std::snprintf(msg, len, "ERROR: T column %zu: threshold is NaN.\n", j + 1);
      return 1;
    }
    if (!is_index(col[3], 1.0, static_cast<double>(M)) ||
        !is_index(col[4], 1.0, static_cast<double>(M))) {
      std::snprintf(msg, len, "ERROR: T column %zu: child column outside 1..%zu.\n", j + 1, M);
      return 1;
    }
    const double own = static_cast<double>(j + 1);
    forward = forward && col[3] > own && col[4] > own;
  }
  if (forward) return 0;
  long cyc;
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
