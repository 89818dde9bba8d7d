#include "data/BlockReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <thread>
#include <type_traits>

#include "data/DataSequence.h"
#include "data/NumberText.h"

namespace blocktext {

namespace {
constexpr size_t kPiece = 1 << 18;
}  // namespace

FileWindow::FileWindow(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<long long>(st.st_size);
}

FileWindow::~FileWindow() {
  if (fd_ >= 0) ::close(fd_);
}

// Bytes of the file (as it was opened) from `pos` on, at least one.
size_t FileWindow::left(long long pos) const {
  return static_cast<size_t>(std::max(1LL, size_ - pos));
}

bool FileWindow::line(long long pos, const char*& b, const char*& e, bool& newline) {
  if (pos < base_ || pos > base_ + static_cast<long long>(have_)) {
    base_ = pos;
    have_ = 0;
    atEnd_ = false;
  }
  size_t off = static_cast<size_t>(pos - base_);
  size_t scanned = off;
  for (;;) {
    const void* nl =
        have_ > scanned ? std::memchr(buf_.get() + scanned, '\n', have_ - scanned) : nullptr;
    if (nl) {
      b = buf_.get() + off;
      e = static_cast<const char*>(nl);
      newline = true;
      return true;
    }
    scanned = have_;
    if (atEnd_) {
      if (off == have_) return false;
      b = buf_.get() + off;
      e = buf_.get() + have_;
      newline = false;
      return true;
    }
    // Keep the line begun, drop what lies before it, read on.
    if (off > 0) {
      std::memmove(buf_.get(), buf_.get() + off, have_ - off);
      base_ += static_cast<long long>(off);
      have_ -= off;
      scanned -= off;
      off = 0;
    }
    if (capacity_ - have_ < kPiece / 2 && capacity_ - have_ < left(base_ + have_)) {
      // A piece, or what is left of a small file; twice as much for a long line.
      const size_t grown =
          std::max(capacity_ * 2, std::min<size_t>(kPiece, left(base_ + have_) + have_ + 1));
      // Cleared, so that its pages are mapped here, not in the middle of the
      // kernel's copy (which, on many threads at once, is much slower).
      std::unique_ptr<char[]> bigger(new char[grown]());
      if (have_ > 0) std::memcpy(bigger.get(), buf_.get(), have_);
      buf_ = std::move(bigger);
      capacity_ = grown;
    }
    const ssize_t n = ::pread(fd_, buf_.get() + have_, capacity_ - have_,
                              static_cast<off_t>(base_ + static_cast<long long>(have_)));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    if (n == 0) atEnd_ = true;
    have_ += static_cast<size_t>(n);
  }
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The first characters of a text, for messages.
std::string excerpt(const std::string& s) {
  return s.size() <= 40 ? s : s.substr(0, 40) + "...";
}

// Bytes from the read position to the end of the stream.
long long bytesLeft(std::istream& in) {
  const std::streampos here = in.tellg();
  if (here < 0) return 0;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  return end < here ? 0 : static_cast<long long>(end - here);
}

// Whitespace a plain block may have before its header.
constexpr int kMaxLeadingBlanks = 64;

template <class C>
using ElementOf = std::remove_reference_t<decltype(*std::declval<C&>().getValues())>;

// Parses a header of digits "rows,columns" ending the line (a carriage
// return allowed): false when it is not one in the plain form.
bool plainHeader(const char* b, const char* e, long long& h, long long& w) {
  if (e > b && e[-1] == '\r') --e;
  const char* s = b;
  h = 0;
  w = 0;
  while (s < e && numtext::isDigit(*s) && s - b < 9) h = h * 10 + (*s++ - '0');
  if (s == b || s == e || *s != ',') return false;
  const char* first = ++s;
  while (s < e && numtext::isDigit(*s) && s - first < 9) w = w * 10 + (*s++ - '0');
  return s != first && s == e && h > 0 && w > 0 && h * w <= matrix_text::kMaxElements;
}

// Reads one block in the plain form at `pos` into `out` (moving pos past
// it); false, with pos and out untouched, when the block is not plain or a
// value is not one the rules take as it is (the stream reader decides).
template <class C>
bool plainBlock(FileWindow& file, Rules rules, long long& pos, std::unique_ptr<C>& out) {
  using T = ElementOf<C>;
  constexpr bool integral = !std::is_same<T, double>::value;
  const char *b, *e;
  bool newline = false;
  // Blanks and blank lines before the header (a few: both stream readers
  // skip them, the lenient one within its field length).
  long long at = pos;
  for (int skipped = 0;;) {
    if (!file.line(at, b, e, newline) || !newline) return false;
    const char* s = b;
    while (s < e && isBlank(*s)) ++s;
    skipped += static_cast<int>(s - b) + (s == e ? 1 : 0);
    if (skipped > kMaxLeadingBlanks) return false;
    if (s < e) {
      at += s - b;
      b = s;
      break;
    }
    at += (e - b) + 1;
  }
  long long h = 0, w = 0;
  if (!plainHeader(b, e, h, w)) return false;
  at += (e - b) + 1;
  // Every field takes two bytes but the file's last: a header announcing
  // more than the file holds goes to the stream reader before any allocation.
  if (2 * h * w - 1 > file.size() - at) return false;
  std::unique_ptr<C> m(new C());
  m->create(static_cast<int>(w), static_cast<int>(h));
  T* values = m->getValues();
  for (long long r = 0; r < h; ++r) {
    if (!file.line(at, b, e, newline)) return false;
    at += (e - b) + (newline ? 1 : 0);
    if (e > b && e[-1] == '\r') --e;
    const char* p = b;
    for (long long c = 0; c < w; ++c) {
      double v = 0.0;
      const char* end = nullptr;
      if (!numtext::plainDecimal(p, e, v, end) || (end != e && *end != ',')) {
        end = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(e - p)));
        if (!end) end = e;
        if (!numtext::wholeField(p, end, v)) return false;
      }
      // The last field ends the line; the others end at a comma.
      if ((c + 1 == w) != (end == e)) return false;
      T t;
      if ((integral && rules == Rules::kChecked && v != std::trunc(v)) ||
          !matrix_text::convert(v, t))
        return false;
      values[r + c * h] = t;
      p = end + 1;
    }
  }
  pos = at;
  out = std::move(m);
  return true;
}

