// The chat's console: the chat operations wired to the real screen, line
// editor and end of program (the window's caption goes through
// runtime/window_title.h). Headless.
#pragma once

#include "chat/chat.h"
#include "runtime/strings.h"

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

// The closing prompt on row 25, the discard, the key wait, then the park.
[[noreturn]] void end_program();

}  // namespace snarkwobble
