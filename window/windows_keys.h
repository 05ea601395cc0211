// The Windows window procedure's keys handed to key capture.
#pragma once

namespace snarkwobble {

// Window thread, right after glutCreateWindow: the Win32 hooks
// (win32/window_hooks.h) on the chat window, the close request reaching the
// runtime; false when the window cannot be hooked.
bool install_windows_window_hooks();

}  // namespace snarkwobble
