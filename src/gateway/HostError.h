// The gateway's one error type. Handlers throw it with the exact host
// message; mexFunction catches it, leaves the try block and only then
// reports it through the host's error call.
#pragma once

#include <stdexcept>
#include <string>

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void fail(const char* message) { throw HostError(message); }