// The stream reader of the rules, on the block at `pos`.
template <class C>
bool streamBlock(std::ifstream& in, const std::string& name, long long size, Rules rules,
                 long long& pos, std::unique_ptr<C>& out, std::string& why) {
  if (!in.is_open()) in.open(name, std::ios::binary);
  in.clear();
  in.seekg(pos);
  if (!in) return why = "cannot be read", false;
  std::unique_ptr<C> m(new C());
  const bool ok = rules == Rules::kLenient ? m->read(&in) == 0 : readChecked(in, *m, why);
  if (!ok) return false;
  pos = in.eof() ? size : static_cast<long long>(in.tellg());
  out = std::move(m);
  return true;
}

// One piece of the file: blocks [first, end) from byte `start`.
struct Piece {
  long long first = 0, end = 0, start = 0;
  long long stop = 0;  // where the piece ended
  Failure failure;
  std::exception_ptr error;
};

template <class C>
void readPiece(const std::string& name, Rules rules, bool fast, Piece& piece,
               std::vector<std::unique_ptr<C>>& out) {
  try {
    FileWindow file(name);
    if (!file.isOpen()) {
      piece.failure.block = piece.first;
      piece.failure.unopened = true;
      return;
    }
    std::ifstream in;
    long long pos = piece.start;
    for (long long k = piece.first; k < piece.end; ++k) {
      std::unique_ptr<C>& slot = out[static_cast<size_t>(k)];
      if (fast && plainBlock(file, rules, pos, slot)) continue;
      if (file.failed()) {
        piece.failure.block = k;
        piece.failure.unopened = true;
        return;
      }
      std::string why;
      if (!streamBlock(in, name, file.size(), rules, pos, slot, why)) {
        piece.failure.block = k;
        piece.failure.why = why;
        return;
      }
    }
    piece.stop = pos;
  } catch (...) {
    piece.error = std::current_exception();
  }
}

