// Shared inside the platform layer: the Scroll Lock state as counted from the
// key hook, for the lock-key reader.
#pragma once

#include <atomic>

namespace snarkwobble::platform {

// Flipped by the key hook (window thread) on each physical Scroll Lock press;
// read and, when the server's indicator moves, overwritten by the lock-key
// reader (display thread).
extern std::atomic<bool> scroll_lock_counted;

}  // namespace snarkwobble::platform

#include "runtime/runtime.h"

namespace snarkwobble::platform {

// The three lock toggles now (any thread; a short lock inside).
lock_key_states read_lock_keys_now();

}  // namespace snarkwobble::platform
