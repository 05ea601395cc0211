// The program frame: start-up in its fixed order, the program, event timer
// and display threads, the window's creation, the end-of-program prompt and
// the shutdown handshake by which the display thread ends the process.
#pragma once

#include <cstdint>
#include <string>

#include "chat/chat.h"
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
extern program_frame frame_state;

// The chat's console: the real screen, line editor and end of program.
class console_chat_operations : public chat_operations {
public:
    void set_window_title(const runtime_string* title) override;
    void clear_screen() override;
    void locate(std::int32_t row, std::int32_t column) override;
    void set_color(std::uint32_t foreground) override;
    void fit_before_print(const runtime_string* text) override;
    void print_text(const runtime_string* text, std::int32_t newline) override;
    void line_input(runtime_string* target) override;
    [[noreturn]] void end_program() override;
};

// Program thread.
void set_window_title(const runtime_string* title);
[[noreturn]] void end_program();
// Display thread: the stop handshake, then the process ends with exit_status.
[[noreturn]] void finish_program();

// Takes the caption the window should show now, if it changed since the last
// call (window thread; serialised with set_window_title).
bool take_window_title(std::string& caption);

// The process entry: start-up, then the window's event loop.
int program_main(int argc, char** argv);

}  // namespace snarkwobble
