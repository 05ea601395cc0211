// The window thread's sleep and its presentation of part of the window.
#pragma once

namespace snarkwobble::window_system {

// The window thread's event loop sleeps here: until FreeGLUT's connection
// has events, wake_window_thread is called, or `timeout_ms` passes. Lock-key
// notifications that arrive meanwhile are read and the display thread woken.
void wait_for_window_events(int timeout_ms);
// Any thread, any time after start-up: ends the window thread's sleep.
void wake_window_thread();
// Window thread: copies that part of the current back buffer to the window
// (x, y from the bottom left, as GL counts), leaving the back buffer as it
// is. False, with nothing done, where the driver cannot or the server has
// told of another size than window_width x window_height, in an event not yet
// handled. No round trip: the events that have arrived are read, not waited for.
bool present_window_part(int window_width, int window_height, int x, int y, int width, int height);
// Window thread: the driver can copy parts of the back buffer to the window.
// Only a swap makes it follow a new window size.
bool can_present_window_parts();

}  // namespace snarkwobble::window_system
