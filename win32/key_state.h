// Inside the Win32 part: the window thread's reading of the lock keys.
#pragma once

namespace snarkwobble::window_system {

// Window thread: reads the toggles with GetKeyState into what
// read_lock_keys_now gives; true when one changed since the last reading.
bool refresh_lock_keys();

}  // namespace snarkwobble::window_system
