// The X window system as the operating-system host's window system.
#pragma once

namespace snarkwobble::window_system {

// Start-up, before other threads: the host (platform/os_host.h) shows its
// message boxes with show_dialog (x11/dialogs.h) and reads the lock keys
// with read_lock_keys_now (x11/lock_keys.h).
void attach_x11_window_system();

}  // namespace snarkwobble::window_system
