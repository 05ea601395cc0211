// Full screen for the chat window, the window manager's state of it, and the
// room the screen leaves to windows.
#pragma once

#include <optional>

namespace snarkwobble::window_system {

// Full screen for the chat window, window thread. Where the window manager
// offers EWMH full screen, it is asked to add or remove the state (true: the
// manager was asked, its answer comes as a window-state change). Without one
// the window is moved and sized to the monitor it is on (RandR's monitors,
// else the screen) and leave_full_screen gives it its place back at
// `width` x `height` (false: nobody else is asked).
bool enter_full_screen();
bool leave_full_screen(int width, int height);
// Window thread, each turn: after a change of the screen (RandR), a window
// that fills its monitor without a manager fills the one it is on now.
void follow_screen_changes();
// What the window manager reports in the window's _NET_WM_STATE.
struct window_manager_state {
    bool full_screen = false;
    bool maximised = false;  // vertically, horizontally or both
};
window_manager_state read_window_state();
// True when the manager changed the state since the last call, with the
// state now in `state`. Window thread.
bool take_window_state(window_manager_state& state);

// The room the primary monitor leaves to windows: its part of the desktop's
// work area (_NET_WORKAREA), else the monitor, else the screen; read over a
// connection of its own (nullptr: DISPLAY), nullopt when the display cannot
// be opened. Call before other threads use Xlib.
struct screen_room {
    int width = 0, height = 0;
};
std::optional<screen_room> read_screen_room(const char* display_name);

}  // namespace snarkwobble::window_system
