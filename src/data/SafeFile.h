// Output files that never destroy: a file is written to a temporary name
// beside its target, every write and the close are checked, and only a
// complete file is renamed over the target. A failure leaves the old file
// as it was and says why.
//
// Targets that are not regular files (devices such as /dev/null, FIFOs)
// are written through: renaming over them would replace the device node.
// A symbolic link is followed: the temporary file goes beside the file the
// link points to and replaces that one, so the link stays.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

class SafeFile {
 public:
  // `kind` names the file in messages ("model file", "output file").
  explicit SafeFile(const char* kind);
  ~SafeFile();  // an unpublished temporary file is removed
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // Opens `target` for writing. With `append` the new text goes after the
  // target's current content (copied into the temporary file first). False,
  // with problem() set, when the file cannot be created.
  bool open(const std::string& target, bool append);
  // Where to write; valid after a successful open.
  std::ostream& stream();
  // Flushes and closes the file (to disk) and checks every step. False, with
  // problem() set, when anything failed; the target is untouched so far.
  bool finish();
  // Renames the finished temporary file over the target (nothing to do for
  // a target written through). False, with problem() set, when it fails.
  bool publish();
  // finish() then publish().
  bool commit() { return finish() && publish(); }

  // "Cannot write the model file 'm.txt': No space left on device"; empty
  // while nothing failed.
  const std::string& problem() const { return problem_; }
  const std::string& target() const { return target_; }

 private:
  class Buffer;
  void failWith(const std::string& what, int error);
  void discard();

  const char* kind_;
  std::string target_;     // as the caller named it
  std::string final_;      // the file that is replaced (links followed)
  std::string temporary_;  // empty when written through or published
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  std::string problem_;
  bool finished_ = false;
};

// Collects the files finished while it lives, so that several files are
// replaced together: saveTextFile and the test's streams hand their
// finished files to the innermost live batch instead of renaming them, and
// commit() renames them all, or, when any failed, none. Used on one
// thread at a time (the host's calls are sequential).
class SafeFileBatch {
 public:
  SafeFileBatch();
  ~SafeFileBatch();  // files not committed are removed
  SafeFileBatch(const SafeFileBatch&) = delete;
  SafeFileBatch& operator=(const SafeFileBatch&) = delete;

  // Publishes every collected file; the first problem (empty: all written).
  // With a problem nothing is renamed.
  std::string commit();

  // Finishes `file` and, inside a batch, hands it over; outside one,
  // publishes it at once. The file's problem, empty when it went well.
  static std::string complete(std::unique_ptr<SafeFile> file);

 private:
  SafeFileBatch* outer_;
  std::vector<std::unique_ptr<SafeFile>> files_;
  std::string problem_;
};

// True when the two names lead to the same file: the same existing regular
// file (symbolic links followed; a device may well take two outputs), or
// the same path once resolved.
bool sameOutputFile(const std::string& a, const std::string& b);
