// The keyboard path across threads: the test's thread types as the window
// thread would and reads page 0 through the display snapshot as the display
// thread would, while a program thread runs the line editor or the whole chat.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/console.h"
#include "chat/chat.h"
#include "input/input.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "runtime/window_title.h"
#include "screen/screen.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using namespace std::chrono_literals;

using testing::thread_parked;

// The condition is tested before the clock, so one that already holds returns at once and even a
// zero limit gives it one try. It runs on the calling thread every 2 ms, and its side effects
// stay: most callers take a new snapshot inside it and read that snapshot afterwards. The steady
// clock keeps the deadline unmoved when the wall clock is set.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Sends each byte as a press followed by its release, so no key is left held down. The call does
// not wait for the program thread, so a test that depends on the echo has to poll the screen for
// it.
void type(const std::string& text) {
    for (const char c : text) {
        on_char_key(static_cast<std::uint8_t>(c), true, 0);
        on_char_key(static_cast<std::uint8_t>(c), false, 0);
    }
}

// Page 0 as the display thread sees it.
struct screen_view {
    // Holds the last snapshot taken; row() and foreground() read it and never refresh it. Call
    // take() first, and check its result before trusting either of them.
    display_snapshot snap;
    bool take() { return take_display_snapshot(snap); }
    std::string row(int r) const {
        std::string text;
        // Rows count from 1 as on the screen, while cells are stored row after row from 0. With 80
        // columns, row 24 starts at cell (24 - 1) * 80 = 1840.
        for (int c = 0; c < snap.width; ++c) text += static_cast<char>(snap.cells[(r - 1) * snap.width + c].character);
        return text;
    }
    // Reads only the row's first cell, whose colour stands for the whole line. The low four bits
    // are the foreground, so an attribute of 0x1E gives 14.
    int foreground(int r) const { return snap.cells[(r - 1) * snap.width].attribute & 15; }
};

// The text must be at most 80 bytes: the count is unsigned, so a longer text would wrap it to a
// huge number and the constructor would throw.
std::string padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// Real sleeps and waits; the program thread's last phase unwinds instead of
// sleeping forever, so the test can join it.
class typing_threaded : public testing::fresh_state_test {
protected:
    // Kept apart from restart() so that a test with several cases can begin again from the fresh
    // state in the middle of its body.
    void SetUp() override { restart(); }
    void restart() {
        fresh_state(host_);
        host_.real_time = true;
    }
};

TEST_F(typing_threaded, line_editor_takes_keys_from_another_thread) {
    // Created before the program thread starts and freed after it is joined, so the editor never
    // holds a target that is gone. Starting and joining the thread also order the two threads' use
    // of the string.
    runtime_string* target = new_string(0);
    std::thread program([&] {
        line_input_tables.input_types[1] = INPUT_STRING | INPUT_WHOLE_LINE;
        line_input_tables.input_targets[1] = target;
        line_input(1, 1);
    });
    screen_view view;
    type("hello");
    ASSERT_TRUE(wait_until([&] { return view.take() && view.row(1).starts_with("hello"); }));
    on_char_key(8, true, 0);  // Backspace while the display side keeps reading
    // The result of take() is dropped on purpose. These rounds only keep the display side's calls
    // running while the editor handles the Backspace, so the two threads meet in the shared state.
    for (int k = 0; k < 20; ++k) {
        view.take();
        sync_lock_keys();
    }
    // Backspace took the "o" from "hello", leaving "hell", so the added "p" gives "hellp". The
    // carriage return is Enter and ends line_input, without which the join below would block.
    type("p\r");
    program.join();
    EXPECT_EQ(target->text(), "hellp");
    ASSERT_TRUE(view.take());
    EXPECT_EQ(view.row(1), padded("hellp"));
    EXPECT_EQ(view.snap.cursor_row, 2);
    free_string(target);
}

