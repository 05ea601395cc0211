// Shared inside the X11 part: the Scroll Lock state as counted from the
// key hook, for the lock-key reader, and the lock-key connection the window
// thread's wait watches.
#pragma once

#include <atomic>

namespace snarkwobble::window_system {

// Flipped by the key hook (window thread) on each physical Scroll Lock press;
// read and, when the server's indicator moves, overwritten by the lock-key
// reader (display thread).
extern std::atomic<bool> scroll_lock_counted;

// The lock-key connection's descriptor, -1 while it is not open; readable
// when the server has announced a change.
int lock_key_connection_descriptor();
// Reads the announcements that arrived; true when a lock state changed.
bool take_lock_key_events();

}  // namespace snarkwobble::window_system
