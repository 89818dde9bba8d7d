// The gateway's one error type. Handlers throw it with an identifier and
// the exact host message; mexFunction catches it, leaves the try block and
// only then reports it through the host's error call.
#pragma once

#include <stdexcept>
#include <string>

class HostError : public std::runtime_error {
 public:
  HostError(const char* id, const std::string& message) : std::runtime_error(message), id_(id) {}
  // Identifier of the error ("quorvel:..."), as scripts see it in err.identifier.
  const char* id() const { return id_; }

 private:
  const char* id_;  // always a string literal
};

// Identifiers of the module's errors.
namespace errid {
constexpr const char* kNoOperation = "quorvel:noOperation";
constexpr const char* kOperationName = "quorvel:operationName";
constexpr const char* kUnknownOperation = "quorvel:unknownOperation";
constexpr const char* kNoToolbox = "quorvel:noToolbox";
constexpr const char* kNoDataset = "quorvel:noDataset";
constexpr const char* kMissingArgument = "quorvel:missingArgument";
constexpr const char* kFileName = "quorvel:fileName";
constexpr const char* kModelType = "quorvel:modelType";
constexpr const char* kInvalidArgument = "quorvel:invalidArgument";
constexpr const char* kParameterName = "quorvel:parameterName";
constexpr const char* kUnknownParameter = "quorvel:unknownParameter";
constexpr const char* kInvalidValue = "quorvel:invalidValue";
constexpr const char* kInvalidData = "quorvel:invalidData";
constexpr const char* kMissingLabels = "quorvel:missingLabels";
constexpr const char* kInvalidModel = "quorvel:invalidModel";
constexpr const char* kNoModel = "quorvel:noModel";
constexpr const char* kModelTooLarge = "quorvel:modelTooLarge";
constexpr const char* kWriteFailed = "quorvel:writeFailed";
constexpr const char* kSameFile = "quorvel:sameFile";
constexpr const char* kBadDataFile = "quorvel:badDataFile";
constexpr const char* kMissingFile = "quorvel:missingFile";
constexpr const char* kUnseenLabels = "quorvel:unseenLabels";
constexpr const char* kNoResults = "quorvel:noResults";
constexpr const char* kInterrupted = "quorvel:interrupted";
constexpr const char* kOutOfMemory = "quorvel:outOfMemory";
constexpr const char* kInternal = "quorvel:internalError";
}  // namespace errid

[[noreturn]] inline void fail(const char* id, const char* message) {
  throw HostError(id, message);
}
[[noreturn]] inline void fail(const char* id, const std::string& message) {
  throw HostError(id, message);
}

// Throws the problem a toolbox check reported (empty: nothing), with the
// identifier that fits its kind.
void failCheck(const std::string& problem);
