// Log-space operations on vectors and matrices.
#include "inference/LogSpace.h"

#include "inference/InferenceEngine.h"

namespace logspace {

double logSumExp(const Vector<double>& v) {
  const int n = v.getLength();
  // logSum reads v[0] unconditionally, so an empty vector has to leave here.
  if (n <= 0) return LOG_ZERO;
  return logSum(v.getValues(), n);
}

// x must not share storage with out: later rows still read all of x after out[r] is written.
void logMultiply(const Matrix<double>& M, const Vector<double>& x, Vector<double>& out) {
  const int h = M.getHeight(), w = M.getWidth();
  for (int r = 0; r < h; ++r) {
    if (w <= 0) {
      out[r] = LOG_ZERO;
      continue;
    }
    // Starts from the first term itself, so a single column involves no logAdd.
    double acc = M(r, 0) + x[0];
    for (int c = 1; c < w; ++c) acc = logAdd(acc, M(r, c) + x[c]);
    out[r] = acc;
  }
}

void logNormalise(Vector<double>& in, Vector<double>& out) {
  const int n = in.getLength();
  // Taken before any write, which is what lets out be in. Entries 0, 0 give s = log 2, so both
  // become about -0.693.
  const double s = logSumExp(in);
  if (&out != &in && (out.getHeight() != n || out.getWidth() != 1)) out.create(n);
  for (int k = 0; k < n; ++k) out[k] = in[k] - s;
}

void logNormalise2(Matrix<double>& in, Matrix<double>& out) {
  const int h = in.getHeight(), w = in.getWidth();
  double s = LOG_ZERO;
  bool first = true;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // LOG_ZERO survives only for an empty matrix.
      s = first ? in(r, c) : logAdd(s, in(r, c));
      first = false;
    }
  // create takes width first, element access row first.
  if (&out != &in && (out.getHeight() != h || out.getWidth() != w)) out.create(w, h);
  for (int c = 0; c < w; ++c)
    for (int r = 0; r < h; ++r) out(r, c) = in(r, c) - s;
}

}  // namespace logspace
