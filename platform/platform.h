// What the runtime asks of the operating system, on Linux and X11: clocks,
// sleeping, threads, the executable's folder, the floating-point unit, dialogs,
// lock-key states, and the X11 hooks that FreeGLUT lacks (close request, Pause
// and Break, key repeat, a window without a sizing border).
//
// The rest of the program reaches the window system only through here and
// display/; nothing in this header names an X11 or SDL type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace snarkwobble::platform {

// The real system_host: SDL2 message boxes, nanosleep, sched_yield, _exit,
// and the lock-key toggles read over an X connection of its own.
system_host& linux_host();

// Process and files.
std::optional<std::string> executable_path();    // /proc/self/exe
std::optional<std::string> current_directory();  // nullopt when it cannot be read consistently
bool change_directory(const std::string& path);

// Clocks.
std::optional<std::int64_t> wall_clock_seconds();
// Local time of day of a wall-clock second, in milliseconds; nullopt on failure.
std::optional<std::int64_t> local_day_offset_ms(std::int64_t wall_seconds);

// Threads and the floating-point unit (called on the thread concerned).
void set_normal_priority();
void set_extended_precision();  // x87 precision control: 64-bit significand
void install_float_exception_handler(void (*handler)(int));

// The X display: true when it can be opened; `name` gets the name tried.
bool display_available(std::string& name);

// Key states at start-up: which lock keys are on, which modifiers are down.
struct startup_key_state {
    lock_key_states locks;
    bool scroll_lock_down = false, left_shift = false, right_shift = false, left_ctrl = false,
         right_ctrl = false, left_alt = false, right_alt = false;
};
startup_key_state read_startup_key_state();

// Hooks on FreeGLUT's own X connection, installed right after the window is
// created. They run under Xlib's display lock and only set flags or call the
// functions given here, which must make no Xlib call.
struct window_hooks {
    void (*close_requested)() = nullptr;               // WM_DELETE_WINDOW arrived
    void (*key_code)(std::int32_t code, bool pressed) = nullptr;  // Pause (100019), Break (100318)
};
bool install_window_hooks(const window_hooks& hooks);
// The window keeps `width` x `height` and has no sizing border while fixed.
void fix_window_size(int width, int height);
void release_window_size();  // before glutFullScreen

}  // namespace snarkwobble::platform
