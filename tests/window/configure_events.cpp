/*
 * Collects the sizes a window is given from its ConfigureNotify events; watching has to start
 * before the first resize of interest, as earlier ones send this connection nothing.
 */
#include "tests/window/configure_events.h"

#include <X11/Xlib.h>

namespace snarkwobble::testing {

void watch_configure_events(x_display* display, x_window window) {
    XSelectInput(display, window, StructureNotifyMask);
    XSync(display, False);
}

std::vector<std::pair<int, int>> take_configured_sizes(x_display* display, x_window window) {
    std::vector<std::pair<int, int>> sizes;
    // Once the server has answered, events from earlier requests are in the queue.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ConfigureNotify && event.xconfigure.window == window)
            sizes.emplace_back(event.xconfigure.width, event.xconfigure.height);
    }
    return sizes;
}

}  // namespace snarkwobble::testing
