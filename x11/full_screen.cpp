// Full screen and the room the screen has, as the desktop decides them.
//
// A window manager that offers EWMH full screen is asked to add or remove
// _NET_WM_STATE_FULLSCREEN explicitly (never toggled: the manager may have
// set it itself, and a toggle would then run the cycle backwards). Without
// one (a kiosk or xinit session) nobody else places the window: it is moved
// and sized to the monitor it is on, and given its place back on leaving.
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "x11/full_screen.h"
#include "x11/window_properties.h"

namespace snarkwobble::window_system {

std::atomic<bool> window_state_changed{false};
std::atomic<bool> screen_changed{false};

namespace {

struct rectangle {
    int x = 0, y = 0, width = 0, height = 0;
};

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The 32-bit values of a property, nullopt when it is absent or of another format.
std::optional<std::vector<long>> values(Display* display, Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<long>> result;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        actual == type && format == 32 && data != nullptr) {
        const auto* items = reinterpret_cast<const long*>(data);
        result = std::vector<long>(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return result;
}

int overlap(const rectangle& a, const rectangle& b) {
    const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

rectangle root_rectangle(Display* display, Window root) {
    Window ignored = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(display, root, &ignored, &x, &y, &width, &height, &border, &depth) == 0)
        return {0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
    return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

// The monitors as RandR lists them (the primary first), else the screen.
std::vector<rectangle> monitors(Display* display, Window root) {
    std::vector<rectangle> found;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        if (XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count); list != nullptr) {
            for (int i = 0; i < count; ++i) {
                const rectangle r{list[i].x, list[i].y, list[i].width, list[i].height};
                if (r.width <= 0 || r.height <= 0) continue;
                if (list[i].primary)
                    found.insert(found.begin(), r);
                else
                    found.push_back(r);
            }
            XRRFreeMonitors(list);
        }
    }
    if (found.empty()) found.push_back(root_rectangle(display, root));
    return found;
}

// The monitor that holds most of `window`; of two that hold as much, the
// smaller (a monitor drawn inside another); none: the first.
rectangle monitor_of(const std::vector<rectangle>& list, const rectangle& window) {
    rectangle best = list.front();
    int best_overlap = 0;
    for (const rectangle& m : list) {
        const int o = overlap(m, window);
        if (o > best_overlap || (o == best_overlap && o > 0 && m.width * m.height < best.width * best.height)) {
            best = m;
            best_overlap = o;
        }
    }
    return best;
}

// The window's outer rectangle in root coordinates (no manager frames it here).
std::optional<rectangle> place_of(Display* display, Window window) {
    Window root = 0, child = 0;
    int x = 0, y = 0, root_x = 0, root_y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0) return std::nullopt;
    if (XTranslateCoordinates(display, window, root, 0, 0, &root_x, &root_y, &child) == 0) return std::nullopt;
    const int b = static_cast<int>(border);
    return rectangle{root_x - b, root_y - b, static_cast<int>(width), static_cast<int>(height)};
}

// Window thread only: where the window was before it filled its monitor.
struct monitor_fill {
    bool active = false;
    rectangle saved;
};
monitor_fill fill;

void fill_monitor(Display* display, Window window, const rectangle& monitor) {
    XMoveResizeWindow(display, window, monitor.x, monitor.y, static_cast<unsigned>(monitor.width),
                      static_cast<unsigned>(monitor.height));
    XRaiseWindow(display, window);
    XFlush(display);
}

Window chat_window() { return static_cast<Window>(glXGetCurrentDrawable()); }

// EWMH's request to the manager: 1 adds the state, 0 removes it; source 1,
// an ordinary application.
void send_window_state(Display* display, Window window, bool add, Atom state) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(display, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = add ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(state);
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

// Whether `window` is a child of the root, asked without a request that
// could fail on a window that is gone (an X error would end the process).
bool child_of_root(Display* display, Window root, Window window) {
    Window ignored_root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &ignored_root, &parent, &children, &count) == 0) return false;
    const bool found = children != nullptr && std::find(children, children + count, window) != children + count;
    if (children != nullptr) XFree(children);
    return found;
}

bool manager_offers_full_screen(Display* display) {
    const Window root = DefaultRootWindow(display);
    // A manager that has gone leaves its properties behind: its check
    // window must exist and name itself.
    const auto check = values(display, root, atom(display, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (!check || check->empty() || !child_of_root(display, root, static_cast<Window>(check->front()))) return false;
    const auto self =
        values(display, static_cast<Window>(check->front()), atom(display, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (!self || self->empty() || self->front() != check->front()) return false;
    const auto supported = values(display, root, atom(display, "_NET_SUPPORTED"), XA_ATOM);
    const long full_screen = static_cast<long>(atom(display, "_NET_WM_STATE_FULLSCREEN"));
    return supported && std::find(supported->begin(), supported->end(), full_screen) != supported->end();
}

std::optional<screen_room> room_on(Display* display) {
    const Window root = DefaultRootWindow(display);
    rectangle area = monitors(display, root).front();
    // The part of the primary monitor the desktop leaves to windows.
    const auto desktop = values(display, root, atom(display, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    const auto work = values(display, root, atom(display, "_NET_WORKAREA"), XA_CARDINAL);
    const std::size_t index = desktop && !desktop->empty() ? static_cast<std::size_t>(desktop->front()) : 0;
    if (work && work->size() >= 4 * (index + 1)) {
        const long* r = work->data() + 4 * index;
        const rectangle w{static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
                          static_cast<int>(r[3])};
        const int x0 = std::max(area.x, w.x), y0 = std::max(area.y, w.y);
        const int x1 = std::min(area.x + area.width, w.x + w.width),
                  y1 = std::min(area.y + area.height, w.y + w.height);
        if (x1 > x0 && y1 > y0) area = {x0, y0, x1 - x0, y1 - y0};
    }
    return screen_room{area.width, area.height};
}

}  // namespace

std::optional<screen_room> read_screen_room(const char* display_name) {
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) return std::nullopt;
    const std::optional<screen_room> room = room_on(display);
    XCloseDisplay(display);
    return room;
}

bool enter_full_screen() {
    Display* display = glXGetCurrentDisplay();
    const Window window = chat_window();
    if (display == nullptr || window == 0) return false;
    if (manager_offers_full_screen(display)) {
        fill.active = false;
        send_window_state(display, window, true, atom(display, "_NET_WM_STATE_FULLSCREEN"));
        return true;
    }
    const std::optional<rectangle> place = place_of(display, window);
    if (!place) return false;
    if (!fill.active) fill.saved = *place;
    fill.active = true;
    fill_monitor(display, window, monitor_of(monitors(display, DefaultRootWindow(display)), *place));
    return false;
}

bool leave_full_screen(int width, int height) {
    Display* display = glXGetCurrentDisplay();
    const Window window = chat_window();
    if (display == nullptr || window == 0) return false;
    if (fill.active) {
        fill.active = false;
        XMoveResizeWindow(display, window, fill.saved.x, fill.saved.y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        XFlush(display);
        return false;
    }
    if (!manager_offers_full_screen(display)) return false;
    send_window_state(display, window, false, atom(display, "_NET_WM_STATE_FULLSCREEN"));
    return true;
}

void follow_screen_changes() {
    if (!screen_changed.exchange(false)) return;
    Display* display = glXGetCurrentDisplay();
    const Window window = chat_window();
    if (!fill.active || display == nullptr || window == 0) return;
    // The monitor it filled may have shrunk, moved or gone: fill the one
    // that holds most of its place in the window now. A change may come in
    // steps (a monitor removed, then set again), each followed here.
    fill_monitor(display, window, monitor_of(monitors(display, DefaultRootWindow(display)), fill.saved));
}

bool take_window_state(window_manager_state& state) {
    if (!window_state_changed.exchange(false)) return false;
    state = read_window_state();
    return true;
}

window_manager_state read_window_state() {
    window_manager_state state;
    Display* display = glXGetCurrentDisplay();
    const Window window = chat_window();
    if (display == nullptr || window == 0) return state;
    const auto atoms = values(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM);
    if (!atoms) return state;
    const auto has = [&](const char* name) {
        return std::find(atoms->begin(), atoms->end(), static_cast<long>(atom(display, name))) != atoms->end();
    };
    state.full_screen = has("_NET_WM_STATE_FULLSCREEN");
    state.maximised = has("_NET_WM_STATE_MAXIMIZED_VERT") || has("_NET_WM_STATE_MAXIMIZED_HORZ");
    return state;
}

}  // namespace snarkwobble::window_system
