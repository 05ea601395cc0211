// The X11 hooks that FreeGLUT lacks on its own connection: the close
// request, Pause and Break, key repeat, and a window without a sizing border.
// Nothing in this header names an X11 type.
#pragma once

#include <cstdint>

#include "runtime/key_codes.h"

namespace snarkwobble::platform {

// Hooks on FreeGLUT's own X connection (the current GLX display), installed
// on the window thread right after glutCreateWindow. They run while Xlib
// converts events off the wire, under its display lock, so the functions
// given here must make no Xlib call (setting flags and key capture's entry
// points are fine). What they do:
//  - WM_DELETE_WINDOW: close_requested, and the message is dropped, so
//    FreeGLUT never destroys the window; one already queued when the hooks
//    are installed is taken out the same way.
//  - Every key event is taken here and FreeGLUT sees none. Each press is
//    reported once as one of:
//      key_code (runtime/key_codes.h): KEY_PAUSE, with Ctrl KEY_BREAK;
//        KEY_SCROLL_LOCK; the Shift, Ctrl and Alt codes for the keys the
//        modifier mapping gives Shift, Control and Mod1, whatever symbol the
//        level shows (AltGr is none of them); the keypad digits and decimal
//        key as KEY_KEYPAD_0 + 0..10 with Num Lock on and
//        KEY_KEYPAD_NAVIGATION_FIRST + 0..10 with it off, / * - + as
//        KEY_KEYPAD_DIVIDE..KEY_KEYPAD_ADD;
//      special_key: a named_key (F1..F12, arrows, Home, End, PgUp, PgDn,
//        Insert);
//      character: the Unicode character the layout types (Shift, Caps Lock,
//        AltGr, dead keys and Compose applied, Ctrl and Alt not), except
//        that Ctrl with @ [ \ ] ^ _ gives its control code; Delete is 127.
//    A release, and a repeat, report what the key's press reported.
//    Caps Lock and Num Lock report nothing (their toggles are read).
//  - When the window gets the focus back, keys released meanwhile are
//    reported released, and Shift, Ctrl and Alt keys pressed meanwhile
//    pressed; every other modifier code whose key is up is released.
//  - Keymap changes (setxkbmap, a new modifier mapping) apply from the next
//    key event on.
//  - Key repeat arrives as further presses (detectable auto-repeat).
//  - Scroll Lock presses are counted for read_lock_keys where the server's
//    indicator does not follow the key.
// False when there is no current GLX display or the keyboard extension is
// missing, or when the keymap cannot be read (the close request is hooked
// then, but key events stay FreeGLUT's). Installing again replaces the
// callbacks.
struct window_hooks {
    void (*close_requested)() = nullptr;
    void (*key_code)(std::int32_t code, bool pressed) = nullptr;
    void (*character)(char32_t character, bool pressed) = nullptr;
    void (*special_key)(named_key key, bool pressed) = nullptr;
};
bool install_window_hooks(const window_hooks& hooks);
// WM_NORMAL_HINTS with minimum = maximum = `width` x `height` on the current
// GLX window, so the window manager offers no sizing. Window thread.
void fix_window_size(int width, int height);
// Lifts those hints; call before glutFullScreen (a window manager will not
// make a fixed-size window full screen) and fix again once back in a window.
void release_window_size();

}  // namespace snarkwobble::platform
