// Helpers shared by the fuzz targets.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Stops the run with a message: libFuzzer records the input as a crash.
#define FUZZ_CHECK(cond, ...)                                   \
  do {                                                          \
    if (!(cond)) {                                              \
      std::fprintf(stderr, "fuzz check failed: %s\n  ", #cond); \
      std::fprintf(stderr, __VA_ARGS__);                        \
      std::fprintf(stderr, "\n");                               \
      std::abort();                                             \
    }                                                           \
  } while (0)

// A private folder for the files of one process (the readers take file
// names), removed at exit.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel_fuzz_XXXXXX";
    path_.assign(pattern);
    if (!mkdtemp(&path_[0])) std::abort();
  }
  ~ScratchDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {}
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes to a file; aborts when it cannot.
inline void writeBytes(const std::string& name, const std::string& bytes) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// Splits data at the byte sep into at most `parts` pieces (the last piece
// keeps any further separators).
inline void splitInput(const unsigned char* data, size_t size, char sep, std::string* out,
                       int parts) {
  int k = 0;
  size_t start = 0;
  for (size_t i = 0; i < size && k < parts - 1; ++i)
    if (data[i] == static_cast<unsigned char>(sep)) {
      out[k++].assign(reinterpret_cast<const char*>(data) + start, i - start);
      start = i + 1;
    }
  out[k].assign(reinterpret_cast<const char*>(data) + start, size - start);
}
