// Inside the Win32 part: what the window procedure notes for the rest of it.
#pragma once

#include <atomic>

namespace snarkwobble::window_system {

// Set by the window procedure when the window is maximised or given back
// from it; taken by the window thread's full-screen follower.
extern std::atomic<bool> window_state_changed;
// Set by the window procedure when the display's size or arrangement changed
// (WM_DISPLAYCHANGE); taken by the full-screen follower.
extern std::atomic<bool> display_changed;

}  // namespace snarkwobble::window_system
