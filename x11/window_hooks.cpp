// The X11 hooks FreeGLUT lacks, on its own connection: the close request,
// the whole key path (Pause and Break, modifiers by the modifier mapping,
// the keypad, dead keys and Compose, held keys brought in line when the
// window gets the focus back), detectable key repeat and the fixed window
// size.
//
// Why a wire-to-event hook: FreeGLUT destroys its window when
// WM_DELETE_WINDOW arrives. Pulling the message out of the queue before each
// glutMainLoopEvent misses one that arrives while FreeGLUT drains the queue;
// converting it off the wire catches every one and leaves glutMainLoop as it
// is. Key events are taken the same way, in the order the server sent them,
// and FreeGLUT never sees one. The hook runs inside Xlib with the display
// locked, so it makes no Xlib call; the keymap lives on a connection of its
// own (keyboard_map), which may be asked from here.
#include <array>
#include <atomic>

#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "x11/key_state.h"
#include "x11/keyboard_map.h"
#include "x11/window_hooks.h"
#include "x11/window_properties.h"
#include "x11/window_wait.h"

#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace snarkwobble::platform {

namespace {

// The codes a held physical key can leave in key capture's held keys.
constexpr std::int32_t PHYSICAL_CODES[] = {KEY_RIGHT_SHIFT, KEY_LEFT_SHIFT, KEY_RIGHT_CTRL, KEY_LEFT_CTRL,
                                           KEY_RIGHT_ALT,   KEY_LEFT_ALT,   KEY_SCROLL_LOCK};
constexpr int KEYCODES = keyboard_map::KEYCODES;

using wire_converter = Bool (*)(Display*, XEvent*, xEvent*);

// What a key's press was reported as; its release and repeats report the
// same, whatever the modifiers or the layout do meanwhile.
struct report {
    enum class type : std::uint8_t { NOTHING, CODE, SPECIAL, CHARACTER };
    type kind = type::NOTHING;
    std::int32_t value = 0;  // CODE: the key code; CHARACTER: the Unicode character
    named_key key{};         // SPECIAL
    bool operator==(const report&) const = default;
};

// Written on the window thread at install time, before the hooks are set;
// used by the hooks on the same thread.
struct hook_tables {
    Display* display = nullptr;
    Atom wm_protocols = None;
    Atom wm_delete_window = None;
    keyboard_map keys;
    std::array<bool, KEYCODES> down{};        // physical state as last seen, to tell repeats
    std::array<report, KEYCODES> reported{};  // what each held key's press gave
    wire_converter previous_client_message = nullptr;
    wire_converter previous_key_press = nullptr;
    wire_converter previous_key_release = nullptr;
    wire_converter previous_keymap = nullptr;
    wire_converter previous_property = nullptr;
    wire_converter previous_screen_change = nullptr;
    wire_converter previous_configure = nullptr;
    Window root = 0;
    Window window = 0;
    Atom net_wm_state = None;
    bool property_events_ours = false;  // FreeGLUT did not ask for them: they stop here
    std::atomic<void (*)()> close_requested{nullptr};
    std::atomic<void (*)(std::int32_t, bool)> key_code{nullptr};
    std::atomic<void (*)(char32_t, bool)> character{nullptr};
    std::atomic<void (*)(named_key, bool)> special_key{nullptr};
};

hook_tables tables;

void send(const report& r, bool pressed) {
    switch (r.kind) {
        case report::type::CODE:
            if (auto* f = tables.key_code.load()) f(r.value, pressed);
            break;
        case report::type::SPECIAL:
            if (auto* f = tables.special_key.load()) f(r.key, pressed);
            break;
        case report::type::CHARACTER:
            if (auto* f = tables.character.load()) f(static_cast<char32_t>(r.value), pressed);
            break;
        case report::type::NOTHING: break;
    }
}

// What a first press of `keycode` gives with the event's `state`.
report press_report(unsigned keycode, unsigned state, bool repeat) {
    const key_role& role = tables.keys.role(keycode);
    switch (role.kind) {
        case key_kind::PAUSE: return {report::type::CODE, (state & ControlMask) != 0 ? KEY_BREAK : KEY_PAUSE};
        case key_kind::SCROLL_LOCK:
            if (!repeat) scroll_lock_counted = !scroll_lock_counted.load();
            return {report::type::CODE, KEY_SCROLL_LOCK};
        case key_kind::LOCK: return {};
        case key_kind::MODIFIER:
        case key_kind::KEYPAD_OPERATOR: return {report::type::CODE, role.code};
        case key_kind::KEYPAD:
            return {report::type::CODE,
                    (tables.keys.num_lock(state) ? KEY_KEYPAD_0 : KEY_KEYPAD_NAVIGATION_FIRST) + role.code};
        case key_kind::OTHER: break;
    }
    const key_result typed = tables.keys.press(keycode, state);
    switch (typed.kind) {
        case key_result::type::SPECIAL: return {.kind = report::type::SPECIAL, .key = typed.key};
        case key_result::type::CHARACTER:
            return {.kind = report::type::CHARACTER, .value = static_cast<std::int32_t>(typed.character)};
        case key_result::type::NONE: break;
    }
    return {};
}

void on_key(const XKeyEvent& key, bool pressed) {
    tables.keys.follow_changes();
    const unsigned keycode = key.keycode & 0xFF;
    const bool repeat = pressed && tables.down[keycode];
    tables.down[keycode] = pressed;
    report& held = tables.reported[keycode];
    if (!pressed) {
        send(held, false);
        held = {};
        return;
    }
    // A repeat types what the first press typed (a dead key, which typed
    // nothing, goes through Compose again as a new press would).
    if (!repeat || held.kind == report::type::NOTHING) held = press_report(keycode, key.state, repeat);
    send(held, true);
}

// Sent right after every FocusIn (and EnterNotify): the keys down on the
// server now. Releases that went to another window are caught up here;
// modifiers pressed elsewhere count as held, as at start-up.
void on_keymap(const XKeymapEvent& keymap) {
    tables.keys.follow_changes();
    tables.keys.reset_compose();
    for (unsigned keycode = 8; keycode < KEYCODES; ++keycode) {
        const bool down = ((static_cast<unsigned char>(keymap.key_vector[keycode / 8]) >> (keycode % 8)) & 1) != 0;
        if (!down && tables.down[keycode]) {
            tables.down[keycode] = false;
            send(tables.reported[keycode], false);
            tables.reported[keycode] = {};
        } else if (down && !tables.down[keycode] && tables.keys.role(keycode).kind == key_kind::MODIFIER) {
            tables.down[keycode] = true;
            tables.reported[keycode] = {report::type::CODE, tables.keys.role(keycode).code};
            send(tables.reported[keycode], true);
        }
    }
    // Held keys this hook never saw pressed (seeded at start-up) go too
    // when their key is up; releasing a code not held does nothing.
    for (const std::int32_t code : PHYSICAL_CODES) {
        const report r{report::type::CODE, code};
        bool still_down = false;
        for (unsigned keycode = 8; keycode < KEYCODES; ++keycode)
            still_down = still_down || (tables.down[keycode] && tables.reported[keycode] == r);
        if (!still_down) send(r, false);
    }
}

bool is_delete_window(const XEvent& event) {
    const XClientMessageEvent& message = event.xclient;
    return event.type == ClientMessage && message.message_type == tables.wm_protocols && message.format == 32 &&
           static_cast<Atom>(message.data.l[0]) == tables.wm_delete_window;
}

void request_close() {
    if (auto* close = tables.close_requested.load()) close();
}

Bool on_client_message_wire(Display* display, XEvent* event, xEvent* wire) {
    const Bool keep = tables.previous_client_message(display, event, wire);
    if (keep == False || display != tables.display) return keep;
    if (is_delete_window(*event)) {
        request_close();
        return False;
    }
    return keep;
}

// Xlib's predicate for XCheckIfEvent, called under the display lock.
Bool queued_delete_window(Display*, XEvent* event, XPointer) { return is_delete_window(*event) ? True : False; }

Bool on_key_press_wire(Display* display, XEvent* event, xEvent* wire) {
    const Bool keep = tables.previous_key_press(display, event, wire);
    if (keep == False || display != tables.display) return keep;
    on_key(event->xkey, true);
    return False;
}

Bool on_key_release_wire(Display* display, XEvent* event, xEvent* wire) {
    const Bool keep = tables.previous_key_release(display, event, wire);
    if (keep == False || display != tables.display) return keep;
    on_key(event->xkey, false);
    return False;
}

Bool on_keymap_wire(Display* display, XEvent* event, xEvent* wire) {
    const Bool keep = tables.previous_keymap(display, event, wire);
    if (keep == False || display != tables.display) return keep;
    on_keymap(event->xkeymap);
    return False;
}

// The manager's state of the window, and the screen's changes, for the
// window thread; the wake ends its sleep, since an event that stops here
// leaves nothing queued for it to see.
Bool on_property_wire(Display* display, XEvent* event, xEvent* wire) {
    const Bool keep = tables.previous_property(display, event, wire);
    if (keep == False || display != tables.display || event->xproperty.window != tables.window) return keep;
    if (event->xproperty.atom == tables.net_wm_state) {
        window_state_changed = true;
        wake_window_thread();
    }
    return tables.property_events_ours ? False : keep;
}

Bool on_screen_change_wire(Display* display, XEvent* event, xEvent* wire) {
    const Bool keep = tables.previous_screen_change(display, event, wire);
    if (display != tables.display) return keep;
    screen_changed = true;
    wake_window_thread();
    return False;
}

// RandR's monitors changing (xrandr --setmonitor) reach a client only as a
// new configuration of the root window.
Bool on_configure_wire(Display* display, XEvent* event, xEvent* wire) {
    const Bool keep = tables.previous_configure(display, event, wire);
    if (keep == False || display != tables.display || event->xconfigure.window != tables.root) return keep;
    screen_changed = true;
    wake_window_thread();
    return False;
}

Window current_window() { return static_cast<Window>(glXGetCurrentDrawable()); }

}  // namespace

