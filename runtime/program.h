// The program frame: start-up in its fixed order, the program, event timer
// and display threads, the window's creation and the shutdown handshake by
// which the display thread ends the process.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

namespace snarkwobble {

// What start-up recorded (window thread, before the other threads start).
struct program_frame {
    runtime_string* command_line = nullptr;     // the arguments after the program name, joined by spaces
    runtime_string* start_directory = nullptr;  // the current directory before start-up changed it
    std::int32_t start_ticks = 0;
    std::int32_t day_offset_ms = 0;
    std::int32_t framebuffer_objects_supported = 0;
};
extern program_frame startup_record;

// Display thread: the stop handshake, then the process ends with exit_status.
[[noreturn]] void finish_program();

// The process entry: start-up, then the window's event loop.
int program_main(int argc, char** argv);

}  // namespace snarkwobble
