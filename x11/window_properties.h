// Shared inside the X11 part: putting the program's identity on an X
// window, and what the dialog process needs to know of the chat window.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <string_view>

#include "x11/identity.h"

namespace snarkwobble::window_system {

// WM_CLASS, _NET_WM_ICON, _NET_WM_PID (this process) and WM_CLIENT_MACHINE.
void put_identity(Display* display, Window window, const program_identity& identity);
// WM_NAME as the Latin-1 bytes given and _NET_WM_NAME as their UTF-8.
void put_names(Display* display, Window window, std::string_view caption);
// Only _NET_WM_NAME, for a window whose WM_NAME someone else has set.
void put_utf8_name(Display* display, Window window, std::string_view caption);

// What dialogs belong to: the identity announced and, once it is dressed,
// the chat window with the name of its display. Any thread.
struct program_window_record {
    bool announced = false;  // a chat window is coming
    program_identity identity;
    std::string display_name;
    unsigned long window = 0;  // 0 until the window is dressed
};
program_window_record program_window();

// Set by the window hooks (under Xlib's lock) and taken by the window thread:
// the window manager changed the chat window's _NET_WM_STATE; RandR reported
// a change of the screen.
extern std::atomic<bool> window_state_changed;
extern std::atomic<bool> screen_changed;

}  // namespace snarkwobble::window_system
