// The X11 hooks FreeGLUT lacks, on its own connection: the close request,
// Pause and Break, detectable key repeat, key events adjusted for key
// capture, and the fixed window size.
//
// Why a wire-to-event hook: FreeGLUT destroys its window when
// WM_DELETE_WINDOW arrives. Pulling the message out of the queue before each
// glutMainLoopEvent misses one that arrives while FreeGLUT drains the queue;
// converting it off the wire catches every one and leaves glutMainLoop as it
// is. The hook runs inside Xlib with the display locked, so it makes no Xlib
// call: everything it looks up was read into `hook_tables` at install time.
#include <array>
#include <atomic>
#include <cstring>

#include "platform/key_state.h"
#include "platform/platform.h"

#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace snarkwobble::platform {

namespace {

constexpr std::int32_t PAUSE_CODE = 100019;
constexpr std::int32_t BREAK_CODE = 100318;
constexpr int KEYCODES = 256;

using wire_converter = Bool (*)(Display*, XEvent*, xEvent*);

// What a physical key does to its events before FreeGLUT looks them up.
enum class key_rule : std::uint8_t {
    NONE,
    PAUSE,            // reported as Pause or Break and swallowed
    SCROLL_LOCK,      // counted, then passed on
    PLAIN_WITH_CTRL,  // Ctrl cleared at both shift levels (Backspace, Tab)
    ENTER,            // with Ctrl, turned into Ctrl+J, whose character is 10
    BY_CHARACTER,     // Ctrl cleared when the level's character is not a letter or @ [ \ ] ^ _
};

struct key_entry {
    key_rule rule = key_rule::NONE;
    std::array<KeySym, 2> levels{};  // unshifted, shifted
};

// Written on the window thread at install time, before the hooks are set;
// read by the hooks on the same thread.
struct hook_tables {
    Display* display = nullptr;
    Atom wm_protocols = None;
    Atom wm_delete_window = None;
    std::array<key_entry, KEYCODES> keys{};
    // The key whose Ctrl character is 10 (J); 0 when the keymap has none.
    KeyCode line_feed_key = 0;
    std::array<std::int32_t, KEYCODES> pause_code_pressed{};  // code each held Pause key reported
    std::array<bool, KEYCODES> down{};                        // physical state, to tell repeats
    wire_converter previous_client_message = nullptr;
    wire_converter previous_key_press = nullptr;
    wire_converter previous_key_release = nullptr;
    std::atomic<void (*)()> close_requested{nullptr};
    std::atomic<void (*)(std::int32_t, bool)> key_code{nullptr};
};

hook_tables tables;

bool keeps_control_code(KeySym character) {
    if ((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')) return true;
    return std::strchr("@[\\]^_", static_cast<int>(character)) != nullptr;
}

// Key capture folds Ctrl+letter back itself and reads Ctrl from held_keys,
// so a character key with Ctrl should reach FreeGLUT as its plain character,
// except where the control code is the character the key table expects.
void adjust_key_event(XKeyEvent& key) {
    const key_entry& entry = tables.keys[key.keycode & 0xFF];
    const int level = (key.state & ShiftMask) != 0 ? 1 : 0;
    const KeySym symbol = entry.levels[level];
    if (symbol == XK_ISO_Left_Tab) key.state &= ~ShiftMask;  // FreeGLUT has no callback for it
    switch (entry.rule) {
        case key_rule::PLAIN_WITH_CTRL: key.state &= ~ControlMask; break;
        case key_rule::ENTER:
            // X gives Ctrl+Enter as 13, which key capture would fold to Ctrl+M;
            // it expects the 10 that Ctrl+J gives.
            if ((key.state & ControlMask) != 0 && tables.line_feed_key != 0) key.keycode = tables.line_feed_key;
            break;
        case key_rule::BY_CHARACTER:
            if (symbol >= 0x20 && symbol <= 0x7E && !keeps_control_code(symbol)) key.state &= ~ControlMask;
            break;
        default: break;
    }
}

void report_key(std::int32_t code, bool pressed) {
    if (auto* report = tables.key_code.load()) report(code, pressed);
}

// True when the event goes on to FreeGLUT.
bool on_key(XKeyEvent& key, bool pressed) {
    const unsigned keycode = key.keycode & 0xFF;
    const bool repeat = pressed && tables.down[keycode];
    tables.down[keycode] = pressed;
    switch (tables.keys[keycode].rule) {
        case key_rule::PAUSE: {
            // Ctrl may be let go before Pause: the release repeats its press.
            std::int32_t& held = tables.pause_code_pressed[keycode];
            if (pressed) {
                held = (key.state & ControlMask) != 0 ? BREAK_CODE : PAUSE_CODE;
                report_key(held, true);
            } else {
                report_key(held != 0 ? held : PAUSE_CODE, false);
                held = 0;
            }
            return false;
        }
        case key_rule::SCROLL_LOCK:
            if (pressed && !repeat) scroll_lock_counted = !scroll_lock_counted.load();
            return true;
        default: adjust_key_event(key); return true;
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
    return on_key(event->xkey, true) ? True : False;
}

Bool on_key_release_wire(Display* display, XEvent* event, xEvent* wire) {
    const Bool keep = tables.previous_key_release(display, event, wire);
    if (keep == False || display != tables.display) return keep;
    return on_key(event->xkey, false) ? True : False;
}

key_rule rule_for(KeySym unshifted, KeySym shifted) {
    for (const KeySym s : {unshifted, shifted}) {
        if (s == XK_Pause || s == XK_Break) return key_rule::PAUSE;
        if (s == XK_Scroll_Lock) return key_rule::SCROLL_LOCK;
    }
    if (unshifted == XK_BackSpace || unshifted == XK_Tab || unshifted == XK_ISO_Left_Tab)
        return key_rule::PLAIN_WITH_CTRL;
    if (unshifted == XK_Return || unshifted == XK_KP_Enter) return key_rule::ENTER;
    return key_rule::BY_CHARACTER;
}

void read_key_tables(Display* display) {
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    for (int code = first; code <= last && code < KEYCODES; ++code) {
        key_entry& entry = tables.keys[static_cast<std::size_t>(code)];
        entry.levels[0] = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
        entry.levels[1] = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 1);
        entry.rule = rule_for(entry.levels[0], entry.levels[1]);
        if (entry.levels[0] == XK_j && tables.line_feed_key == 0) tables.line_feed_key = static_cast<KeyCode>(code);
    }
}

Window current_window() { return static_cast<Window>(glXGetCurrentDrawable()); }

}  // namespace

bool install_window_hooks(const window_hooks& hooks) {
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr) return false;
    tables.close_requested = hooks.close_requested;
    tables.key_code = hooks.key_code;
    if (tables.display == display) return true;
    if (tables.display != nullptr) return false;  // one window, one connection

    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return false;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);

    tables.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    tables.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    read_key_tables(display);
    tables.display = display;

    // XESetWireToEvent takes the display lock itself. Events are converted
    // only on this thread, so none reaches a hook before its previous
    // converter is stored.
    tables.previous_client_message = XESetWireToEvent(display, ClientMessage, on_client_message_wire);
    tables.previous_key_press = XESetWireToEvent(display, KeyPress, on_key_press_wire);
    tables.previous_key_release = XESetWireToEvent(display, KeyRelease, on_key_release_wire);
    // The window is mapped before the hooks exist: a close request Xlib read
    // meanwhile (in the round trips above) is already queued, converted
    // without the hook, and FreeGLUT would destroy the window on it.
    XEvent queued;
    while (XCheckIfEvent(display, &queued, queued_delete_window, nullptr) == True) request_close();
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
