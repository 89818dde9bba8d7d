// Noticing Ctrl-C from inside a host call. Neither host offers a documented
// call for it, so the flags are looked up at run time, which lets the same
// source build for both hosts:
// - GNU Octave: liboctave's `octave_interrupt_state` (quit.h; > 0 while an
//   interrupt is pending), set by Octave's signal handling while the MEX
//   call runs;
// - MATLAB: libut's undocumented `utIsInterruptPending()` (with
//   `utSetInterruptPending(false)` to take the request over).
// mexEvalString of a trivial command is not used: in Octave it lets the
// interpreter throw its interrupt exception through the optimiser's frames.
#pragma once

namespace gateway {

// Installs the run-control interrupt hook for its lifetime (one train
// call) and removes it on every exit path. A pending interrupt is taken
// over from the host (so that the host does not also abort the statement)
// and reported as interrupted() from then on. SIGTERM and SIGHUP stop the
// training the same way (the best weights are kept); when the scope ends
// the host's handlers are back and the signal is sent again (in Octave it
// is left pending), so the host ends as it would have.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  // True when the user asked to stop (Ctrl-C) during the scope; false after
  // a stop by SIGTERM or SIGHUP, which the host handles once the call ends.
  bool interrupted() const;
};

}  // namespace gateway