TEST_F(typing_threaded, stop_request_ends_the_wait_promptly) {
    runtime_string* target = new_string(0);
    std::atomic<bool> returned{false};
    std::thread program([&] {
        line_input_tables.input_types[1] = INPUT_STRING | INPUT_WHOLE_LINE;
        line_input_tables.input_targets[1] = target;
        line_input(1, 1);
        returned = true;
    });
    screen_view view;
    type("par");
    ASSERT_TRUE(wait_until([&] { return view.take() && view.row(1).starts_with("par"); }));
    // As the display thread stops it: the flag, then the editor's wake.
    shared_run_state.stop_requested = 1;
    shared_run_state.program_wake.notify();
    // Generous: only a hang fails (the wait's own bound is 2 s).
    EXPECT_TRUE(wait_until([&] { return returned.load(); }, 1500ms));
    program.join();
    EXPECT_EQ(target->text(), "par");
    ASSERT_TRUE(view.take());
    EXPECT_EQ(view.snap.cursor_row, 1) << "no line end";
    free_string(target);
}

// Targets whose validation refuses even an empty field (the floating and 64-bit
// kinds): every typed byte is taken back, and the editor still waits for keys
// and ends at Enter instead of spinning on the empty line at entry.
TEST_F(typing_threaded, target_that_refuses_an_empty_line_still_ends_at_enter) {
    struct refusing_case {
        std::uint32_t type;
        const char* name;
    };
    // The low bits carry the width in bits and INPUT_FLOAT marks a floating target, so a bare 64
    // is the integer kind.
    for (const refusing_case c : {refusing_case{INPUT_FLOAT | 32, "single"}, refusing_case{64, "64-bit integer"}}) {
        SCOPED_TRACE(c.name);
        restart();
        // Every byte of the pattern is non-zero, so a byte that gets cleared always shows.
        std::uint64_t value = 0x0123456789ABCDEFu;
        std::atomic<bool> returned{false};
        std::thread program([&] {
            line_input_tables.input_types[1] = c.type;
            line_input_tables.input_targets[1] = &value;
            line_input(1, 1);
            returned = true;
        });
        // There is no echo to wait for, as refused bytes are taken back. The keys may arrive
        // before the editor is running; they wait in the key buffer.
        type("12\r");
        // A thread that is still joinable cannot be destroyed without terminating the process, and
        // joining a stuck one would hang. The case therefore reports its failure, flushes the
        // output that _Exit may leave unwritten, and ends the process.
        if (!wait_until([&] { return returned.load(); })) {
            ADD_FAILURE() << "the editor never came back; its thread cannot be joined";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        program.join();
        // The 32-bit target covers the low half of value on a little-endian machine, so
        // 0x0123456789ABCDEF becomes 0x0123456700000000. The 64-bit one clears all eight bytes.
        const std::uint64_t cleared = (c.type & INPUT_SIZE_MASK) == 64 ? 0 : 0x0123456700000000u;
        EXPECT_EQ(value, cleared) << "only the target's own bytes are zeroed";
        screen_view view;
        ASSERT_TRUE(view.take());
        EXPECT_EQ(view.row(1), padded("")) << "refused bytes leave no trace";
        EXPECT_EQ(view.snap.cursor_row, 2) << "the line end after Enter";
        EXPECT_EQ(keys_waiting(), 0);
        release_temporaries();
    }
}

TEST_F(typing_threaded, latest_title_wins_across_window_creation) {
    constexpr int titles = 2000;
    std::atomic<bool> setter_done{false};
    std::thread program([&] {
        for (int k = 0; k < titles; ++k) {
            const std::string text = "t" + std::to_string(k);
            runtime_string* title = new_literal(text);
            set_window_title(title);
            free_string(title);
        }
        setter_done = true;
    });
    // A short head start lets some titles come before the caption is created and others after. The
    // expected result is the same however the two threads interleave.
    std::this_thread::sleep_for(1ms);
    std::string shown = create_window_caption();
    std::string caption;
    // The flag is read before each take, so the last title can arrive after the final take in this
    // loop. The extra take after the join picks it up.
    while (!setter_done.load())
        if (take_window_title(caption)) shown = caption;
    program.join();
    if (take_window_title(caption)) shown = caption;
    EXPECT_EQ(shown, "t" + std::to_string(titles - 1));
}

// ---------------------------------------------------------------------------
// The whole conversation.
std::vector<std::string> reply_items() {
    std::vector<std::string> items(1);  // index 0 is never picked
    std::string item;
    // Only a comma completes an item, so text after the last comma is not returned. Ten
    // comma-ended items and the unused index 0 make the eleven entries the conversation test
    // requires.
    for (std::int32_t k = 0; k < reply_data.byte_count; ++k) {
        const char b = static_cast<char>(reply_data.bytes[k]);
        if (b == ',') {
            items.push_back(item);
            item.clear();
        } else {
            item += b;
        }
    }
    return items;
}

// Keys that come while the quit word is handled, before the closing prompt
// shows. Typed on the program's own thread as it reaches the prompt, they are
// in the ring before the prompt's discard, whatever the scheduler does; typed
// from the test's thread behind the quit word's Enter, a loaded machine let
// the program take the Enter and discard before they came.
struct console_typed_into_before_the_prompt : console_chat_operations {
    std::string early;
    [[noreturn]] void end_program() override {
        type(early);
        console_chat_operations::end_program();
    }
};

TEST_F(typing_threaded, whole_conversation_through_the_key_path) {
    const std::vector<std::string> reply = reply_items();
    ASSERT_EQ(reply.size(), 11u);
    auto you = [](const std::string& line) { return "You: " + line; };
    auto bot = [&](int k) { return "snarkwobble: " + reply[k]; };

    console_typed_into_before_the_prompt console;
    std::atomic<bool> parked{false};
    std::thread program([&] {
        try {
            run_chat_session(console);
        } catch (const thread_parked&) {
            parked = true;
        }
    });

    screen_view view;
    auto at_prompt = [&] {
        return view.take() && view.row(24) == padded(">") && view.snap.cursor_row == 24 && view.snap.cursor_col == 2 &&
               view.snap.cursor_visible == 1;
    };
    ASSERT_TRUE(wait_until([&] { return at_prompt() && view.row(1).starts_with("Type 'ragequit' to exit"); }));

    // The worked example: row -> line after each turn; every other row blank.
    using rows = std::vector<std::pair<int, std::string>>;
    const std::vector<std::pair<std::string, rows>> turns = {
        {"one", {{21, you("one")}}},
        {"two", {{19, you("one")}, {21, you("two")}, {22, bot(8)}}},
        {"three", {{17, you("one")}, {19, you("two")}, {20, bot(8)}, {21, you("three")}, {22, bot(6)}}},
        {"four",
         {{15, you("one")},
          {17, you("two")},
          {18, bot(8)},
          {19, you("three")},
          {20, bot(6)},
          {21, you("four")},
          {22, bot(3)}}},
    };
    std::vector<std::string> last_screen(26);
    for (const auto& [line, shown] : turns) {
        type(line + "\r");
        auto matches = [&, &shown = shown] {
            if (!at_prompt()) return false;
            std::vector<std::string> expected(26, std::string(80, ' '));
            for (const auto& [r, text] : shown) expected[r] = padded(text);
            expected[24] = padded(">");
            for (int r = 1; r <= 25; ++r)
                if (view.row(r) != expected[r]) return false;
            return true;
        };
        ASSERT_TRUE(wait_until(matches)) << "after typing " << line << ", row 21 is '" << view.row(21) << "'";
        for (const auto& [r, text] : shown)
            EXPECT_EQ(view.foreground(r), text.starts_with("You:") ? 2 : 3) << line << " row " << r;
        for (int r = 1; r <= 25; ++r) last_screen[r] = view.row(r);
    }

    // Keys typed in the same burst after the quit word are discarded.
    console.early = "xyz";
    type("ragequit\r");
    ASSERT_TRUE(wait_until([&] { return view.take() && view.row(25) == padded("Press any key to continue"); }));
    // The line end after "ragequit" scrolled rows 1 to 24 once; the rest stays.
    for (int r = 1; r <= 22; ++r) EXPECT_EQ(view.row(r), last_screen[r + 1]) << "row " << r;
    EXPECT_EQ(view.row(23), padded(">ragequit"));
    EXPECT_EQ(view.row(24), padded(""));
    std::this_thread::sleep_for(300ms);  // three key waits
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 0) << "the early keys did not end the program";

    type("k");
    ASSERT_TRUE(wait_until([&] { return shared_run_state.shutdown_requested.load() == 1; }));
    ASSERT_TRUE(wait_until([&] { return (shared_run_state.exit_acknowledged.load() & 1) == 1; }));
    EXPECT_FALSE(parked.load()) << "parked until the display thread stops it";
    shared_run_state.stop_requested = 1;  // what finish_program does next
    shared_run_state.program_wake.notify();
    ASSERT_TRUE(wait_until([&] { return parked.load(); }));
    program.join();
}

}  // namespace
}  // namespace snarkwobble
