// The chat's console: the chat operations wired to the real screen, line
// editor and end of program, plus the window-title hand-off. Headless: the
// window thread takes the caption through take_window_title.
#pragma once

#include <string>

#include "chat/chat.h"
#include "runtime/runtime.h"

namespace snarkwobble {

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

// Program thread: the caption for the window, applied at creation or, once
// the window exists, handed to the window thread.
void set_window_title(const runtime_string* title);
// The closing prompt on row 25, the discard, the key wait, then the park.
[[noreturn]] void end_program();

// Window thread. At creation: the caption to create the window with (the
// latest title, or "Untitled") and window_exists set, as one step with
// respect to set_window_title.
std::string create_window_caption();
// Afterwards: a caption set since the last call, if any.
bool take_window_title(std::string& caption);
// Forgets any title set, for tests.
void reset_window_title();

}  // namespace snarkwobble
