/*
 * Gives the inference tests two scaled comparisons of doubles and a row-by-row scan that numbers
 * directed edges.
 */
#include "checks.h"

#include <algorithm>
#include <cmath>

namespace checks {

bool relClose(double a, double b, double tol) {
  // Equal infinities must be caught here, since their difference is NaN and would fail the test
  // below.
  if (a == b) return true;
  return std::fabs(a - b) <= tol * std::max(std::fabs(a), std::fabs(b));
}

bool logClose(double a, double b, double tol) {
  if (a == b) return true;
  return std::fabs(a - b) <= tol * std::max({std::fabs(a), std::fabs(b), 1.0});
}

int bruteEdgeSlot(const Matrix<unsigned char>& adj, int n, int m, int o) {
  int slot = 0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      // Each direction takes its own slot: the chain 0-1-2 gives (0, 1), (1, 0), (1, 2), (2, 1)
      // the slots 0 to 3.
      if (a == b || adj(a, b) != 1) continue;
      if (a == m && b == o) return slot;
      ++slot;
    }
  return -1;
}

}  // namespace checks
