// The program frame: start-up in its fixed order, the program, event timer
// and display threads, the window's creation and the shutdown handshake by
// which the display thread ends the process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/strings.h"

namespace snarkwobble {

// A device record of the runtime's device table; the chat queries none.
struct input_device {
    std::string description;
    std::string name;
    std::int32_t buttons = 0, axes = 0, wheels = 0;
};

// What start-up recorded (window thread, before the other threads start).
struct program_frame {
    runtime_string* command_line = nullptr;     // the arguments after the program name, joined by spaces
    runtime_string* start_directory = nullptr;  // the current directory before start-up changed it
    std::int32_t start_ticks = 0;
    std::int32_t day_offset_ms = 0;
    std::int32_t framebuffer_objects_supported = 0;
    std::array<input_device, 2> input_devices;  // keyboard, mouse
};
extern program_frame startup_record;

// The arguments after the program name, byte for byte, one space between
// each; an empty permanent string when there are none.
runtime_string* build_command_line(int argc, char** argv);
// The folder to make current, from the executable's path: cut before the last
// "\\" or "/", or just after a last ":"; a path with none of them is kept whole.
std::string executable_folder(std::string_view executable_path);
// True when the arguments carry FreeGLUT's -display option, which names the
// display the window opens on in place of the environment's.
bool names_a_display(int argc, char** argv);
// The display that option names, read as FreeGLUT reads its options (-display
// and -geometry each take the next argument; the last -display wins);
// nullopt when none is named and the window opens on DISPLAY.
std::optional<std::string> display_option(int argc, char** argv);

// The wall clock as start-up reads it: whole seconds, and the local time of
// day of such a second in milliseconds; nullopt when either cannot be had.
struct wall_clock {
    std::function<std::optional<std::int64_t>()> read_seconds;
    std::function<std::optional<std::int64_t>(std::int64_t second)> day_offset_ms;
    // Milliseconds to sleep before the second may have turned; unset: read
    // again at once.
    std::function<int()> ms_to_next_second;
};
wall_clock system_wall_clock();
// Waits, when the clock can be read, for its second to turn (up to a second,
// asleep), then records start_ticks and the time of day of the second
// reached; the offset is 0 when the clock or the conversion fails.
void take_time_base(const wall_clock& clock);

// Thread bodies. The program thread runs the chat and never returns; the
// event timer thread polls every 1 ms until stop_requested, then ORs 2 into
// exit_acknowledged and returns.
[[noreturn]] void program_thread_body();
void event_timer_thread_body();

// Display thread: the stop handshake, then the process ends with exit_status.
[[noreturn]] void finish_program();

// The process entry: start-up, then the window's event loop, or with
// --terminal the terminal's. `console` stands in for the chat's console when
// given (a test's, to raise errors through the real program).
class console_chat_operations;
int program_main(int argc, char** argv, console_chat_operations* console = nullptr);

}  // namespace snarkwobble
