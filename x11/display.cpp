// Whether an X display can be had at all, the one it opens on, the desktop's
// text resolution, and Mesa's software rasteriser on it.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstdlib>

#include "x11/display.h"

namespace snarkwobble::window_system {

void prefer_few_software_rendering_threads() { setenv("LP_NUM_THREADS", "0", 0); }

bool display_available(std::string& name) {
    const char* variable = std::getenv("DISPLAY");
    name = variable != nullptr ? variable : "";
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

std::optional<std::string> read_xft_dpi(const char* display_name) {
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) return std::nullopt;
    std::optional<std::string> value;
    // The resources the desktop loaded with xrdb, as the server holds them
    // on the root window; nullptr when none were loaded.
    if (const char* resources = XResourceManagerString(display); resources != nullptr) {
        XrmInitialize();
        if (XrmDatabase database = XrmGetStringDatabase(resources); database != nullptr) {
            char* type = nullptr;
            XrmValue found{};
            if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &found) && found.addr != nullptr)
                value = std::string(found.addr);
            XrmDestroyDatabase(database);
        }
    }
    XCloseDisplay(display);
    return value;
}

void use_display(const std::string& name) { setenv("DISPLAY", name.c_str(), 1); }

std::string no_display_message(const std::string& name, bool terminal_here) {
    const std::string which =
        name.empty() ? "no X display (DISPLAY is not set)" : "cannot open the X display \"" + name + "\"";
    return "snarkwobble simulator: " + which +
           "; run it in a desktop session, or under Xvfb (for example: xvfb-run snarkwobble)" +
           (terminal_here ? ", or in this terminal with: snarkwobble --terminal" : "");
}

}  // namespace snarkwobble::window_system
