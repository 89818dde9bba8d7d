#include "gateway/HostInterrupt.h"

#include <csignal>
#include <cstring>

#include "optimizers/RunControl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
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
  // Octave: non-zero once its signal thread has caught a signal that its
  // interpreter has not handled yet (SIGTERM, SIGHUP, ... and SIGINT).
  volatile std::sig_atomic_t* octaveSignal = nullptr;
  IsPendingFn isPending = nullptr;    // MATLAB
  SetPendingFn setPending = nullptr;  // MATLAB
};

HostFlags flags;
bool interruptSeen = false;
// Octave had a signal pending before the scope began (not ours to judge).
bool signalPendingAtStart = false;
// The stop came from a signal that ends the host, not from Ctrl-C.
bool endedBySignal = false;

#if !defined(_WIN32)
// SIGTERM and SIGHUP (what timeout, schedulers and a closed terminal send)
// are caught during the scope; the handler only notes the signal. This
// serves hosts that deliver signals to handlers; Octave takes them on a
// thread of its own (see interruptHook).
const int kEndSignals[] = {SIGTERM, SIGHUP};
constexpr int kEndSignalCount = 2;
struct sigaction hostActions[kEndSignalCount];
bool installed[kEndSignalCount] = {false, false};
volatile std::sig_atomic_t endSignal = 0;

extern "C" void noteEndSignal(int sig) {
  endSignal = sig;
}

void catchEndSignals() {
  endSignal = 0;
  for (int i = 0; i < kEndSignalCount; ++i) {
    installed[i] = false;
    struct sigaction current;
    if (sigaction(kEndSignals[i], nullptr, &current) != 0) continue;
    // A signal the host ignores (nohup) stays ignored.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_handler = noteEndSignal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    if (sigaction(kEndSignals[i], &ours, &hostActions[i]) == 0) installed[i] = true;
  }
}

// Gives the host its handlers back and, when one of the signals came,
// sends it again (to the process, as it first came), so that the host ends
// as it would have.
void releaseEndSignals() {
  for (int i = 0; i < kEndSignalCount; ++i)
    if (installed[i]) sigaction(kEndSignals[i], &hostActions[i], nullptr);
  const int sig = endSignal;
  endSignal = 0;
  if (sig != 0) kill(getpid(), sig);
}
#else
volatile std::sig_atomic_t endSignal = 0;
void catchEndSignals() {}
void releaseEndSignals() {}
#endif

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
    } else if (flags.octaveSignal && *flags.octaveSignal != 0 && !signalPendingAtStart) {
      // Octave's signal thread takes SIGTERM and SIGHUP itself (our
      // handlers never see them) and leaves them for its interpreter: stop,
      // and leave the signal pending so that Octave ends once we return.
      interruptSeen = endedBySignal = true;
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
  signalPendingAtStart = flags.octaveSignal && *flags.octaveSignal != 0;
  catchEndSignals();
  runcontrol::setInterruptHook(&interruptHook);
}

InterruptScope::~InterruptScope() {
  runcontrol::setInterruptHook(nullptr);
  if (endSignal != 0) interruptSeen = endedBySignal = true;
  releaseEndSignals();
}

bool InterruptScope::interrupted() const {
  // A training stopped by SIGTERM or SIGHUP returns normally: an error
  // would make Octave's error recovery drop the pending signal, and the
  // host is about to end anyway.
  return interruptSeen && !endedBySignal && endSignal == 0;
}

}  // namespace gateway
