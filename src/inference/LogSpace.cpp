// Log-space operations on vectors and matrices of InferenceEngineBP.
#include "inference/LogSpace.h"
#include "inference/InferenceEngineBP.h"

using logspace::logAdd;

double InferenceEngineBP::logSumExp(Vector<double>& v) {
  const int n = v.getLength();
  // logSum reads its first entry unconditionally, so an empty vector is answered here with the log
  // of an empty sum.
  if (n <= 0) return LOG_ZERO;
  return logspace::logSum(v.getValues(), n);
}

// Matrix-vector product in log space: out[r] = log of the sum over c of e^(M(r, c) + x[c]). A row
// (0, 0) with x = (0, 0) gives log 2, about 0.693. out needs h entries beforehand and must not be
// x, which later rows still read.
void InferenceEngineBP::LogMultiply(Matrix<double>& M, Vector<double>& x, Vector<double>& out) {
  const int h = M.getHeight(), w = M.getWidth();
  for (int r = 0; r < h; ++r) {
    if (w <= 0) {
      out[r] = LOG_ZERO;
      continue;
    }
    double acc = M(r, 0) + x[0];
    for (int c = 1; c < w; ++c) acc = logAdd(acc, M(r, c) + x[c]);
    out[r] = acc;
  }
}

void InferenceEngineBP::LogNormalise(Vector<double>& in, Vector<double>& out) {
  const int n = in.getLength();
  // Computed before any write, so in and out may be the same vector. The input (0, 0) becomes
  // (-0.693, -0.693), whose exponentials sum to 1.
  const double s = logSumExp(in);
  if (&out != &in && (out.getHeight() != n || out.getWidth() != 1)) out.create(n);
  for (int k = 0; k < n; ++k) out[k] = in[k] - s;
}

void InferenceEngineBP::LogNormalise2(Matrix<double>& in, Matrix<double>& out) {
  const int h = in.getHeight(), w = in.getWidth();
  double s = LOG_ZERO;
  bool first = true;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // The fold begins with the first entry itself, so LOG_ZERO is the result only for a matrix
      // without entries.
      s = first ? in(r, c) : logAdd(s, in(r, c));
      first = false;
    }
  if (&out != &in && (out.getHeight() != h || out.getWidth() != w)) out.create(w, h);
  for (int c = 0; c < w; ++c)
    for (int r = 0; r < h; ++r) out(r, c) = in(r, c) - s;
}

double InferenceEngineBP::MaxValue(Vector<double>& v) {
  double m = 0.0;
  const int n = v.getLength();
  for (int k = 0; k < n; ++k)
    if (v[k] > m) m = v[k];
  return m;
}

// Needs two distinct matrices: in place, a square matrix would have entries overwritten before
// they are read. create takes the width first, hence (h, w) for a result of height w.
void InferenceEngineBP::Transpose(Matrix<double>& first, Matrix<double>& second) {
  const int h = first.getHeight(), w = first.getWidth();
  if (second.getHeight() != w || second.getWidth() != h) second.create(h, w);
  for (int c = 0; c < w; ++c)
    for (int r = 0; r < h; ++r) second(c, r) = first(r, c);
}

double InferenceEngineBP::computeZ(int, int, Vector<double>&, Matrix<double>&) {
  return 0.0;
}

void InferenceEngineBP::repMat1(Vector<double>& v, int n, Matrix<double>& out) {
  const int m = v.getLength();
  out.create(m, n);
  for (int j = 0; j < m; ++j)
    for (int s = 0; s < n && s < m; ++s) out(s, j) = v[s];
}

// Gives n rows that are each a copy of v: v = (5, 7) with n = 3 yields a 3 x 2 matrix with 5 in
// the first column and 7 in the second.
void InferenceEngineBP::repMat2(Vector<double>& v, int n, Matrix<double>& out) {
  const int m = v.getLength();
  out.create(m, n);
  for (int s = 0; s < m; ++s)
    for (int j = 0; j < n; ++j) out(j, s) = v[s];
}
