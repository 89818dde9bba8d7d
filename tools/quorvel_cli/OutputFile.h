// Output files written whole or not at all, and never at the cost of what
// the name stands for:
//  - a regular file (or a name not yet taken) gets a temporary file beside
//    it, checked writes, fsync and close, then a rename over it, so the old
//    file stays until the new one is complete;
//  - a symbolic link is followed to its final target, which is then
//    replaced in the same way (the link stays a link);
//  - anything else (a character device such as /dev/null, a FIFO) is
//    written straight through, with every write and the close checked.
// Temporary names are listed in a fixed table that the handler of every
// signal that ends the process (installSignalCleanup) removes.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace cli {

// Catches the signals that end the process (those whose action is still the
// default), removes the listed temporary files and folders, and ends the
// process by the same signal.
void installSignalCleanup();

// Removes every listed temporary file and folder now (before the process
// ends without running destructors, as by MPI_Abort).
void removeTemporaryFiles();

class OutputFile {
 public:
  // kind names the file in messages ("model file"). Resolves the name and
  // creates the temporary file (or checks that a device can be written);
  // throws std::runtime_error with the reason.
  OutputFile(const std::string& target, const char* kind);
  // Removes the temporary file unless published.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends bytes; throws on a failed or short write.
  void write(const char* data, std::size_t n);
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Flushes to the disk and closes; throws on failure (the old file stays).
  void finish();
  // Renames the finished temporary file over the target.
  void publish();
  const std::string& target() const { return given; }
  // The file that gets the content (the final target of a link, with the
  // folder's real path) and whether it is replaced (false: written through).
  const std::string& destination() const { return canonical; }
  bool replaces() const { return !through; }

 private:
  [[noreturn]] void fail(const std::string& what, int error);
  void openThrough();

  std::string given, path, canonical, kind, temporary;
  int fd = -1;
  int slot = -1;
  bool through = false, finished = false, broken = false;
};

// Several outputs that belong together: all finished before any is
// published, so a failure replaces none of them.
void finishAndPublish(const std::vector<OutputFile*>& files);

// A FIFO in a private folder for a writer that opens a file by name and
// does not check its writes (the library's test output): a thread copies
// everything written into it to an OutputFile with checked writes.
class OutputRelay {
 public:
  explicit OutputRelay(OutputFile& destination);
  ~OutputRelay();
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;
  // The name to hand to the writer.
  const std::string& name() const { return fifo; }
  // Waits until the writer has closed the FIFO and everything is copied;
  // throws the first failed write. Returns the number of bytes copied.
  std::size_t end();

 private:
  void copy();
  void release();

  OutputFile& out;
  std::string folder, fifo;
  int readEnd = -1, writeEnd = -1;
  int folderSlot = -1, fifoSlot = -1;
  std::thread worker;
  std::size_t bytes = 0;
  std::string problem;
  bool ended = false;
};

}  // namespace cli
