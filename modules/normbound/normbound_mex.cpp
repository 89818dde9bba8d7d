// Host entry of normbound: beta = normbound(X, y, t).
// Checks the arguments, runs the solver, and turns a failure into the
// host's error call once the working state has been released.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mex.h"

#include "lasso.h"

#if defined(__GNUC__)
#define NORMBOUND_EXPORT __attribute__((visibility("default")))
#else
#define NORMBOUND_EXPORT
#endif

namespace {

int host_command(const char *command) { return mexEvalString(command); }

bool is_real_full(const mxArray *a) { return !mxIsComplex(a) && !mxIsSparse(a); }

bool all_finite(const double *v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Runs the solver with every C++ exception stopped here; returns the message
// to raise, or nullptr on success. The solver's own failure text stays in
// lasso_last_error() after the state is released.
const char *solve(const double *x, int n, int p, double t, double *beta, const double *y) {
  const char *failure = nullptr;
  double *fitted = (double *)std::malloc(sizeof(double) * (n > 0 ? n : 1));
  double *residual = (double *)std::malloc(sizeof(double) * (n > 0 ? n : 1));
  if (!fitted || !residual) {
    failure = "Cannot allocate dynamic memory\n";
  } else {
    try {
      lasso_set_command_hook(host_command);
      double lambda = 0.0;
      int status = 0;
      if (lasso(x, n, p, t, beta, y, fitted, residual, &lambda, &status) != 0)
        failure = lasso_last_error();
    } catch (...) {
      failure = "Computation interrupted\n";
    }
  }
  lasso_free();
  std::free(fitted);
  std::free(residual);
  return failure;
}

}  // namespace

extern "C" NORMBOUND_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                             const mxArray *prhs[]) {
  if (nrhs >= 4) mexErrMsgTxt("Syntax error: too many arguments\n");
  if (nrhs <= 2) mexErrMsgTxt("Syntax error: arguments missing\n");
  if (nlhs >= 2) mexErrMsgTxt("Syntax error: too many return arguments\n");
  const mxArray *xa = prhs[0], *ya = prhs[1], *ta = prhs[2];
  if (!mxIsDouble(ta)) mexErrMsgTxt("Threshold argument is not a number\n");
  if (!mxIsDouble(ya)) mexErrMsgTxt("Label argument is not a number\n");
  if (!mxIsDouble(xa)) mexErrMsgTxt("Data set argument is not a double matrix\n");

  if (!is_real_full(ta) || mxGetNumberOfElements(ta) < 1)
    mexErrMsgTxt("Threshold argument is not a real scalar\n");
  if (!is_real_full(ya)) mexErrMsgTxt("Label argument is not a real full array\n");
  if (!is_real_full(xa)) mexErrMsgTxt("Data set argument is not a real full matrix\n");
  const double t = mxGetPr(ta)[0];
  if (!(t >= 0.0) || !std::isfinite(t))
    mexErrMsgTxt("Threshold argument is negative or not finite\n");

  const std::size_t rows = mxGetM(xa), cols = mxGetN(xa);
  if (rows > (std::size_t)INT_MAX || cols > (std::size_t)INT_MAX)
    mexErrMsgTxt("Data set argument is too large\n");
  const int n = (int)rows, p = (int)cols;

  if (p < 1) {
    plhs[0] = mxCreateDoubleMatrix(0, 1, mxREAL);
    mexPrintf("Dataset with 0 dimensions\n");
    return;
  }
  if (mxGetNumberOfElements(ya) < rows)
    mexErrMsgTxt("Label argument has fewer values than the data set has rows\n");
  const double *x = mxGetPr(xa);
  const double *y = mxGetPr(ya);
  if (!all_finite(x, rows * cols)) mexErrMsgTxt("Data set argument contains NaN or Inf\n");
  if (!all_finite(y, rows)) mexErrMsgTxt("Label argument contains NaN or Inf\n");

  plhs[0] = mxCreateDoubleMatrix(cols, 1, mxREAL);  // zero-filled: the cold start
  const char *failure = solve(x, n, p, t, mxGetPr(plhs[0]), y);
  if (failure) mexErrMsgTxt(failure);
}

extern "C" NORMBOUND_EXPORT const char *mexVersion(void) { return "MATLAB R14 native"; }
