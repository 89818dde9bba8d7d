// Conversions of host arrays used by the handlers. Every reader checks the
// class of an array before asking the host for its data: asking for the
// data of a function handle or an object aborts the host.
#pragma once

#include <string>

#include "mex.h"

namespace gateway {

// Copies a text array into a buffer of bufSize bytes (so at most
// bufSize - 1 characters). False when a is not text, does not fit, or holds
// an embedded NUL (the copy would silently stop there).
bool readText(const mxArray* a, size_t bufSize, std::string& out);
// As readText; throws HostError(id, message) on failure.
std::string requireText(const mxArray* a, size_t bufSize, const char* id, const char* message);

// True for a real or complex numeric array or a logical array (not text,
// cell, structure, function handle or object).
bool isNumberArray(const mxArray* a);
// First element of a real numeric or logical array as a double (sparse
// arrays included); throws HostError(id, message) for anything else,
// including text and empty arrays.
double firstValue(const mxArray* a, const char* id, const char* message);
// Truncation toward zero, clamped to the int range (NaN gives 0).
int truncateToInt(double v);

}  // namespace gateway
