// The chat program: the conversation loop with its history, the quit word and
// the reply pick, and the built-in data block of the ten retorts.
//
// The session reaches the screen, the line editor and the end of the program
// only through chat_operations, so it runs against the real console or against
// a recording stand-in in tests. Errors, checkpoints, strings and random
// numbers come from the runtime directly.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/strings.h"

namespace snarkwobble {

// The operations of the console that the session calls, with the arguments
// it always passes (see each step of run_chat_session).
class chat_operations {
public:
    virtual ~chat_operations() = default;
    virtual void set_window_title(const runtime_string* title) = 0;
    virtual void clear_screen() = 0;                                 // no argument
    virtual void locate(std::int32_t row, std::int32_t column) = 0;  // passed bits 0 and 1
    virtual void set_color(std::uint32_t foreground) = 0;            // passed bit 0
    virtual void fit_before_print(const runtime_string* text) = 0;
    virtual void print_text(const runtime_string* text, std::int32_t newline) = 0;
    // Reads one line into `target` (whole-line mode, newline after Enter).
    virtual void line_input(runtime_string* target) = 0;
    [[noreturn]] virtual void end_program() = 0;
};

// The built-in data block: items each followed by a comma.
struct data_block {
    std::span<const std::uint8_t> bytes;
    std::int32_t byte_count = 0;
};
extern const data_block reply_data;  // the ten retorts, 207 bytes

// Reads the next item of `block` at `position` into `target`.
void read_data(runtime_string* target, const data_block& block, std::int32_t& position);

// The session's caption.
inline constexpr const char* window_caption = "snarkwobble simulator v0.1 BETA by quillfen";

// Runs the chat on the calling (program) thread; never returns. `block` is
// the reply data (tests pass other blocks).
[[noreturn]] void run_chat_session(chat_operations& console, const data_block& block = reply_data);

}  // namespace snarkwobble
