#include "x11/window_system.h"

#include "platform/os_host.h"
#include "x11/dialogs.h"
#include "x11/lock_keys.h"

namespace snarkwobble::platform {

void attach_x11_window_system() { attach_window_system({show_dialog, read_lock_keys_now}); }

}  // namespace snarkwobble::platform
