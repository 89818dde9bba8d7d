// Console print hook: formats like printf and has the host print the text.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "mex.h"

#include "gateway/ModuleState.h"

namespace gateway {

std::string printCommand(const std::string& text) {
  // fprintf('%s', ...) prints its argument as data: no % or backslash of the
  // text is read as a format. Printable runs go in quoted literals with
  // quotes doubled; control characters (line ends, tabs) go as char codes,
  // since a literal cannot hold them.
  std::string cmd = "fprintf('%s', [''";
  bool inLiteral = false;
  for (unsigned char c : text) {
    if (c >= 32 && c != 127) {
      if (!inLiteral) {
        cmd += " '";
        inLiteral = true;
      }
      if (c == '\'') cmd += '\'';
      cmd += static_cast<char>(c);
    } else {
      if (inLiteral) {
        cmd += '\'';
        inLiteral = false;
      }
      cmd += " char(" + std::to_string(static_cast<int>(c)) + ")";
    }
  }
  if (inLiteral) cmd += '\'';
  cmd += "]);";
  return cmd;
}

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
