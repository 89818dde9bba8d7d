// A fresh temporary folder that is the working directory for the lifetime
// of the object; the previous working directory and the folder's removal
// are restored on destruction.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

class ScopedTempDir {
 public:
  ScopedTempDir() {
    previous_ = std::filesystem::current_path().string();
    std::string templ = (std::filesystem::temp_directory_path() / "optim_eng_XXXXXX").string();
    if (mkdtemp(&templ[0])) {
      path_ = templ;
      if (chdir(path_.c_str()) != 0) path_.clear();
    }
  }
  ~ScopedTempDir() {
    if (chdir(previous_.c_str()) != 0) return;
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  int makeSubdir(const char* name) const { return mkdir(name, 0700); }

 private:
  std::string previous_;
  std::string path_;
};
