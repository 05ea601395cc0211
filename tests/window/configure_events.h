// The sizes a window is given, as its ConfigureNotify events report them.
// Kept apart so that Xlib's macros stay out of the GoogleTest sources.
#pragma once

#include <utility>
#include <vector>

#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {

// Asks for the window's structure events on the harness's connection.
void watch_configure_events(x_display* display, x_window window);
// Every size reported since the last call, oldest first.
std::vector<std::pair<int, int>> take_configured_sizes(x_display* display, x_window window);

}  // namespace snarkwobble::testing
