#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cli {
namespace {

// ---- names removed by the signal handler --------------------------------

// A fixed table, so that the handler only reads memory and calls unlink and
// rmdir (both async-signal-safe). kind: 0 free, 1 file, 2 folder.
constexpr int kMaxPending = 16;
constexpr std::size_t kMaxName = 4096;
char pendingNames[kMaxPending][kMaxName];
volatile std::sig_atomic_t pendingKind[kMaxPending];

int listPending(const std::string& name, int kind) {
  if (name.size() >= kMaxName) return -1;
  for (int i = 0; i < kMaxPending; ++i) {
    if (pendingKind[i] != 0) continue;
    std::memcpy(pendingNames[i], name.c_str(), name.size() + 1);
    // The name is complete before the handler can see the slot in use.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pendingKind[i] = kind;
    return i;
  }
  return -1;
}

void unlistPending(int& slot) {
  if (slot >= 0) pendingKind[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot = -1;
}

void removeListed() {
  for (int i = 0; i < kMaxPending; ++i)
    if (pendingKind[i] == 1) unlink(pendingNames[i]);
  for (int i = 0; i < kMaxPending; ++i)
    if (pendingKind[i] == 2) rmdir(pendingNames[i]);
}

extern "C" void removePendingAndDie(int sig) {
  removeListed();
  // The signal is blocked while the handler runs: it is delivered again,
  // with the default action, when the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

// ---- names ----------------------------------------------------------------

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The final target of a chain of symbolic links (the name itself when it is
// not a link). Relative link contents are relative to the link's folder.
std::string followLinks(const std::string& name) {
  std::string path = name;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buffer[kMaxName];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return path;
    std::string link(buffer, static_cast<std::size_t>(n));
    if (link[0] != '/') link = folderOf(path) + "/" + link;
    path = link;
  }
  errno = ELOOP;
  return std::string();
}

// The same file gives the same text: the folder's real path and the name.
std::string canonicalName(const std::string& path) {
  char* folder = realpath(folderOf(path).c_str(), nullptr);
  if (!folder) return path;
  const std::size_t slash = path.rfind('/');
  std::string name =
      std::string(folder) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
  std::free(folder);
  return name;
}

std::string reason(int error) {
  return std::strerror(error);
}

}  // namespace

void removeTemporaryFiles() {
  removeListed();
  for (int i = 0; i < kMaxPending; ++i) pendingKind[i] = 0;
}

void installSignalCleanup() {
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                         SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGABRT};
  for (int sig : signals) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) != 0) continue;
    // A signal the parent chose to ignore (nohup) stays ignored.
    if (now.sa_handler != SIG_DFL || (now.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// ---- OutputFile -------------------------------------------------------------

OutputFile::OutputFile(const std::string& target, const char* what) : given(target), kind(what) {
  path = followLinks(target);
  if (path.empty())
    throw std::runtime_error("cannot write the " + kind + " '" + given + "': " + reason(errno));
  canonical = canonicalName(path);
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    throw std::runtime_error("the " + kind + " '" + given + "' is a folder");
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a FIFO: written in place, opened when the content comes.
    through = true;
    if (access(path.c_str(), W_OK) != 0)
      throw std::runtime_error("cannot write the " + kind + " '" + given + "': " + reason(errno));
    return;
  }
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".tmp-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the final NUL
  fd = mkstemp(name.data());
  if (fd < 0 && errno == ENAMETOOLONG) {
    const std::string shortName = folderOf(path) + "/.quorvel-cli.tmp-XXXXXX";
    name.assign(shortName.c_str(), shortName.c_str() + shortName.size() + 1);
    fd = mkstemp(name.data());
  }
  if (fd < 0) {
    const std::string where =
        path == given ? "'" + given + "'" : "'" + path + "' (the target of '" + given + "')";
    throw std::runtime_error("cannot create a file next to " + where + ": " + reason(errno));
  }
  temporary = name.data();
  slot = listPending(temporary, 1);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (exists) {
    // The replacement keeps the old file's permissions and, where allowed,
    // its owner.
    fchmod(fd, st.st_mode & 07777);
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not allowed: the file belongs to whoever writes it, as on creation.
      }
    }
  } else {
    // mkstemp makes the file private; give it the mode a plain creation would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
}