// Whether a piece that ended at `stop` leaves the next one, which the
// index starts at `start`, as reading on would: nothing between them but
// a few blank lines (the checked reader skips them; blanks at the start of
// the header's own line would appear in its message).
bool onlyBlanksBetween(const std::string& name, long long stop, long long start) {
  if (stop == start) return true;
  if (stop > start || start - stop > kMaxLeadingBlanks) return false;
  char gap[kMaxLeadingBlanks];
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::pread(fd, gap, static_cast<size_t>(start - stop), static_cast<off_t>(stop));
  ::close(fd);
  if (n != start - stop || gap[n - 1] != '\n') return false;
  for (ssize_t k = 0; k < n; ++k)
    if (!isBlank(gap[k]) && gap[k] != '\n') return false;
  return true;
}

}  // namespace

template <class C>
Failure readBlocks(const std::string& name, Rules rules, const std::vector<Mark>& marks,
                   long long count, int threads, std::vector<std::unique_ptr<C>>& out,
                   long long minPieceBytes) {
  out.clear();
  out.resize(static_cast<size_t>(count));
  if (count <= 0) return Failure();
  const bool fast = numtext::decimalPointIsDot();
  // Pieces of about equal bytes, cut at marks.
  std::vector<Piece> pieces;
  const long long firstOffset = marks.empty() ? 0 : marks.front().offset;
  const long long bytes = marks.empty() ? 0 : marks.back().offset - firstOffset;
  const int n = static_cast<int>(
      std::max<long long>(1, std::min<long long>({threads, static_cast<long long>(marks.size()),
                                                  bytes / std::max(1LL, minPieceBytes)})));
  if (n > 1) {
    size_t m = 0;
    for (int i = 0; i < n; ++i) {
      const long long target = firstOffset + bytes * i / n;
      while (m < marks.size() && marks[m].offset < target) ++m;
      if (m >= marks.size() || marks[m].block >= count) break;
      if (!pieces.empty() && marks[m].block <= pieces.back().first) continue;
      Piece p;
      p.first = marks[m].block;
      p.start = marks[m].offset;
      pieces.push_back(p);
    }
  }
  if (pieces.empty()) {
    Piece p;
    p.start = firstOffset;
    pieces.push_back(p);
  }
  for (size_t i = 0; i < pieces.size(); ++i)
    pieces[i].end = i + 1 < pieces.size() ? pieces[i + 1].first : count;

  if (pieces.size() == 1) {
    readPiece(name, rules, fast, pieces[0], out);
  } else {
    std::vector<std::thread> workers;
    workers.reserve(pieces.size() - 1);
    try {
      for (size_t i = 1; i < pieces.size(); ++i)
        workers.emplace_back([&, i] { readPiece(name, rules, fast, pieces[i], out); });
    } catch (...) {
      // No thread to spare: the rest are read below, in this thread.
    }
    readPiece(name, rules, fast, pieces[0], out);
    for (size_t i = workers.size() + 1; i < pieces.size(); ++i)
      readPiece(name, rules, fast, pieces[i], out);
    for (std::thread& t : workers) t.join();
  }

  for (size_t i = 0; i < pieces.size(); ++i) {
    Piece& p = pieces[i];
    if (p.error) std::rethrow_exception(p.error);
    if (p.failure.block >= 0) {
      for (size_t k = static_cast<size_t>(p.failure.block); k < out.size(); ++k) out[k].reset();
      return p.failure;
    }
    if (i + 1 < pieces.size() && !onlyBlanksBetween(name, p.stop, pieces[i + 1].start)) {
      // The stream reader ended this piece elsewhere than the index said
      // the next begins: read the rest from here, in order.
      Piece rest;
      rest.first = p.end;
      rest.end = count;
      rest.start = p.stop;
      readPiece(name, rules, fast, rest, out);
      if (rest.error) std::rethrow_exception(rest.error);
      if (rest.failure.block >= 0)
        for (size_t k = static_cast<size_t>(rest.failure.block); k < out.size(); ++k)
          out[k].reset();
      return rest.failure;
    }
  }
  return Failure();
}

