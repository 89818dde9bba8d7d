// Fast reading of the matrix blocks of one data file, with the values,
// the acceptance and the messages of the stream readers.
//
// The file is read in large pieces; a block in the plain form (a header
// "rows,columns" of digits, then `rows` lines of exactly `columns` fields
// separated by commas, each field a number with nothing around it, an
// optional carriage return before each line end) is parsed in place
// (numbers as numtext reads them: the bits strtod gives). Any other block
// (blanks, blank lines, rows that do not match the header, junk, values
// the element type does not take...) is read by the stream reader of the
// rules, from the same byte on, which gives its verdict and its message;
// reading goes on from where that reader stopped. So a file reads exactly
// as the stream reader alone reads it.
//
// With several threads, the file is cut at block starts known beforehand
// (an index); each piece is read as above. A piece is kept only when the
// piece before it ended exactly where it starts; otherwise the rest is read
// once more from where the earlier piece ended. The result does not depend
// on the thread count.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "data/Matrix.h"

namespace blocktext {

// An open file read by pieces of 256 KB or more: line(pos) holds the
// bytes from `pos` to the next line end in memory (a longer line grows the
// piece).
class FileWindow {
 public:
  explicit FileWindow(const std::string& name);
  ~FileWindow();
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  long long size() const { return size_; }
  // Reading the file failed (not its end).
  bool failed() const { return failed_; }

  // The line at `pos`: [b, e) without its line end; `newline` tells whether
  // a '\n' ended it (else the file did). False at the end of the file or
  // when reading fails. Valid until the next call.
  bool line(long long pos, const char*& b, const char*& e, bool& newline);

 private:
  size_t left(long long pos) const;
  int fd_ = -1;
  long long size_ = 0;
  std::unique_ptr<char[]> buf_;  // capacity_ bytes
  size_t capacity_ = 0;
  long long base_ = 0;  // file offset of buf_[0]
  size_t have_ = 0;     // bytes of buf_ that hold the file
  bool atEnd_ = false;  // the file ends at base_ + have_
  bool failed_ = false;
};

// The stream reader a block that is not plain goes to.
enum class Rules {
  kLenient,  // Matrix<T>::read: fields ending at commas, leading numbers, trailing text ignored
  kChecked,  // readChecked below
};

// A block of the file known to start at a byte offset; `block` counts from
// the first block read.
struct Mark {
  long long block = 0;
  long long offset = 0;
};

// The first block that failed (counting from 0), and why (the checked
// rules' text). block < 0: none failed.
struct Failure {
  long long block = -1;
  std::string why;
  bool unopened = false;  // the file could not be opened or read
};

// Reads `count` blocks of the file `name`, the first at marks[0].offset
// (marks: ascending, marks[0].block == 0; more of them let `threads`
// threads share the work, in pieces of minPieceBytes at least: a thread
// for less costs more than it saves), into out[0..count). On a failure,
// out holds the blocks before the failing one.
constexpr long long kMinPieceBytes = 1 << 17;  // about 0.15 ms of parsing
template <class C>
Failure readBlocks(const std::string& name, Rules rules, const std::vector<Mark>& marks,
                   long long count, int threads, std::vector<std::unique_ptr<C>>& out,
                   long long minPieceBytes = kMinPieceBytes);

// The checked stream reader: a header "rows,columns" (after blank lines),
// then `rows` lines of exactly `columns` numbers separated by commas (blanks
// around a number and a final carriage return allowed); integers where T
// is one. False with the reason ("is cut short", "row 2: 'x' is not a
// number"...) when the block is not one.
template <class T>
bool readChecked(std::istream& in, Matrix<T>& m, std::string& why);

}  // namespace blocktext
