// The lock keys and held modifiers as Windows reports them (GetKeyState).
#pragma once

#include "runtime/host.h"

namespace snarkwobble::window_system {

// The three lock toggles as the window thread last read them with its key
// messages (any thread): GetKeyState answers for the calling thread's
// input, and only the window thread's follows the keyboard.
lock_key_states read_lock_keys_now();

// Key states at start-up: which lock keys are on, which modifiers are down.
struct startup_key_state : held_modifiers {
    lock_key_states locks;
};
startup_key_state read_startup_key_state();

}  // namespace snarkwobble::window_system
