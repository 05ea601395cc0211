// The hooks that FreeGLUT lacks on its window, through a window procedure
// of our own in front of FreeGLUT's: the close request, Pause and Break, the
// keys as Windows gives them, and a window without a sizing border. Nothing
// in this header names a Windows type.
#pragma once

#include <cstdint>

namespace snarkwobble::window_system {

// Installed on the window thread right after glutCreateWindow, on the
// window of the current GL context; the functions run inside its window
// procedure, on the window thread. What they get:
//  - WM_CLOSE (the close box, Close in the window menu, Alt+F4):
//    close_requested, and the message is answered as handled, so FreeGLUT
//    never destroys the window.
//  - Every key message is taken here and FreeGLUT sees none. Each press is
//    reported once as one of:
//      key_code (runtime/key_codes.h): KEY_PAUSE; KEY_BREAK for the cancel
//        key (Ctrl+Pause, Ctrl+Scroll Lock); KEY_SCROLL_LOCK; the left and
//        right Shift, Ctrl and Alt codes (AltGr, which Windows sends as a
//        left Ctrl with the right Alt, is none of them); the keypad digits
//        and decimal key as KEY_KEYPAD_0 + 0..10 with Num Lock on and
//        KEY_KEYPAD_NAVIGATION_FIRST + 0..10 with it off, / * - + as
//        KEY_KEYPAD_DIVIDE..KEY_KEYPAD_ADD;
//      virtual_key: the Windows virtual-key code of F1..F12, the arrows,
//        Home, End, PgUp, PgDn, Insert and Delete;
//      character: the Windows-1252 byte of the character WM_CHAR brings
//        (the layout's, with Shift, Caps Lock, AltGr and dead keys applied;
//        Ctrl+letter as its control code, as Windows gives it), with the
//        Shift, Ctrl and Alt held as glutGetModifiers bits (1, 2, 4); a
//        character without such a byte reports nothing.
//    A release, and a repeat (lParam bit 30), report what the key's press
//    reported. Caps Lock and Num Lock report nothing (their toggles are
//    read with GetKeyState, win32/lock_keys.h).
//  - When the window loses the focus, every key reported held is reported
//    released; when it gets it back, the Shift, Ctrl and Alt keys down then
//    are reported pressed.
// False when no window can be found (the close request then stays
// FreeGLUT's). Installing again replaces the functions.
struct window_hooks {
    void (*close_requested)() = nullptr;
    void (*key_code)(std::int32_t code, bool pressed) = nullptr;
    void (*character)(std::uint8_t western_byte, bool pressed, int modifiers) = nullptr;
    void (*virtual_key)(unsigned virtual_key, bool pressed) = nullptr;
};
bool install_window_hooks(const window_hooks& hooks);
// The window keeps its caption, window menu and minimise and maximise
// boxes, loses its sizing border, and its client area becomes `width` x
// `height`. Window thread.
void fix_window_size(int width, int height);
// Nothing to lift: full screen sets the window's style itself.
void release_window_size();

}  // namespace snarkwobble::window_system
