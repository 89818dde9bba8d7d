// cg_descent: nonlinear conjugate-gradient minimiser after Hager and Zhang
// (CG_DESCENT). The search direction is the guaranteed-descent update
//   d+ = -g+ + max(beta_N, eta_k) d
// and the step comes from a line search that accepts standard Wolfe points
// or approximate Wolfe points (bracket, double secant, bisection).
//
// The minimiser knows nothing of the problem: it works on an array of n
// doubles through a value callback and a gradient callback.
#pragma once

// Name of the optional tuning file read from the working directory.
#define CG_PARM_FILE "cg_descent_c.parm"

// Statistics of one run.
struct cg_stats_struct {
  double fValue;  // function value at the returned point
  double gnorm;   // largest absolute gradient component at the returned point
  int iter;       // iterations performed
  int nfunc;      // evaluations of the value callback
  int ngrad;      // evaluations of the gradient callback
};

// Tuning parameters; cg_default() gives the published defaults. The first
// 26 fields, in this order, are the lines of the tuning file.
struct cg_parameter {
  double delta;        // Wolfe sufficient-decrease constant, 0 < delta < 0.5
  double sigma;        // Wolfe curvature constant, delta <= sigma < 1
  double eps;          // relative size of the function-error estimate
  double gamma;        // required bracket shrink per double-secant pass
  double rho;          // bracket expansion factor (> 1)
  double eta;          // lower bound constant of the direction update
  double psi0;         // factor of the very first trial step
  double psi1;         // factor of the quadratic-step trial point
  double psi2;         // growth of the previous step
  double QuadCutOff;   // no quadratic step when relative change in f <= this
  double StopFac;      // relative part of the stopping tolerance
  double AWolfeFac;    // switch to approximate Wolfe when |df| < AWolfeFac*C
  double restart_fac;  // restart every restart_fac*n iterations
  double maxit_fac;    // default iteration limit maxit_fac*n
  double feps;         // stop when -alpha*phi'(0) <= feps*|f| (0: off)
  double Qdecay;       // memory of the average |f| behind the error estimate
  int nexpand;         // cap on bracket expansions and shrink steps
  int nsecant;         // cap on double-secant passes
  int PertRule;        // 1: error estimate eps*C_k, 0: eps
  int QuadStep;        // 1: try a quadratic initial step
  int PrintLevel;      // 1: one trace line per iteration on stdout
  int PrintFinal;      // 1: final report on stdout
  int StopRule;        // 1: |g|_inf <= max(tol, StopFac*|g0|_inf), 0: tol*(1+|f|)
  int AWolfe;          // 1: accept approximate Wolfe points from the start
  int Step;            // 1: the first trial step is the caller's "step"
  int debug;           // 1: stop (status 9) when f increases
  double theta;        // split point of the shrink loop (not in the file)
  // Not in the file either:
  int max_line_eval;  // cap on the evaluations of one iteration's line search
  // Called after every iteration with the iteration count, f and |g|^2 at
  // the new iterate (null: none).
  void (*iteration_fn)(void* data, int iter, double f, double gnorm2);
  void* iteration_data;
};

// Status returned by cg_descent.
enum cg_status {
  CG_CONVERGED = 0,             // gradient tolerance met
  CG_FEPS_STOP = 1,             // -alpha*phi'(0) <= feps*|f|
  CG_MAXIT = 2,                 // iteration limit reached
  CG_EXPAND_LIMIT = 3,          // bracket expansion limit (slope stayed negative)
  CG_SECANT_LIMIT = 4,          // nsecant double-secant passes used up
  CG_NOT_DESCENT = 5,           // new direction is not a descent direction
  CG_BRACKET_SHRINK_LIMIT = 6,  // shrink limit in the initial bracket
  CG_BRACKET_COLLAPSED = 7,     // bracket collapsed during bisection
  CG_UPDATE_SHRINK_LIMIT = 8,   // shrink limit inside the bracket update
  CG_FUNCTION_INCREASED = 9,    // debug check: f increased
  CG_NONFINITE_START = 10,      // f or gradient at the start point not finite
  CG_INVALID_ARGUMENT = 11,     // n < 1 or a missing array or callback
  CG_LINE_EVAL_LIMIT = 12       // a line search used up max_line_eval evaluations
};

// Status returned by cg_read_parm.
enum cg_parm_status {
  CG_PARM_OK = 0,
  CG_PARM_NO_FILE = -1,        // file cannot be opened
  CG_PARM_BAD_VALUE = -2,      // a line is missing or does not start with a number
  CG_PARM_LINE_TOO_LONG = -3,  // a line longer than CG_PARM_MAX_LINE characters
  CG_PARM_OUT_OF_RANGE = -4    // a value outside its admissible range
};

enum { CG_PARM_MAX_LINE = 255 };

// Value callback: returns f(x); x has n elements. user is the pointer the
// caller gave cg_descent.
typedef double (*cg_value_fn)(void* user, double* x);
// Gradient callback: writes the gradient at x into g (n elements).
typedef void (*cg_grad_fn)(void* user, double* g, double* x);

// Fills *parm with the published defaults.
void cg_default(cg_parameter* parm);

// Checks every parameter against its admissible range; CG_PARM_OK or
// CG_PARM_OUT_OF_RANGE.
int cg_check_parm(const cg_parameter* parm);

// Reads the tuning file at path (one value at the start of each of 26
// lines, the rest of a line is free text). *parm changes only when the
// whole file is read and every value is admissible.
int cg_read_parm(const char* path, cg_parameter* parm);

// Text for a cg_status or cg_parm_status value.
const char* cg_status_message(int status);

// Minimises f from x (n values; start point in, final point out).
//   grad_tol  gradient tolerance of the stopping test
//   user      handed unchanged to the value and gradient callbacks
//   work      4n doubles of scratch (direction, gradient, trial point and gradient)
//   step      first trial step, used only when the parameter Step is 1
//   stats     filled on return (may be null)
//   maxit     iteration limit; negative: the default maxit_fac*n
// Parameters: the defaults, replaced by the tuning file CG_PARM_FILE of the
// working directory when it is present and valid. On any status x holds
// the last accepted iterate, and stats->fValue and stats->gnorm belong to it.
int cg_descent(double grad_tol, double* x, int n, cg_value_fn value, cg_grad_fn grad, void* user,
               double* work, double step, cg_stats_struct* stats, int maxit);

// The same with explicit parameters (no file is read); parm may be null
// for the defaults.
int cg_descent_parm(double grad_tol, double* x, int n, cg_value_fn value, cg_grad_fn grad,
                    void* user, double* work, double step, cg_stats_struct* stats, int maxit,
                    const cg_parameter* parm);
