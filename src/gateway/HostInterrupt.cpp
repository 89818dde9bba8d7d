#include "gateway/HostInterrupt.h"

#include <csignal>

#include "optimizers/RunControl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace gateway {

namespace {

typedef bool (*IsPendingFn)();
typedef bool (*SetPendingFn)(bool);

struct HostFlags {
  bool searched = false;
  volatile std::sig_atomic_t* octaveState = nullptr;  // Octave: > 0 pending
  IsPendingFn isPending = nullptr;                    // MATLAB
  SetPendingFn setPending = nullptr;                  // MATLAB
};

HostFlags flags;
bool interruptSeen = false;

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
  if (!flags.octaveState) {
    flags.isPending = reinterpret_cast<IsPendingFn>(findSymbol("utIsInterruptPending"));
    flags.setPending = reinterpret_cast<SetPendingFn>(findSymbol("utSetInterruptPending"));
  }
}

// The hook the optimisers call after every evaluation, on the host's thread.
bool interruptHook() {
  if (interruptSeen) return true;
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
  interruptSeen = false;
  runcontrol::setInterruptHook(&interruptHook);
}

InterruptScope::~InterruptScope() {
  runcontrol::setInterruptHook(nullptr);
}

bool InterruptScope::interrupted() const {
  return interruptSeen;
}

}  // namespace gateway
