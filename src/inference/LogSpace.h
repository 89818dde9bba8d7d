// Log-space building blocks shared by the engines.
#pragma once

#include <cmath>

#include "data/Matrix.h"

namespace logspace {

// Combines two log values: hi + log(1 + e^(lo - hi)), hi the larger (x when
// x >= y). When lo - hi < -40, e^(lo - hi) is below half an ulp of 1, so
// 1 + e^(lo - hi) rounds to 1 and the log is exactly 0: the shortcut returns
// the very same value (hi + 0.0, which also turns -0.0 into +0.0 as the full
// formula does) without calling exp and log.
inline double logAdd(double x, double y) {
  double hi, lo;
  if (x >= y) {
    hi = x;
    lo = y;
  } else {
    hi = y;
    lo = x;
  }
  const double d = lo - hi;
  if (d < -40.0) return hi + 0.0;
  return hi + std::log(1.0 + std::exp(d));
}

// Pairwise log-sum of v[0 .. n - 1], folded left to right.
inline double logSum(const double* v, int n) {
  double acc = v[0];
  for (int k = 1; k < n; ++k) acc = logAdd(acc, v[k]);
  return acc;
}

// Pairwise log-sum of all entries, left to right; LOG_ZERO when empty.
double logSumExp(const Vector<double>& v);
// out[r] = log sum_c e^(M(r, c) + x[c]), c from 0 upwards. out must hold at
// least M's height entries.
void logMultiply(const Matrix<double>& M, const Vector<double>& x, Vector<double>& out);
// out[s] = in[s] - logSumExp(in), a column of in's length (in and out may
// be the same vector).
void logNormalise(Vector<double>& in, Vector<double>& out);
// out = in - (log-sum of every entry, taken row by row); in's dimensions (in
// and out may be the same matrix).
void logNormalise2(Matrix<double>& in, Matrix<double>& out);

}  // namespace logspace
