#include "data/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A stream buffer on a file descriptor that keeps the first failing call's
// errno, so that a full disk is reported as such.
class SafeFile::Buffer : public std::streambuf {
 public:
  // `passFlushes`: a flush of the stream reaches the file at once (a device
  // or FIFO written through); a temporary file is only read once complete.
  Buffer(int fd, bool passFlushes) : fd_(fd), passFlushes_(passFlushes), data_(kSize) {
    setp(data_.data(), data_.data() + kSize);
  }
  ~Buffer() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int error() const { return error_; }
  // Writes what is buffered; false (error() set) on failure.
  bool drain() {
    const char* p = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    while (left > 0 && error_ == 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    setp(data_.data(), data_.data() + kSize);
    return error_ == 0;
  }
  // Drains, flushes to disk (where the file supports it) and closes.
  bool close(bool toDisk) {
    bool ok = drain();
    if (ok && toDisk && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
      error_ = errno;
      ok = false;
    }
    if (::close(fd_) != 0 && ok) {
      error_ = errno;
      ok = false;
    }
    fd_ = -1;
    return ok;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return !passFlushes_ || drain() ? 0 : -1; }

 private:
  static constexpr size_t kSize = 1 << 16;
  int fd_;
  bool passFlushes_;
  int error_ = 0;
  std::vector<char> data_;
};

namespace {

// Follows symbolic links from `name` to the file they end at (which may
// not exist yet). Relative link contents are taken from the link's folder.
std::string followLinks(const std::string& name) {
  std::string path = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), link.data(), PATH_MAX);
    if (n < 0) return path;
    std::string to(link.data(), static_cast<size_t>(n));
    if (to.empty() || to[0] != '/') {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) to = path.substr(0, slash + 1) + to;
    }
    path = to;
  }
  return path;
}

// Copies the whole content of the file `from` to the descriptor `to`; the
// errno of a failure, 0 on success.
int copyInto(const std::string& from, int to) {
  const int in = ::open(from.c_str(), O_RDONLY);
  if (in < 0) return errno;
  std::vector<char> buf(1 << 16);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = w < 0 ? errno : EIO;
        break;
      }
      done += w;
    }
    if (error) break;
  }
  ::close(in);
  return error;
}

bool isSpecialPath(const std::string& p) {
  return p.compare(0, 5, "/dev/") == 0 || p.compare(0, 6, "/proc/") == 0;
}

SafeFileBatch* currentBatch = nullptr;

}  // namespace

SafeFile::SafeFile(const char* kind) : kind_(kind) {}

SafeFile::~SafeFile() {
  discard();
}

void SafeFile::discard() {
  stream_.reset();
  buffer_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

void SafeFile::failWith(const std::string& what, int error) {
  if (!problem_.empty()) return;
  problem_ = "Cannot " + what + " the " + kind_ + " '" + target_ + "'";
  if (error) problem_ += std::string(": ") + std::strerror(error);
}

bool SafeFile::open(const std::string& target, bool append) {
  discard();
  target_ = target;
  final_ = followLinks(target);
  problem_.clear();
  finished_ = false;
  if (target.empty()) {
    failWith("create", ENOENT);
    return false;
  }
  struct stat st;
  const bool exists = ::stat(final_.c_str(), &st) == 0;
  // Names in /dev and /proc (/dev/stdout, /proc/self/fd/1) stand for
  // descriptors and devices whatever they resolve to: written through.
  const bool special = isSpecialPath(target) || isSpecialPath(final_);
  int fd = -1;
  if ((exists && !S_ISREG(st.st_mode)) || special) {
    // A device or FIFO is written through; a folder is refused by open.
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) {
      failWith("open", errno);
      return false;
    }
  } else {
    std::vector<char> name(final_.begin(), final_.end());
    const char suffix[] = ".tmp-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the final NUL
    fd = ::mkstemp(name.data());
    if (fd < 0) {
      failWith("create", errno);
      return false;
    }
    temporary_ = name.data();
    // The mode of the file it replaces, else that of a plain creation.
    mode_t mode = 0;
    if (exists) {
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    if (append && exists) {
      const int error = copyInto(final_, fd);
      if (error) {
        ::close(fd);
        failWith("copy", error);
        discard();
        return false;
      }
    }
  }
  buffer_.reset(new Buffer(fd, temporary_.empty()));
  stream_.reset(new std::ostream(buffer_.get()));
  return true;
}

std::ostream& SafeFile::stream() {
  return *stream_;
}

bool SafeFile::finish() {
  if (finished_) return problem_.empty();
  finished_ = true;
  if (!buffer_) {
    if (problem_.empty()) failWith("write", 0);
    return false;
  }
  stream_->flush();
  const bool streamOk = !stream_->fail();
  const bool closed = buffer_->close(!temporary_.empty());
  if (!closed || !streamOk || buffer_->error() != 0) {
    failWith("write", buffer_->error());
    discard();
    return false;
  }
  return true;
}

bool SafeFile::publish() {
  if (!finish()) return false;
  if (temporary_.empty()) return true;
  if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
    failWith("replace", errno);
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

SafeFileBatch::SafeFileBatch() : outer_(currentBatch) {
  currentBatch = this;
}

SafeFileBatch::~SafeFileBatch() {
  currentBatch = outer_;
}

std::string SafeFileBatch::commit() {
  if (problem_.empty())
    for (auto& f : files_)
      if (!f->publish() && problem_.empty()) problem_ = f->problem();
  files_.clear();  // unpublished temporary files go with them
  return problem_;
}

std::string SafeFileBatch::complete(std::unique_ptr<SafeFile> file) {
  if (!file) return std::string();
  if (!currentBatch) {
    file->commit();
    return file->problem();
  }
  SafeFileBatch& b = *currentBatch;
  if (!file->finish()) {
    if (b.problem_.empty()) b.problem_ = file->problem();
    return file->problem();
  }
  b.files_.push_back(std::move(file));
  return std::string();
}

bool sameOutputFile(const std::string& a, const std::string& b) {
  const std::string fa = followLinks(a), fb = followLinks(b);
  struct stat sa, sb;
  if (::stat(fa.c_str(), &sa) == 0 && ::stat(fb.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  // Not both there yet: compare the resolved names of their folders.
  auto resolved = [](const std::string& p) {
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    char* real = ::realpath(dir.empty() ? "/" : dir.c_str(), nullptr);
    std::string out = real ? std::string(real) + "/" + base : p;
    std::free(real);
    return out;
  };
  return resolved(fa) == resolved(fb);
}
