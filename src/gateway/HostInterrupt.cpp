#include "gateway/HostInterrupt.h"

#include <csignal>
#include <cstring>

#include "optimizers/RunControl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace gateway {

namespace {

typedef bool (*IsPendingFn)();
typedef bool (*SetPendingFn)(bool);

struct HostFlags {
  bool searched = false;
  volatile std::sig_atomic_t* octaveState = nullptr;  // Octave: > 0 pending
  // Octave: non-zero once its signal thread has flagged a signal for the
  // interpreter (SIGTERM, SIGHUP, ... and SIGINT).
  volatile std::sig_atomic_t* octaveSignal = nullptr;
  IsPendingFn isPending = nullptr;    // MATLAB
  SetPendingFn setPending = nullptr;  // MATLAB
};

HostFlags flags;
bool interruptSeen = false;

#if !defined(_WIN32)
// SIGTERM and SIGHUP (what timeout, schedulers and a closed terminal send)
// are caught during the scope; the handler only notes the signal.
//
// Octave blocks these signals in its interpreter thread and takes them on
// a signal thread of its own, which only flags them for the interpreter to
// handle once the call returns. The scope therefore unblocks them in the
// calling thread: Linux delivers a signal sent to the process to its main
// thread when that thread accepts it, which is where octave-cli runs the
// call. Other signals (SIGCHLD, SIGPIPE, ...) stay with the host.
const int kEndSignals[] = {SIGTERM, SIGHUP};
constexpr int kEndSignalCount = 2;
struct sigaction hostActions[kEndSignalCount];
bool installed[kEndSignalCount] = {false, false};
sigset_t hostMask;
bool maskChanged = false;
volatile std::sig_atomic_t endSignal = 0;

extern "C" void noteEndSignal(int sig) {
  endSignal = sig;
}

void catchEndSignals() {
  endSignal = 0;
  sigset_t ours;
  sigemptyset(&ours);
  for (int i = 0; i < kEndSignalCount; ++i) {
    installed[i] = false;
    struct sigaction current;
    if (sigaction(kEndSignals[i], nullptr, &current) != 0) continue;
    // A signal the host ignores (nohup) stays ignored.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    struct sigaction mine;
    std::memset(&mine, 0, sizeof mine);
    mine.sa_handler = noteEndSignal;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_RESTART;
    if (sigaction(kEndSignals[i], &mine, &hostActions[i]) != 0) continue;
    installed[i] = true;
    sigaddset(&ours, kEndSignals[i]);
  }
  maskChanged = pthread_sigmask(SIG_UNBLOCK, &ours, &hostMask) == 0;
}

// Gives the host its mask and handlers back and, when one of the signals
// came, sends it again to the process, so that the host ends as it would
// have. Octave's signal thread flags it for the interpreter; the call waits
// (a little) for that, so that the statement after it cannot run first.
void releaseEndSignals() {
  if (maskChanged) pthread_sigmask(SIG_SETMASK, &hostMask, nullptr);
  maskChanged = false;
  for (int i = 0; i < kEndSignalCount; ++i)
    if (installed[i]) sigaction(kEndSignals[i], &hostActions[i], nullptr);
  const int sig = endSignal;
  endSignal = 0;
  if (sig == 0) return;
  kill(getpid(), sig);
  for (int i = 0; i < 200 && flags.octaveSignal && *flags.octaveSignal == 0; ++i) usleep(10000);
}
#else
volatile std::sig_atomic_t endSignal = 0;
void catchEndSignals() {}
void releaseEndSignals() {}
#endif

// The stop came from SIGTERM or SIGHUP, not from Ctrl-C.
bool endedBySignal = false;

void* findSymbol(const char* name) {
#if defined(_WIN32)
  // MATLAB's libut, and liboctave under the names of recent Octave
  // releases (not tried on Windows so far).
  const char* const modules[] = {"libut.dll",
                                 "liboctave-7.dll",
                                 "liboctave-8.dll",
                                 "liboctave-9.dll",
                                 "liboctave-10.dll",
                                 "liboctave-11.dll",
                                 nullptr};
  for (int i = 0; modules[i]; ++i) {
    HMODULE h = GetModuleHandleA(modules[i]);
    if (h) {
      FARPROC p = GetProcAddress(h, name);
      if (p) return reinterpret_cast<void*>(p);
    }
  }
  return nullptr;
#else
  void* p = dlsym(RTLD_DEFAULT, name);
  if (p) return p;
  // MATLAB's libut may be loaded without its symbols in the global scope.
  const char* const libs[] = {"libut.so", "libut.dylib", nullptr};
  for (int i = 0; libs[i]; ++i) {
    void* h = dlopen(libs[i], RTLD_LAZY | RTLD_NOLOAD);
    if (!h) continue;
    p = dlsym(h, name);
    dlclose(h);
    if (p) return p;
  }
  return nullptr;
#endif
}

void searchFlags() {
  if (flags.searched) return;
  flags.searched = true;
  flags.octaveState =
      static_cast<volatile std::sig_atomic_t*>(findSymbol("octave_interrupt_state"));
  flags.octaveSignal = static_cast<volatile std::sig_atomic_t*>(findSymbol("octave_signal_caught"));
  if (!flags.octaveState) {
    flags.isPending = reinterpret_cast<IsPendingFn>(findSymbol("utIsInterruptPending"));
    flags.setPending = reinterpret_cast<SetPendingFn>(findSymbol("utSetInterruptPending"));
  }
}

// The hook the optimisers call after every evaluation, on the host's thread.
bool interruptHook() {
  if (interruptSeen) return true;
  if (endSignal != 0) interruptSeen = endedBySignal = true;  // stopped like Ctrl-C
  if (flags.octaveState) {
    if (*flags.octaveState > 0) {
      *flags.octaveState = 0;  // taken over: our error ends the statement
      interruptSeen = true;
    }
  } else if (flags.isPending && flags.isPending()) {
    if (flags.setPending) flags.setPending(false);
    interruptSeen = true;
  }
  return interruptSeen;
}

}  // namespace

InterruptScope::InterruptScope() {
  searchFlags();
  interruptSeen = endedBySignal = false;
  catchEndSignals();
  runcontrol::setInterruptHook(&interruptHook);
}

InterruptScope::~InterruptScope() {
  runcontrol::setInterruptHook(nullptr);
  releaseEndSignals();
}

bool InterruptScope::interrupted() const {
  // A training stopped by SIGTERM or SIGHUP returns normally: an error
  // would make Octave's error recovery drop the pending signal, and the
  // host is about to end anyway.
  return interruptSeen && !endedBySignal && endSignal == 0;
}

}  // namespace gateway
