// The chat's console: the end of the program and the window-title hand-off,
// on the test's own thread with a scripted host standing in for the display
// thread and the operating system.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/console.h"
#include "input/input.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "runtime/window_title.h"
#include "screen/screen.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::thread_parked;

constexpr int PROMPT_WAIT_MS = 2000;  // the bound of the closing prompt's wait for a key

// The host stands in for the user and the display thread: a key pressed on
// the closing prompt's second wait (or a stop asked for instead), and the
// park answered.
class console : public testing::fresh_state_test {
protected:
    int key_waits = 0;          // the closing prompt's waits for a key
    bool stop_on_wait = false;  // the display thread asks to stop instead of the key

    void SetUp() override {
        fresh_state_test::SetUp();
        host_.on_wait = [this](int ms) {
            if (ms != PROMPT_WAIT_MS || ++key_waits != 2) return;
            if (stop_on_wait)
                shared_run_state.stop_requested = 1;
            else
                key_down('k');
        };
        host_.on_sleep = [](int ms) {
            if (ms == 16) shared_run_state.stop_requested = 1;  // the display thread answers the park
        };
    }
    static std::string row_text(int row) {
        const screen_page& page = *find_page(0);
        std::string text;
        for (int col = 1; col <= 80; ++col) text += static_cast<char>(cell_at(page, row, col).character);
        return text;
    }
    static void fill_rows() {
        for (int row = 1; row <= 25; ++row) {
            locate(row, 1, 0, 0, 0, 0b11);
            const std::string line(80, static_cast<char>('A' + row - 1));  // outlives the literal view
            runtime_string* text = new_literal(line);
            print_text(text, 0);
            free_string(text);
        }
    }
};

TEST_F(console, end_program_prompts_on_row_25_and_ends_at_the_next_key) {
    fill_rows();
    set_color(14, 1, 0, 0b11);
    for (char c : std::string("early")) key_down(c);  // typed before the prompt
    shared_run_state.auto_display = 0;
    EXPECT_THROW(end_program(), thread_parked);
    const std::string prompt = "Press any key to continue";
    EXPECT_EQ(row_text(25), prompt + std::string(80 - prompt.size(), ' '));
    const screen_page& page = *find_page(0);
    EXPECT_EQ(cell_at(page, 25, 1).attribute, attribute_of(14, 1)) << "the current colours";
    EXPECT_EQ(cell_at(page, 25, 80).attribute, attribute_of(14, 1)) << "the blank row in the current background";
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(row_text(row), std::string(80, static_cast<char>('A' + row - 1)));
    EXPECT_EQ(key_waits, 2) << "the early keys were discarded, the first wait found none";
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 1);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load() & 1, 1);
    EXPECT_EQ(shared_run_state.auto_display.load(), 1);
    EXPECT_EQ(keys_waiting(), 0);
}

TEST_F(console, end_program_parks_without_a_key_when_stop_is_requested) {
    stop_on_wait = true;
    EXPECT_THROW(end_program(), thread_parked);
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 0);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load() & 1, 1);
}

TEST_F(console, end_program_waits_for_a_key_that_stores_a_pair) {
    int waits = 0;
    host_.on_wait = [&](int ms) {
        if (ms == PROMPT_WAIT_MS && ++waits == 1) {
            key_down(KEY_LEFT_SHIFT);  // stores nothing: the prompt keeps waiting
            key_up(KEY_LEFT_SHIFT);
        }
        if (ms == PROMPT_WAIT_MS && waits == 3) key_down(' ');
    };
    EXPECT_THROW(end_program(), thread_parked);
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 1);
}

TEST_F(console, title_before_the_window_is_its_first_caption) {
    EXPECT_EQ(create_window_caption(), "Untitled") << "no title set yet";
    reset_window_title();
    shared_run_state.window_exists = 0;

    runtime_string* title = new_literal("first");
    set_window_title(title);
    free_string(title);
    std::string caption;
    EXPECT_FALSE(take_window_title(caption)) << "nothing to hand over before the window exists";
    EXPECT_EQ(create_window_caption(), "first");
    EXPECT_EQ(shared_run_state.window_exists.load(), 1);
    EXPECT_FALSE(take_window_title(caption)) << "the window already has it";

    title = new_literal("second");
    set_window_title(title);
    free_string(title);
    EXPECT_TRUE(take_window_title(caption));
    EXPECT_EQ(caption, "second");
    EXPECT_FALSE(take_window_title(caption));
}

TEST_F(console, title_is_kept_while_an_error_is_pending) {
    runtime_string* title = new_literal("kept");
    set_window_title(title);
    free_string(title);
    shared_run_state.pending_error = 5;
    title = new_literal("ignored");
    set_window_title(title);
    free_string(title);
    shared_run_state.pending_error = 0;
    EXPECT_EQ(create_window_caption(), "kept");
}

// The chat's operations reach the screen with the arguments the chat passes.
TEST_F(console, chat_operations_drive_the_screen) {
    console_chat_operations console;
    fill_rows();
    console.clear_screen();
    EXPECT_EQ(row_text(1), std::string(80, ' '));
    EXPECT_EQ(row_text(25), std::string(80, ' '));
    console.locate(7, 4);
    console.set_color(2);
    runtime_string* text = new_literal("You: hi");
    console.fit_before_print(text);
    console.print_text(text, 1);
    free_string(text);
    EXPECT_EQ(row_text(7).substr(3, 7), "You: hi");
    EXPECT_EQ(cell_at(*find_page(0), 7, 4).attribute, attribute_of(2, 0));
    EXPECT_EQ(get_write_cursor().cursor_row, 8);
}

}  // namespace
}  // namespace snarkwobble
