// The lock keys and held modifiers as the X server reports them.
#pragma once

#include "runtime/host.h"

namespace snarkwobble::window_system {

// The three lock toggles as the server last announced them (any thread; a
// short lock inside); reads what notifications have arrived, no round trip.
lock_key_states read_lock_keys_now();

// Key states at start-up: which lock keys are on, which modifiers are down.
struct startup_key_state : held_modifiers {
    lock_key_states locks;
};
startup_key_state read_startup_key_state();

}  // namespace snarkwobble::window_system
