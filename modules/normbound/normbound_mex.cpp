// Host entry of normbound: beta = normbound(X, y, t).
// Checks the arguments, runs the solver, and turns a failure into the
// host's error call once the working state has been released.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "mex.h"

#include "lasso.h"

#if defined(__GNUC__)
#define NORMBOUND_EXPORT __attribute__((visibility("default")))
#else
#define NORMBOUND_EXPORT
#endif

namespace {

const char* const INTERRUPTED = "Computation interrupted\n";

int host_command(const char* command) {
  return mexEvalString(command);
}

bool is_real_full(const mxArray* a) {
  return !mxIsComplex(a) && !mxIsSparse(a);
}

bool all_finite(const double* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Runs the solver with every C++ exception stopped here; returns the message
// to raise, or nullptr on success. The solver releases its working state
// however it ends; its own failure text stays in lasso_last_error().
const char* solve(const double* x, int n, int p, double t, double* beta, const double* y) {
  // The two work vectors: X beta and y - X beta.
  const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
  const std::unique_ptr<double[]> fitted(new (std::nothrow) double[len]);
  const std::unique_ptr<double[]> residual(new (std::nothrow) double[len]);
  if (!fitted || !residual) return "Cannot allocate dynamic memory\n";
  const char* failure = nullptr;
  try {
    lasso_set_command_hook(host_command);
    double lambda = 0.0;
    int status = 0;
    if (lasso(x, n, p, t, beta, y, fitted.get(), residual.get(), &lambda, &status) != 0)
      failure = lasso_last_error();
  } catch (...) {
    failure = INTERRUPTED;
  }
  return failure;
}

// Error identifiers: the kind of failure, for scripts (err.identifier).
const char* const ID_TOO_MANY_INPUTS = "normbound:tooManyInputs";
const char* const ID_NOT_ENOUGH_INPUTS = "normbound:notEnoughInputs";
const char* const ID_TOO_MANY_OUTPUTS = "normbound:tooManyOutputs";
const char* const ID_BAD_ARGUMENT = "normbound:badArgument";
const char* const ID_OUT_OF_MEMORY = "normbound:outOfMemory";
const char* const ID_SOLVER_FAILED = "normbound:solverFailed";
const char* const ID_INTERRUPTED = "normbound:interrupted";

// Stops the call through the host with an identified error.
[[noreturn]] void fail(const char* id, const char* message) {
  mexErrMsgIdAndTxt(id, "%s", message);
  std::abort();  // not reached: the host unwinds the call
}

// The identifier of a failure of the solver, from its message.
const char* failure_id(const char* message) {
  if (std::strstr(message, "Cannot allocate dynamic memory")) return ID_OUT_OF_MEMORY;
  if (std::strcmp(message, INTERRUPTED) == 0) return ID_INTERRUPTED;
  return ID_SOLVER_FAILED;
}

}  // namespace

extern "C" NORMBOUND_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                             const mxArray* prhs[]) {
  if (nrhs >= 4) fail(ID_TOO_MANY_INPUTS, "Syntax error: too many arguments\n");
  if (nrhs <= 2) fail(ID_NOT_ENOUGH_INPUTS, "Syntax error: arguments missing\n");
  if (nlhs >= 2) fail(ID_TOO_MANY_OUTPUTS, "Syntax error: too many return arguments\n");
  const mxArray *xa = prhs[0], *ya = prhs[1], *ta = prhs[2];
  if (!mxIsDouble(ta)) fail(ID_BAD_ARGUMENT, "Threshold argument is not a number\n");
  if (!mxIsDouble(ya)) fail(ID_BAD_ARGUMENT, "Label argument is not a number\n");
  if (!mxIsDouble(xa)) fail(ID_BAD_ARGUMENT, "Data set argument is not a double matrix\n");

  if (!is_real_full(ta) || mxGetNumberOfElements(ta) < 1)
    fail(ID_BAD_ARGUMENT, "Threshold argument is not a real scalar\n");
  if (!is_real_full(ya)) fail(ID_BAD_ARGUMENT, "Label argument is not a real full array\n");
  if (!is_real_full(xa)) fail(ID_BAD_ARGUMENT, "Data set argument is not a real full matrix\n");
  const double t = mxGetPr(ta)[0];
  if (!(t >= 0.0) || !std::isfinite(t))
    fail(ID_BAD_ARGUMENT, "Threshold argument is negative or not finite\n");

  const std::size_t rows = mxGetM(xa), cols = mxGetN(xa);
  if (rows > static_cast<std::size_t>(INT_MAX) || cols > static_cast<std::size_t>(INT_MAX))
    fail(ID_BAD_ARGUMENT, "Data set argument is too large\n");
  const int n = static_cast<int>(rows), p = static_cast<int>(cols);

  if (p < 1) {
    plhs[0] = mxCreateDoubleMatrix(0, 1, mxREAL);
    mexPrintf("Dataset with 0 dimensions\n");
    return;
  }
  if (mxGetNumberOfElements(ya) < rows)
    fail(ID_BAD_ARGUMENT, "Label argument has fewer values than the data set has rows\n");
  const double* x = mxGetPr(xa);
  const double* y = mxGetPr(ya);
  if (!all_finite(x, rows * cols)) fail(ID_BAD_ARGUMENT, "Data set argument contains NaN or Inf\n");
  if (!all_finite(y, rows)) fail(ID_BAD_ARGUMENT, "Label argument contains NaN or Inf\n");

  plhs[0] = mxCreateDoubleMatrix(cols, 1, mxREAL);  // zero-filled: the cold start
  const char* failure = solve(x, n, p, t, mxGetPr(plhs[0]), y);
  if (failure) fail(failure_id(failure), failure);
}

extern "C" NORMBOUND_EXPORT const char* mexVersion(void) {
  return "MATLAB R14 native";
}
