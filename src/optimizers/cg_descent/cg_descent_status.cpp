// Texts of the cg_descent and tuning-file statuses.
#include "optimizers/cg_descent/cg_descent.h"

// One switch serves both status enums because their failure codes do not overlap: cg_status runs
// from 0 to 12 and the tuning-file failures from -1 to -4. CG_PARM_OK shares the value 0 with
// CG_CONVERGED, so it has no case of its own (a duplicate case label would not compile) and 0
// gives the convergence text.
const char* cg_status_message(int status) {
  switch (status) {
    case CG_CONVERGED:
      return "convergence tolerance for gradient satisfied";
    case CG_FEPS_STOP:
      return "terminating since change in function value <= feps*|f|";
    case CG_MAXIT:
      return "number of iterations reached the limit";
    case CG_EXPAND_LIMIT:
      return "slope always negative in line search";
    case CG_SECANT_LIMIT:
      return "number of secant iterations exceeds nsecant";
    case CG_NOT_DESCENT:
      return "search direction not a descent direction";
    case CG_BRACKET_SHRINK_LIMIT:
      return "line search fails in initial interval";
    case CG_BRACKET_COLLAPSED:
      return "line search fails during bisection";
    case CG_UPDATE_SHRINK_LIMIT:
      return "line search fails during interval update";
    case CG_FUNCTION_INCREASED:
      return "debugger is on and the function value increased";
    case CG_NONFINITE_START:
      return "function value or gradient at the start point is not finite";
    case CG_INVALID_ARGUMENT:
      return "invalid argument (n < 1 or a null array or callback)";
    case CG_LINE_EVAL_LIMIT:
      return "line search used up its evaluations";
    case CG_PARM_NO_FILE:
      return "parameter file cannot be opened";
    case CG_PARM_BAD_VALUE:
      return "parameter file: missing or unreadable value";
    case CG_PARM_LINE_TOO_LONG:
      return "parameter file: line too long";
    case CG_PARM_OUT_OF_RANGE:
      return "parameter file: value out of range";
    // A code outside both enums still gets a text, so the result is never null. Each text is a
    // string literal that the caller must not free.
    default:
      return "unknown status";
  }
}
