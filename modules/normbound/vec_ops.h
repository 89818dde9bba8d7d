// Dense vector kernels of the solver's inner loops.
#pragma once

#include <cmath>

// a^T b over n values; four partial sums keep the floating-point units busy.
inline double dot(const double* a, const double* b, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// Euclidean norm without overflow or underflow. The plain sum of squares
// serves when it is finite and far from the bottom of the range; otherwise
// the norm is accumulated scaled by the largest magnitude seen so far, as
// the reference BLAS dnrm2 does.
inline double norm2(const double* a, int n) {
  const double sq = dot(a, a, n);
  if (sq <= 1.7976931348623157e308 && sq >= 1e-280) return std::sqrt(sq);
  double scale = 0.0, ssq = 1.0;
  for (int i = 0; i < n; ++i) {
    if (a[i] == 0.0) continue;
    const double v = std::fabs(a[i]);
    if (scale < v) {
      const double r = scale / v;
      ssq = 1.0 + ssq * r * r;
      scale = v;
    } else {
      const double r = v / scale;
      ssq += r * r;
    }
  }
  return scale * std::sqrt(ssq);
}

// y += alpha x over n values.
inline void axpy(double alpha, const double* x, double* y, int n) {
  for (int i = 0; i < n; ++i) y[i] += alpha * x[i];
}
