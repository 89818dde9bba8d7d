// Least squares under a bound on the L1 norm of the coefficients (the lasso
// in constrained form), solved by an active-set homotopy with a QR
// factorisation that is updated as columns enter and leave.
//
// Host-independent: nothing here includes mex.h. The host entry connects the
// command hook and turns a failure (lasso_last_error) into a host error.
#pragma once

// Relative width of the band around the border of the L1 ball (sqrt(2^-23)).
#define LASSO_EPS 3.4526698300124393e-4
#define LASSO_ONE_MINUS_EPS 0.9996547330169988
#define LASSO_ONE_PLUS_EPS 1.0003452669830013
// Below this fraction of its first norm a new column counts as dependent.
#define LASSO_ORTH_FLOOR 1.1920928955078126e-8

// Values of the status output of lasso().
#define LASSO_CONVERGED 0
#define LASSO_NO_SHRINK (-1)   // the step leaves the ball and no coefficient reaches zero
#define LASSO_ITER_LIMIT (-2)  // safety stop: the iteration limit was reached

// Asks the host to evaluate a command; returns 0 on success.
typedef int (*lasso_command_fn)(const char* command);
// Reports an event of the homotopy: kind is 'a' (variable added) or 'd'
// (variable deleted), var its 0-based column index. For tests and tracing.
typedef void (*lasso_trace_fn)(char kind, int var);

void lasso_set_command_hook(lasso_command_fn fn);
void lasso_set_trace_hook(lasso_trace_fn fn);

// Text of the last failure, "" when none happened since the last lasso_alloc.
const char* lasso_last_error(void);

// Formats "Error in <name>: <message>\n" as the text of the last failure,
// releases the working state and returns 1 (the failure code of every routine).
int errmsg(const char* name, const char* message);

// Sets up the working state for an n x p problem; 0 on success, 1 on failure.
int lasso_alloc(int n, int p);
// Releases the working state; safe to call at any time, also twice.
void lasso_free(void);

// Appends column c (n values) to the factorisation of the augmented matrix.
// With swap set the new column is placed before the previous last column.
// Returns 0, or 1 after errmsg.
int qr_add(const double* c, int swap);
// Deletes column m (0-based) of the augmented matrix; 0, or 1 after errmsg.
int qr_del(int m);

// Minimises ||y - X beta||^2 subject to ||beta||_1 <= t, for any finite data:
// norms are taken without overflow, and data whose largest magnitudes lie
// outside 2^-250 .. 2^250 are solved on a copy scaled by powers of two.
//   x        n x p, column-major
//   beta     p values: start on entry (0 for a cold start), solution on return
//   y        n values
//   fitted   n values of work space, X beta on return
//   residual n values of work space, y - X beta on return
//   lambda   the final max |X^T r| when the run converged, else 0
//   status   LASSO_CONVERGED, LASSO_NO_SHRINK or LASSO_ITER_LIMIT
// On success ||beta||_1 <= t * LASSO_ONE_PLUS_EPS (coefficients that fall
// among the subnormals are rounded toward zero to keep it so). Returns 0, or
// 1 on failure (allocation, factorisation, or an answer that cannot be kept
// in that band: "Error in lasso: Solution outside the L1 bound"); the
// working state is released in either case.
int lasso(const double* x, int n, int p, double t, double* beta, const double* y, double* fitted,
          double* residual, double* lambda, int* status);
