// The core's only ways of talking to its host: the text of the last failure,
// and the host command and the trace, each through a hook the caller connects.
#include <cstdio>

#include "lasso.h"
#include "lasso_state.h"

namespace {
lasso_command_fn command_hook = nullptr;
lasso_trace_fn trace_hook = nullptr;
char last_error[256] = "";
}  // namespace

void lasso_set_command_hook(lasso_command_fn fn) {
  command_hook = fn;
}
void lasso_set_trace_hook(lasso_trace_fn fn) {
  trace_hook = fn;
}

const char* lasso_last_error(void) {
  return last_error;
}

void lasso_clear_error(void) {
  last_error[0] = '\0';
}

int errmsg(const char* name, const char* message) {
  std::snprintf(last_error, sizeof last_error, "Error in %s: %s\n", name, message);
  lasso_free();
  return 1;
}

int lasso_host_command(const char* command) {
  return command_hook ? command_hook(command) : 0;
}

void lasso_trace(char kind, int var) {
  if (trace_hook) trace_hook(kind, var);
}
