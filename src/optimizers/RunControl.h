// Hooks the host sets for the duration of one call, read by the optimisers
// on the calling thread only.
#pragma once

namespace runcontrol {

// Returns true when the user asked to stop the running computation (Ctrl-C).
using InterruptHook = bool (*)();

// Installs the hook (null removes it).
void setInterruptHook(InterruptHook hook);
// True when a hook is installed and reports an interrupt.
bool interruptRequested();

}  // namespace runcontrol