OutputFile::~OutputFile() {
  if (fd >= 0) close(fd);
  if (!temporary.empty()) {
    unlistPending(slot);
    unlink(temporary.c_str());
  }
}

void OutputFile::fail(const std::string& what, int error) {
  broken = true;
  if (fd >= 0) close(fd);
  fd = -1;
  if (!temporary.empty()) {
    unlistPending(slot);
    unlink(temporary.c_str());
    temporary.clear();
  }
  throw std::runtime_error(what + ": " + reason(error));
}

void OutputFile::openThrough() {
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("cannot open the " + kind + " '" + given + "'", errno);
}

void OutputFile::write(const char* data, std::size_t n) {
  if (finished) throw std::logic_error("OutputFile::write after finish");
  if (through && fd < 0 && !broken) openThrough();
  if (fd < 0) throw std::runtime_error("cannot write the " + kind + " '" + given + "'");
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("cannot write the " + kind + " '" + given + "'", w < 0 ? errno : ENOSPC);
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void OutputFile::finish() {
  if (finished) return;
  if (through && fd < 0 && !broken)
    openThrough();  // an empty content still reaches a FIFO's reader
  if (fd < 0) throw std::runtime_error("cannot write the " + kind + " '" + given + "'");
  // Delayed allocation and network file systems report a full disk here.
  if (!through && fsync(fd) != 0) fail("cannot write the " + kind + " '" + given + "'", errno);
  const int closed = close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) fail("cannot write the " + kind + " '" + given + "'", errno);
  finished = true;
}

void OutputFile::publish() {
  finish();
  if (temporary.empty()) return;
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    fail("cannot rename '" + temporary + "' to '" + path + "'", errno);
  unlistPending(slot);
  temporary.clear();
}

void finishAndPublish(const std::vector<OutputFile*>& files) {
  for (OutputFile* f : files) f->finish();
  for (OutputFile* f : files) f->publish();
}

// ---- OutputRelay -------------------------------------------------------------

OutputRelay::OutputRelay(OutputFile& destination) : out(destination) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-cli-XXXXXX";
  std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
  if (!mkdtemp(name.data()))
    throw std::runtime_error("cannot create a private folder in '" + folderOf(pattern) +
                             "': " + reason(errno));
  folder = name.data();
  folderSlot = listPending(folder, 2);
  fifo = folder + "/output";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    const int error = errno;
    rmdir(folder.c_str());
    unlistPending(folderSlot);
    throw std::runtime_error("cannot create a FIFO in '" + folder + "': " + reason(error));
  }
  fifoSlot = listPending(fifo, 1);
  // Our own write end keeps the reader from seeing the end of the data
  // before the writer has even opened the FIFO.
  readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (readEnd >= 0) writeEnd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (readEnd < 0 || writeEnd < 0) {
    const int error = errno;
    release();
    throw std::runtime_error("cannot open the FIFO '" + fifo + "': " + reason(error));
  }
  fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
  worker = std::thread([this] { copy(); });
}

void OutputRelay::copy() {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(readEnd, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (problem.empty()) problem = "cannot read the FIFO '" + fifo + "': " + reason(errno);
      return;
    }
    bytes += static_cast<std::size_t>(n);
    // After a failed write the rest is still read, so that the writer
    // never blocks on a full FIFO.
    if (!problem.empty()) continue;
    try {
      out.write(buffer, static_cast<std::size_t>(n));
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
}

std::size_t OutputRelay::end() {
  if (!ended) {
    if (writeEnd >= 0) close(writeEnd);
    writeEnd = -1;
    if (worker.joinable()) worker.join();
    ended = true;
  }
  if (!problem.empty()) throw std::runtime_error(problem);
  return bytes;
}

OutputRelay::~OutputRelay() {
  release();
}

void OutputRelay::release() {
  if (writeEnd >= 0) close(writeEnd);
  writeEnd = -1;
  if (worker.joinable()) worker.join();
  if (readEnd >= 0) close(readEnd);
  readEnd = -1;
  if (!fifo.empty()) unlink(fifo.c_str());
  unlistPending(fifoSlot);
  if (!folder.empty()) rmdir(folder.c_str());
  unlistPending(folderSlot);
  fifo.clear();
  folder.clear();
}

}  // namespace cli
