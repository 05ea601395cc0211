// The program's windows as desktops see them, and their names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"  // latin1_to_utf8, for the names

namespace snarkwobble::platform {

// The program's windows as desktops see them: WM_CLASS, _NET_WM_ICON (each
// size as size x size pixels 0xAARRGGBB, rows top down), _NET_WM_PID and
// WM_CLIENT_MACHINE, on the chat window and on every dialog box.
struct window_icon {
    int size = 0;
    std::vector<std::uint32_t> argb;
};
struct program_identity {
    std::string instance_name = "snarkwobble";
    std::string class_name = "Snarkwobble";
    std::vector<window_icon> icons;
};
// Start-up, before the other threads: the identity, and that the chat window
// is coming, so a dialog raised before it exists waits (up to 2 s) to belong
// to it.
void announce_program_window(program_identity identity);
// Window thread, just before glutCreateWindow: the next top-level window
// mapped gets the identity and `caption` as _NET_WM_NAME before it is first
// mapped, and becomes the window dialogs belong to.
void dress_next_window(std::string_view caption);
// Window thread, after each glutSetWindowTitle on the current GLX window:
// _NET_WM_NAME follows WM_NAME. Caption bytes are Latin-1, as WM_NAME's.
void name_window(std::string_view caption);

}  // namespace snarkwobble::platform
