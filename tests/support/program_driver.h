// Driving the real program under a private X server for the reliability
// runs: start it and wait for its first screen, watch its exit without
// reaping it (so its process group can still be inspected), and the few raw
// keyboard facts a storm of keys needs. Xlib stays in program_driver.cpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/chat_screen.h"
#include "tests/support/run_settings.h"
#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {

using driver_clock = std::chrono::steady_clock;

// The window shows `screen` in either blink phase; false at the bound, with
// what differed in `detail`.
bool wait_for_screen(const x_server& server, x_window window, const chat_screen& screen,
                     std::chrono::milliseconds bound, std::string* detail = nullptr);

// Rows first_row..last_row (1-based) of the window as `screen` would show
// them, in either blink phase.
bool shows_rows(const x_server& server, x_window window, const chat_screen& screen, int first_row, int last_row);

// Makes the programs started after it skip ThreadSanitizer's pause at exit
// (they end by _exit with threads running); start_program does it itself.
void skip_sanitizer_exit_pause();

// The program started and showing its first screen, focused.
struct started_program {
    child_process process;
    x_window window = 0;
    std::string failure;  // empty when it started
};
started_program start_program(const x_server& server, const std::string& path);

// Polls every millisecond for the exit of `pid` without reaping it. The
// moment it was seen, or nullopt at the bound.
std::optional<driver_clock::time_point> wait_exit_unreaped(pid_t pid, std::chrono::milliseconds bound);
// Live processes of process group `group` other than its leader.
std::vector<pid_t> others_in_group(pid_t group);

// Keyboard facts of the server, read once.
struct keyboard_layout {
    std::vector<unsigned> keycodes;      // every keycode with a keysym
    std::vector<unsigned> control_keys;  // keycodes of the Control modifier
    unsigned pause_key = 0, scroll_lock_key = 0, caps_lock_key = 0, shift_key = 0;
};
keyboard_layout read_keyboard_layout(const x_server& server);
// Turns off the server's keyboard controls a long run of random keys could
// switch on or that change what a key means (sticky, slow, bounce and mouse
// keys, and their keyboard toggles).
void disable_accessibility_controls(const x_server& server);
void fake_keycode(const x_server& server, unsigned keycode, bool pressed);
// Keycodes the server reports down.
std::vector<unsigned> keys_down(const x_server& server);
// Caps Lock on; latched or locked modifiers other than Num Lock; a group.
struct lock_state {
    bool caps_lock = false;
    unsigned latched_mods = 0, locked_mods = 0, group = 0;
};
lock_state read_lock_state(const x_server& server);
// Clears latched modifiers and the group lock (Caps Lock is left to a key).
void clear_latches(const x_server& server);

}  // namespace snarkwobble::testing
