/*
 * Registers the X11 dialog and lock-key functions with the platform layer.
 */
#include "x11/window_system.h"

#include "platform/os_host.h"
#include "x11/dialogs.h"
#include "x11/lock_keys.h"

namespace snarkwobble::window_system {

// The braced values are matched by position, so keep their order.
void attach_x11_window_system() { platform::attach_window_system({show_dialog, read_lock_keys_now}); }

}  // namespace snarkwobble::window_system
