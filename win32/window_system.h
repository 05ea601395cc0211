// The Win32 window system as the operating-system host's window system.
#pragma once

namespace snarkwobble::window_system {

// Start-up, before other threads: the host (platform/os_host.h) shows its
// message boxes with MessageBoxA from the calling thread, owned by the chat
// window (a box asked for before the window is hooked waits up to 2 s for
// it), and reads the lock keys with read_lock_keys_now (win32/lock_keys.h).
void attach_win32_window_system();

}  // namespace snarkwobble::window_system
