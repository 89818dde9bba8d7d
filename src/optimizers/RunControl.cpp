/*
 * Holds one replaceable hook that tells whether to stop; without it, the answer is no.
 */
#include "optimizers/RunControl.h"

namespace runcontrol {

namespace {
InterruptHook currentHook = nullptr;
}

void setInterruptHook(InterruptHook hook) {
  currentHook = hook;
}

bool interruptRequested() {
  return currentHook != nullptr && currentHook();
}

}  // namespace runcontrol
