// The chat's console: each chat operation is the screen operation with the
// arguments the chat always passes, plus the end of the program and the
// window-title hand-off between the program thread and the window thread.
#include <mutex>

#include "runtime/console.h"

#include "input/input.h"
#include "screen/screen.h"

namespace snarkwobble {
namespace {

// The caption shared by the program thread (setter) and the window thread
// (creation, later updates). Creation reads the title and marks the window as
// existing under the same lock, so a title set around that moment is either
// the first caption or handed over afterwards, never lost.
struct window_title_handoff {
    std::mutex lock;
    bool has_title = false;
    std::string title;
    bool changed_since_taken = false;  // set once the window exists
};
window_title_handoff& handoff() {
    static window_title_handoff instance;  // outlives every thread that uses it
    return instance;
}

constexpr const char* untitled = "Untitled";
constexpr int PROMPT_WAIT_BOUND_MS = 100;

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

void set_window_title(const runtime_string* title) {
    if (error_pending()) return;
    std::string copy(title->text());
    window_title_handoff& h = handoff();
    std::scoped_lock guard(h.lock);
    h.title = std::move(copy);
    h.has_title = true;
    if (run.window_exists.load() == 1) {
        h.changed_since_taken = true;
        run.window_wake.notify();
    }
}

std::string create_window_caption() {
    window_title_handoff& h = handoff();
    std::scoped_lock guard(h.lock);
    run.window_exists.store(1);
    h.changed_since_taken = false;
    return h.has_title ? h.title : untitled;
}

bool take_window_title(std::string& caption) {
    window_title_handoff& h = handoff();
    std::scoped_lock guard(h.lock);
    if (!h.changed_since_taken) return false;
    h.changed_since_taken = false;
    caption = h.title;
    return true;
}

void reset_window_title() {
    window_title_handoff& h = handoff();
    std::scoped_lock guard(h.lock);
    h.has_title = false;
    h.title.clear();
    h.changed_since_taken = false;
}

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
    run.auto_display.store(1);
    // Woken by each key and by the stop; the bound only limits a missed wake.
    for (;;) {
        const std::uint64_t seen = run.program_wake.value();
        if (run.stop_requested.load() != 0) park_program_thread();
        if (take_key()) break;
        set_program_waiting(true);
        host().wait_for(run.program_wake, seen, PROMPT_WAIT_BOUND_MS);
    }
    set_program_waiting(false);
    request_shutdown();
    park_program_thread();
}

}  // namespace snarkwobble
