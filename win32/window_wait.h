// The window thread's sleep and its presentation of part of the window.
#pragma once

namespace snarkwobble::window_system {

// The window thread's event loop sleeps here: until its message queue has
// input or a message sent to it, wake_window_thread is called, or
// `timeout_ms` passes. The lock keys are read again on the way out.
void wait_for_window_events(int timeout_ms);
// Any thread, any time after start-up: ends the window thread's sleep.
void wake_window_thread();
// No copies of part of the back buffer here: the window is presented by
// swaps only (false, nothing done).
bool present_window_part(int window_width, int window_height, int x, int y, int width, int height);
bool can_present_window_parts();

}  // namespace snarkwobble::window_system