template <class T>
bool readChecked(std::istream& in, Matrix<T>& m, std::string& why) {
  std::string line;
  do {
    if (!std::getline(in, line)) return why = "is missing", false;
  } while (line.find_first_not_of(" \t\r\v\f") == std::string::npos);
  const char* p = line.c_str();
  char* end = nullptr;
  const long long h = std::strtoll(p, &end, 10);
  long long w = -1;
  if (*end == ',') w = std::strtoll(end + 1, &end, 10);
  while (isBlank(*end)) ++end;
  if (w < 0 || h < 0 || *end != '\0')
    return why = "has the header '" + excerpt(line) + "', not 'rows,columns'", false;
  if ((w == 0 && h != 0) || h > matrix_text::kMaxElements || w > matrix_text::kMaxElements ||
      h * w > matrix_text::kMaxElements || (h == 0 && w > matrix_text::kMaxEmptyWidth))
    return why = "announces " + std::to_string(h) + " x " + std::to_string(w) +
                 " values, which no block may hold",
           false;
  constexpr bool integral = !std::is_same<T, double>::value;
  // Every value takes one character at least: a block announcing more
  // values than the rest of the file holds is read without being stored,
  // so a lying header finds its fault without a huge allocation.
  const bool fits = h * w <= bytesLeft(in);
  if (fits) m.create(static_cast<int>(w), static_cast<int>(h));
  for (long long r = 0; r < h; ++r) {
    if (!std::getline(in, line)) return why = "is cut short", false;
    // Named only when a message needs it: no allocation per row.
    auto where = [r] { return "row " + std::to_string(r + 1); };
    const char* s = line.c_str();
    for (long long c = 0; c < w; ++c) {
      const double v = std::strtod(s, &end);
      const char* after = end;
      while (isBlank(*after)) ++after;
      const bool last = c + 1 == w;
      if (end == s || (*after != ',' && *after != '\0')) {
        std::string field(s, static_cast<size_t>(std::strcspn(s, ",")));
        return why = where() + ": '" + excerpt(field) + "' is not a number", false;
      }
      if (!last && *after != ',')
        return why = where() + " holds " + std::to_string(c + 1) + " values where the header " +
                     "announces " + std::to_string(w),
               false;
      if (last && *after == ',')
        return why = where() + " holds more values than the " + std::to_string(w) +
                     " the header announces",
               false;
      T t;
      if ((integral && v != std::trunc(v)) || !matrix_text::convert(v, t))
        return why = where() + ": '" + std::string(s, static_cast<size_t>(end - s)) +
                     (std::isfinite(v) && v == std::trunc(v) ? "' is out of range"
                                                             : "' is not an integer"),
               false;
      if (fits) m(static_cast<int>(r), static_cast<int>(c)) = t;
      s = after + 1;
    }
  }
  if (!fits) return why = "is cut short", false;  // not reached: a value was missing
  return true;
}

#define QUORVEL_BLOCK_TYPES(C, T)                                                                \
  template Failure readBlocks<C>(const std::string&, Rules, const std::vector<Mark>&, long long, \
                                 int, std::vector<std::unique_ptr<C>>&, long long);              \
  template bool readChecked<T>(std::istream&, Matrix<T>&, std::string&);
QUORVEL_BLOCK_TYPES(Matrix<double>, double)
QUORVEL_BLOCK_TYPES(Matrix<int>, int)
QUORVEL_BLOCK_TYPES(Matrix<unsigned char>, unsigned char)
#undef QUORVEL_BLOCK_TYPES
template Failure readBlocks<Vector<int>>(const std::string&, Rules, const std::vector<Mark>&,
                                         long long, int, std::vector<std::unique_ptr<Vector<int>>>&,
                                         long long);

}  // namespace blocktext
