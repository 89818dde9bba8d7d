// Pairwise log-space addition used by the hidden-state objectives:
// log(e^a + e^b) = hi + log(1 + e^(lo - hi)), hi the larger of a and b
// (a when equal). Sums of several values fold it from the first entry.
#ifndef QUORVEL_OBJECTIVES_LOGSUM_H
#define QUORVEL_OBJECTIVES_LOGSUM_H

#include <cmath>

#include "data/Matrix.h"

namespace objectives {

inline double logAdd(double a, double b) {
  const double hi = a >= b ? a : b;
  const double lo = a >= b ? b : a;
  return hi + std::log(1.0 + std::exp(lo - hi));
}

// log sum_k e^v[k] over every entry, in index order; 0 for an empty vector.
inline double logSum(const Vector<double>& v) {
  const int n = v.getLength();
  if (n == 0) return 0.0;
  double acc = v[0];
  for (int k = 1; k < n; ++k) acc = logAdd(acc, v[k]);
  return acc;
}

}  // namespace objectives

#endif