bool install_window_hooks(const window_hooks& hooks) {
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr) return false;
    tables.close_requested = hooks.close_requested;
    tables.key_code = hooks.key_code;
    tables.character = hooks.character;
    tables.special_key = hooks.special_key;
    if (tables.display == display) return true;
    if (tables.display != nullptr) return false;  // one window, one connection

    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return false;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);

    tables.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    tables.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // The server's key state after every FocusIn, in order with the keys.
    const Window window = current_window();
    XWindowAttributes attributes{};
    // And what the window manager says of the window's state.
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0) {
        tables.property_events_ours = (attributes.your_event_mask & PropertyChangeMask) == 0;
        XSelectInput(display, window, attributes.your_event_mask | KeymapStateMask | PropertyChangeMask);
    }
    tables.window = window;
    tables.net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
    tables.display = display;
    tables.previous_property = XESetWireToEvent(display, PropertyNotify, on_property_wire);
    // Monitors and the screen's size, for a window that fills its monitor.
    int randr_event = 0, randr_error = 0;
    if (window != 0 && XRRQueryExtension(display, &randr_event, &randr_error)) {
        tables.previous_screen_change =
            XESetWireToEvent(display, randr_event + RRScreenChangeNotify, on_screen_change_wire);
        XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask);
    }
    tables.root = DefaultRootWindow(display);
    tables.previous_configure = XESetWireToEvent(display, ConfigureNotify, on_configure_wire);
    XWindowAttributes root_attributes{};
    if (window != 0 && XGetWindowAttributes(display, tables.root, &root_attributes) != 0)
        XSelectInput(display, tables.root, root_attributes.your_event_mask | StructureNotifyMask);

    // XESetWireToEvent takes the display lock itself. Events are converted
    // only on this thread, so none reaches a hook before its previous
    // converter is stored. The close hook goes first: reading the keymap
    // and the Compose table takes a while, and a close request that came
    // meanwhile must not reach FreeGLUT. That reading makes no Xlib call
    // on this connection, so nothing more is converted before the key
    // hooks are in place.
    tables.previous_client_message = XESetWireToEvent(display, ClientMessage, on_client_message_wire);
    // The window is mapped before the hooks exist: a close request Xlib read
    // meanwhile (in the round trips above) is already queued, converted
    // without the hook, and FreeGLUT would destroy the window on it.
    XEvent queued;
    while (XCheckIfEvent(display, &queued, queued_delete_window, nullptr) == True) request_close();
    if (!tables.keys.open(DisplayString(display))) return false;  // keys stay FreeGLUT's
    tables.previous_key_press = XESetWireToEvent(display, KeyPress, on_key_press_wire);
    tables.previous_key_release = XESetWireToEvent(display, KeyRelease, on_key_release_wire);
    tables.previous_keymap = XESetWireToEvent(display, KeymapNotify, on_keymap_wire);
    return true;
}

namespace {
void set_size_limits(bool fixed, int width, int height) {
    Display* display = glXGetCurrentDisplay();
    const Window window = current_window();
    if (display == nullptr || window == 0) return;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied) == 0) hints.flags = 0;
    if (fixed) {
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
    } else {
        hints.flags &= ~(PMinSize | PMaxSize);
    }
    XSetWMNormalHints(display, window, &hints);
    XFlush(display);
}
}  // namespace

void fix_window_size(int width, int height) { set_size_limits(true, width, height); }
void release_window_size() { set_size_limits(false, 0, 0); }

}  // namespace snarkwobble::platform
