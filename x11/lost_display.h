// Shared inside the X11 part: every X connection the platform opens is
// handed here once it is open.
#pragma once

#include <X11/Xlib.h>

namespace snarkwobble::window_system {

// Should the process-wide handler ever be replaced (a library may set its
// own), a broken `display` still ends the process the same way: this is the
// connection's own last word, which Xlib calls when the handler returns.
void end_process_when_lost(Display* display);

// The start-up crash guard (end_process_on_lost_display) lifted: the window
// is open, or this process is not the program (a dialog's).
void lift_start_up_crash_guard();

}  // namespace snarkwobble::window_system
