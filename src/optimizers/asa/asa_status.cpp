// Names of the asa exit codes.
#include "optimizers/asa/asa.h"

// Turns an asa exit code into the constant's own name less its ASA_ prefix; each branch returns a
// string literal, so callers must not free the result and may keep the pointer.
const char* asa_exit_code_name(int code) {
  switch (code) {
    case ASA_NORMAL_EXIT:
      return "NORMAL_EXIT";
    case ASA_P_TEMP_TOO_SMALL:
      return "P_TEMP_TOO_SMALL";
    case ASA_C_TEMP_TOO_SMALL:
      return "C_TEMP_TOO_SMALL";
    case ASA_COST_REPEATING:
      return "COST_REPEATING";
    case ASA_TOO_MANY_INVALID_STATES:
      return "TOO_MANY_INVALID_STATES";
    case ASA_IMMEDIATE_EXIT:
      return "IMMEDIATE_EXIT";
    case ASA_INVALID_USER_INPUT:
      return "INVALID_USER_INPUT";
    case ASA_INVALID_COST_FUNCTION:
      return "INVALID_COST_FUNCTION";
    case ASA_INVALID_COST_FUNCTION_DERIV:
      return "INVALID_COST_FUNCTION_DERIV";
    case ASA_CALLOC_FAILED:
      return "CALLOC_FAILED";
    // A code without its own case lands here, so the result is never null.
    default:
      return "UNKNOWN_EXIT_CODE";
  }
}
