#include "tests/support/chat_screen.h"

#include <array>
#include <stdexcept>

#include "chat/chat.h"
#include "display/display.h"
#include "runtime/strings.h"
#include "screen/screen.h"

namespace snarkwobble::testing {

namespace {

// The retorts picked in turns 1..10: the generator is never seeded, so these
// are the same on every run (the second draw of 6 is rejected as a repeat).
constexpr std::array<int, 10> picks_by_turn = {8, 6, 3, 4, 8, 1, 8, 9, 8, 1};

std::string reply_text(int index) {
    std::int32_t position = 0;
    std::string text;
    for (int k = 1; k <= index; ++k) {
        runtime_string* item = new_string(0);
        read_data(item, reply_data, position);
        text = std::string(item->text());
        free_string(item);
    }
    return text;
}

void print(const std::string& text, bool newline) {
    runtime_string* s = new_literal(text);
    print_text(s, newline ? 1 : 0);
    free_string(s);
}

// A line printed as the chat prints history lines: the text, then the line end.
void print_line(const std::string& text) {
    runtime_string* s = new_literal(text);
    fit_before_print(s);
    print_text(s, 0);
    free_string(s);
    print("", true);
}

}  // namespace

std::string reply_line_of_turn(int turn) {
    if (turn < 1 || turn > static_cast<int>(picks_by_turn.size())) throw std::out_of_range("turn");
    return "snarkwobble: " + reply_text(picks_by_turn[static_cast<std::size_t>(turn - 1)]);
}

display_snapshot expected_chat_page(const chat_screen& screen) {
    const int n = static_cast<int>(screen.entered.size());
    std::array<std::string, 26> rows{};
    // After turn n: row 21 - 2m shows the user's line of turn n - m, row
    // 22 - 2m the reply picked in turn n - m - 1.
    for (int m = 0; m <= 9; ++m)
        if (n - m >= 1)
            rows[static_cast<std::size_t>(21 - 2 * m)] = "You: " + screen.entered[static_cast<std::size_t>(n - m - 1)];
    for (int m = 0; m <= 10; ++m)
        if (n - m - 1 >= 1) rows[static_cast<std::size_t>(22 - 2 * m)] = reply_line_of_turn(n - m - 1);

    set_text_mode();
    if (n == 0) {
        clear_screen(0, 0, 0);
        print_line("Type 'ragequit' to exit");
    } else {
        // The previous turn ended by clearing the screen in the prompt's colour.
        set_color(3, 0, 0, 0b1);
        clear_screen(0, 0, 0);
    }
    for (int row = 2; row <= 22; ++row) {
        locate(row, 1, 0, 0, 0, 0b11);
        const std::string& text = rows[static_cast<std::size_t>(row)];
        set_color(text.rfind("You:", 0) == 0 ? 2 : 3, 0, 0, 0b1);
        print_line(text);
    }
    locate(24, 1, 0, 0, 0, 0b11);
    print(">", false);
    if (screen.closing_prompt) {
        print("ragequit", false);
        print("", true);  // the line end after Enter scrolls rows 1 to 24
        set_print_window(25, 25, 0b11);
        print("", true);
        print("Press any key to continue", false);
    } else {
        print(screen.typing, false);
        cursor_fields cursor = get_write_cursor();
        cursor.cursor_visible = 1;
        set_write_cursor(cursor);
    }

    display_snapshot page;
    if (!take_display_snapshot(page)) throw std::runtime_error("no display page");
    return page;
}

expected_frame expected_chat_frame(const chat_screen& screen, bool cursor_phase) {
    const display_snapshot page = expected_chat_page(screen);
    frames.reset();
    composition.reset();
    composition.display_count = cursor_phase ? 8 : 0;
    if (compose_snapshot(page) != composition_result::published) throw std::runtime_error("nothing composed");
    for (const auto& slot : frames.slots) {
        if (slot.frame_state != READY) continue;
        expected_frame frame;
        frame.width = slot.width;
        frame.height = slot.height;
        const auto count = static_cast<std::size_t>(slot.width) * static_cast<std::size_t>(slot.height);
        frame.pixels.assign(slot.pixels.get(), slot.pixels.get() + count);
        return frame;
    }
    throw std::runtime_error("no ready frame");
}

}  // namespace snarkwobble::testing
