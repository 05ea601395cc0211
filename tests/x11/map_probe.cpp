// The platform's XMapWindow in a program with libX11 linked in statically, so
// that no XMapWindow follows it: it dresses a window and maps it, then prints
// whether the window is mapped ("mapped" or "not mapped") and waits to be
// looked at.
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>

#include "x11/identity.h"

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 3;
    snarkwobble::window_system::dress_next_window("map probe");
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    std::printf("%s\n", attributes.map_state == IsViewable ? "mapped" : "not mapped");
    std::fflush(stdout);
    for (;;) pause();  // until the test has looked at it
}
