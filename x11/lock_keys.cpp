// Lock-key toggles and held modifiers, over an X connection of this file's
// own (FreeGLUT's belongs to the window thread). The toggles are read once
// when it opens; after that the server announces each change (XKB state and
// indicator notifications), so a read costs no round trip.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>

#include "runtime/host.h"
#include "x11/key_state.h"
#include "x11/lock_keys.h"
#include "x11/lost_display.h"

namespace snarkwobble::window_system {

std::atomic<bool> scroll_lock_counted{false};

namespace {

struct lock_key_reader {
    std::mutex guard;
    bool opened = false;
    Display* display = nullptr;
    int xkb_event_base = 0;
    unsigned num_lock_mask = 0;
    unsigned locked_mods = 0;   // as last announced
    int scroll_indicator = -1;  // XKB indicator index, -1 when the server has none
    bool last_scroll_indicator = false;

    // Opens the connection on first use; false when there is no display.
    bool ready() {
        if (opened) return display != nullptr;
        opened = true;
        int event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
        display = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &reason);
        if (display == nullptr) return false;
        end_process_when_lost(display);
        num_lock_mask = XkbKeysymToModifiers(display, XK_Num_Lock);
        const Atom name = XInternAtom(display, "Scroll Lock", False);
        int index = -1;
        Bool on = False;
        if (XkbGetNamedIndicator(display, name, &index, &on, nullptr, nullptr) && index >= 0) {
            scroll_indicator = index;
            last_scroll_indicator = on != False;
            scroll_lock_counted = last_scroll_indicator;
        }
        xkb_event_base = event;
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask, XkbModifierLockMask);
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbIndicatorStateNotify, XkbAllIndicatorsMask,
                              XkbAllIndicatorsMask);
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) locked_mods = state.locked_mods;
        XFlush(display);
        return true;
    }

    // Reads the notifications already sent, without blocking or asking the
    // server anything; true when a lock state changed.
    bool take_events() {
        bool changed = false;
        while (XEventsQueued(display, QueuedAfterReading) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != xkb_event_base) continue;
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (xkb.any.xkb_type == XkbStateNotify) {
                changed = changed || xkb.state.locked_mods != locked_mods;
                locked_mods = xkb.state.locked_mods;
            } else if (xkb.any.xkb_type == XkbIndicatorStateNotify && scroll_indicator >= 0) {
                const bool on = ((xkb.indicators.state >> scroll_indicator) & 1) != 0;
                if (on != last_scroll_indicator) {
                    last_scroll_indicator = on;
                    scroll_lock_counted = on;
                    changed = true;
                }
            }
        }
        return changed;
    }

    // The indicator wins whenever it moves; in between, the counted presses
    // stand (under Xvfb's default keymap the light never follows the key).
    lock_key_states locks() {
        take_events();
        lock_key_states result;
        result.scroll_lock = scroll_lock_counted.load();
        result.caps_lock = (locked_mods & LockMask) != 0;
        result.num_lock = num_lock_mask != 0 && (locked_mods & num_lock_mask) != 0;
        return result;
    }
};

lock_key_reader reader;

bool key_down(const char keys[32], Display* display, KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace

lock_key_states read_lock_keys_now() {
    std::scoped_lock lock(reader.guard);
    if (!reader.ready()) return {scroll_lock_counted.load(), false, false};
    return reader.locks();
}

int lock_key_connection_descriptor() {
    std::scoped_lock lock(reader.guard);
    return reader.opened && reader.display != nullptr ? ConnectionNumber(reader.display) : -1;
}

bool take_lock_key_events() {
    std::scoped_lock lock(reader.guard);
    return reader.ready() && reader.take_events();
}

startup_key_state read_startup_key_state() {
    std::scoped_lock lock(reader.guard);
    startup_key_state result;
    if (!reader.ready()) {
        result.locks.scroll_lock = scroll_lock_counted.load();
        return result;
    }
    result.locks = reader.locks();
    char keys[32] = {};
    XQueryKeymap(reader.display, keys);
    Display* d = reader.display;
    result.scroll_lock_down = key_down(keys, d, XK_Scroll_Lock);
    result.left_shift = key_down(keys, d, XK_Shift_L);
    result.right_shift = key_down(keys, d, XK_Shift_R);
    result.left_ctrl = key_down(keys, d, XK_Control_L);
    result.right_ctrl = key_down(keys, d, XK_Control_R);
    result.left_alt = key_down(keys, d, XK_Alt_L);
    result.right_alt = key_down(keys, d, XK_Alt_R);
    return result;
}

}  // namespace snarkwobble::window_system
