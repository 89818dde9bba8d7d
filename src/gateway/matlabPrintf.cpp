// Console print hook: formats like printf and has the host print the text.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "mex.h"

#include "gateway/ModuleState.h"
#include "gateway/PrintCommand.h"

namespace gateway {

int matlabPrintf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);  // truncates at 255 characters
  va_end(args);
  mexEvalString(printCommand(text).c_str());
  return 1;
}

}  // namespace gateway
