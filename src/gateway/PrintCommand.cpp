/*
 * Builds the command in one pass, switching between quoted runs and char codes as the kind of
 * character changes: a'b followed by a line feed gives ['' 'a''b' char(10)].
 */
#include "gateway/PrintCommand.h"

namespace gateway {

std::string printCommand(const std::string& text) {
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

}  // namespace gateway
