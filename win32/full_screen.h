// Full screen for the chat window, and its maximised state.
#pragma once

namespace snarkwobble::window_system {

// Window thread. Windows has no manager to ask: the window becomes a
// borderless one covering the monitor it is on, and leave_full_screen gives
// it back its style and place with a client area of `width` x `height`.
// Both answer false: nobody else was asked, no state report is coming.
bool enter_full_screen();
bool leave_full_screen(int width, int height);
// Window thread, each turn: after a change of the display (WM_DISPLAYCHANGE),
// a full-screen window fills the monitor it is on now.
void follow_screen_changes();
// The window's state as Windows has it: never a full screen of its own;
// maximised through its maximise box.
struct window_manager_state {
    bool full_screen = false;
    bool maximised = false;
};
window_manager_state read_window_state();
// True when the window was maximised or given back since the last call, with
// the state now in `state`. Window thread.
bool take_window_state(window_manager_state& state);

}  // namespace snarkwobble::window_system
