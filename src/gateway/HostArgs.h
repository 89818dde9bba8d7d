// Conversions of host arrays used by the handlers.
#pragma once

#include <string>

#include "mex.h"

namespace gateway {

// Copies a text array into a buffer of bufSize bytes (so at most
// bufSize - 1 characters). False when a is not text or does not fit.
bool readText(const mxArray* a, size_t bufSize, std::string& out);
// As readText; throws HostError(message) on failure.
std::string requireText(const mxArray* a, size_t bufSize, const char* message);

// First element of a numeric, logical or char array as a double; throws
// HostError(message) for an empty or non-numeric array.
double firstValue(const mxArray* a, const char* message);
// Truncation toward zero, clamped to the int range (NaN gives 0).
int truncateToInt(double v);

}  // namespace gateway
