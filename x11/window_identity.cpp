// The chat window as desktops see it. Taskbars and docks match a window to
// its desktop entry by WM_CLASS and show _NET_WM_ICON; a window manager can
// offer to end a hung program through _NET_WM_PID and WM_CLIENT_MACHINE.
//
// All of it must be on the window before it is first mapped, because a
// window manager reads it when it takes the window on. FreeGLUT maps its
// window inside glutCreateWindow and waits there until it is visible, so
// there is no moment between creation and map for a caller. This file
// therefore provides XMapWindow itself: a program linked with it resolves
// FreeGLUT's call here first; when a window is waiting to be dressed it gets
// its properties, then the call goes on to Xlib's own XMapWindow.
#include <dlfcn.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "x11/window_properties.h"

namespace snarkwobble::platform {

namespace {

struct program_window_state {
    std::mutex lock;  // short: copies in and out
    program_window_record record;
};
program_window_state& state() {
    static program_window_state instance;
    return instance;
}

// Set by dress_next_window, taken by the next XMapWindow (window thread).
std::atomic<bool> dress_pending{false};
std::string pending_caption;  // window thread only
// The dressed window and its connection, for name_window (window thread only).
Display* dressed_display = nullptr;
Window dressed_window = 0;

void put_string(Display* display, Window window, const char* name, const char* type, std::string_view value) {
    XChangeProperty(display, window, XInternAtom(display, name, False), XInternAtom(display, type, False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
}

void dress(Display* display, Window window) {
    const program_window_record record = program_window();
    put_identity(display, window, record.identity);
    put_utf8_name(display, window, pending_caption);
    dressed_display = display;
    dressed_window = window;
    std::scoped_lock hold(state().lock);
    state().record.window = window;
    state().record.display_name = DisplayString(display);
}

}  // namespace

void put_identity(Display* display, Window window, const program_identity& identity) {
    // XSetClassHint takes non-const strings; it only reads them.
    std::string instance = identity.instance_name, class_name = identity.class_name;
    XClassHint class_hint{instance.data(), class_name.data()};
    XSetClassHint(display, window, &class_hint);

    if (!identity.icons.empty()) {
        // Format-32 properties travel as longs in Xlib, whatever their width.
        std::vector<long> cardinals;
        for (const window_icon& icon : identity.icons) {
            cardinals.push_back(icon.size);
            cardinals.push_back(icon.size);
            for (const std::uint32_t pixel : icon.argb) cardinals.push_back(static_cast<long>(pixel));
        }
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(cardinals.data()), static_cast<int>(cardinals.size()));
    }

    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host_name[HOST_NAME_MAX + 1] = {};
    if (gethostname(host_name, sizeof host_name - 1) == 0)
        put_string(display, window, "WM_CLIENT_MACHINE", "STRING", host_name);
}

void put_names(Display* display, Window window, std::string_view caption) {
    put_string(display, window, "WM_NAME", "STRING", caption);
    put_utf8_name(display, window, caption);
}

void put_utf8_name(Display* display, Window window, std::string_view caption) {
    put_string(display, window, "_NET_WM_NAME", "UTF8_STRING", latin1_to_utf8(caption));
}

program_window_record program_window() {
    std::scoped_lock hold(state().lock);
    return state().record;
}

void announce_program_window(program_identity identity) {
    std::scoped_lock hold(state().lock);
    state().record.identity = std::move(identity);
    state().record.announced = true;
}

void dress_next_window(std::string_view caption) {
    pending_caption = caption;
    dress_pending = true;
}

void name_window(std::string_view caption) {
    if (dressed_display == nullptr) return;
    put_utf8_name(dressed_display, dressed_window, caption);
    XFlush(dressed_display);
}

}  // namespace snarkwobble::platform

// Xlib's own XMapWindow, after the pending window is dressed. Only the first
// map after dress_next_window is touched; every other call passes straight on.
// Where no XMapWindow follows this one (libX11 linked in statically, say),
// Xlib's XMapRaised maps the window all the same: a window just created is
// above its siblings already.
extern "C" int XMapWindow(Display* display, Window window) {
    using map_function = int (*)(Display*, Window);
    static const auto xlib_map = reinterpret_cast<map_function>(dlsym(RTLD_NEXT, "XMapWindow"));
    if (snarkwobble::platform::dress_pending.exchange(false)) snarkwobble::platform::dress(display, window);
    if (xlib_map == nullptr) return XMapRaised(display, window);
    return xlib_map(display, window);
}
