// The chat's console: each chat operation is the screen operation with the
// arguments the chat always passes, plus the end of the program.
#include "app/console.h"

#include "input/input.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "runtime/window_title.h"
#include "screen/screen.h"

namespace snarkwobble {
namespace {

// As the line editor's key wait: woken by every key and by the stop.
constexpr int PROMPT_WAIT_BOUND_MS = 2000;

}  // namespace

void console_chat_operations::set_window_title(const runtime_string* title) { snarkwobble::set_window_title(title); }
void console_chat_operations::clear_screen() { snarkwobble::clear_screen(0, 0, 0); }
void console_chat_operations::locate(std::int32_t row, std::int32_t column) {
    snarkwobble::locate(row, column, 0, 0, 0, 0b11);
}
void console_chat_operations::set_color(std::uint32_t foreground) { snarkwobble::set_color(foreground, 0, 0, 0b1); }
void console_chat_operations::fit_before_print(const runtime_string* text) { snarkwobble::fit_before_print(text); }
void console_chat_operations::print_text(const runtime_string* text, std::int32_t newline) {
    snarkwobble::print_text(text, newline);
}
void console_chat_operations::line_input(runtime_string* target) {
    line_input_tables.input_types[1] = INPUT_STRING | INPUT_WHOLE_LINE;
    line_input_tables.input_targets[1] = target;
    snarkwobble::line_input(1, 1);
}
void console_chat_operations::end_program() { snarkwobble::end_program(); }

namespace {
// True when a key was waiting; the key is consumed either way.
bool take_key() {
    runtime_string* key = read_key();
    const bool got = key->length > 0;
    free_string(key);
    return got;
}
}  // namespace

void end_program() {
    select_write_page(get_display_page());
    const screen_page* display = find_page(get_display_page());
    const std::int32_t rows = display != nullptr ? display->height : 25;
    set_print_window(rows, rows, 1);
    runtime_string* empty = new_literal({});
    snarkwobble::print_text(empty, 1);
    free_string(empty);
    runtime_string* prompt = new_literal("Press any key to continue");
    snarkwobble::print_text(prompt, 0);
    free_string(prompt);

    while (take_key()) host().yield();  // keys typed before the prompt do not count
    shared_run_state.auto_display.store(1);
    // Woken by each key and by the stop; the bound only limits a missed wake.
    for (;;) {
        const std::uint64_t seen = shared_run_state.program_wake.value();
        if (shared_run_state.stop_requested.load() != 0) park_program_thread();
        if (take_key()) break;
        set_program_waiting(true);
        host().wait_for(shared_run_state.program_wake, seen, PROMPT_WAIT_BOUND_MS);
    }
    set_program_waiting(false);
    request_shutdown();
    park_program_thread();
}

}  // namespace snarkwobble
