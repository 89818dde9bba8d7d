// Host command that prints a text literally (no mex.h: unit-tested alone).
#pragma once

#include <string>

namespace gateway {

// fprintf('%s', [...]) with the text's printable runs in quoted literals
// (quotes doubled) and control characters as char codes, so that no % or
// backslash of the text is read as a format and the command stays one line.
std::string printCommand(const std::string& text);

}  // namespace gateway
