// The line editor on page 0, fed through the key path from a scripted host:
// every wait for a key runs the next step of a script (a key, or a look at the
// page), so a whole editing session runs on the test's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/input.h"
#include "runtime/allocation_faults.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/random.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::process_ended;

using steps = std::vector<std::function<void()>>;

// Script steps.
std::function<void()> press(std::int32_t code) {
    // The code is captured by value, so the step still works when a wait runs it long after press
    // has returned. Going down and straight up again leaves nothing held for the next step.
    return [code] {
        key_down(code);
        key_up(code);
    };
}
std::function<void()> ctrl(std::uint8_t letter) {  // the window delivers Ctrl+letter as 1..26
    return [letter] {
        key_down(KEY_LEFT_CTRL);
        // Counting from 'a' gives the control code: 'h' becomes 8 (Backspace), 'i' 9 (Tab) and 'm'
        // 13 (Enter). Left Ctrl goes down before the character and up after it, so the key is held
        // while the character arrives.
        on_char_key(static_cast<std::uint8_t>(letter - 'a' + 1), true, MODIFIER_CTRL);
        on_char_key(static_cast<std::uint8_t>(letter - 'a' + 1), false, MODIFIER_CTRL);
        key_up(KEY_LEFT_CTRL);
    };
}
std::function<void()> typed_char(std::uint8_t key) {  // through the window's character callback
    return [key] {
        on_char_key(key, true, 0);
        on_char_key(key, false, 0);
    };
}
std::function<void()> special(named_key key) {
    return [key] {
        on_named_key(key, true);
        on_named_key(key, false);
    };
}
std::function<void()> alt(std::uint8_t key) {
    return [key] {
        key_down(KEY_LEFT_ALT);
        on_char_key(key, true, MODIFIER_ALT);
        on_char_key(key, false, MODIFIER_ALT);
        key_up(KEY_LEFT_ALT);
    };
}
// Fills one wait without delivering a key, which makes the editor poll again with an empty buffer.
std::function<void()> nothing() {
    return [] {};
}
steps typing(const std::string& text) {
    steps steps;
    // The cast to an unsigned byte matters for text above 127: where char is signed, '\xb0' would
    // otherwise reach press as a negative code instead of 176.
    for (const char c : text) steps.push_back(press(static_cast<std::uint8_t>(c)));
    return steps;
}
// Takes the left side by value so that chained sums of temporaries append to one vector. It lets a
// script read in typing order: typing("abc") + steps{press(8)} + typing("d").
steps operator+(steps a, const steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs the editor and its typist on one thread. line_input blocks by calling the host's wait, the
// wait runs the next script step, and that step puts a key in the buffer or inspects the page. A
// step placed after a key therefore sees the page once the editor has handled that key and come
// back to wait.
class line_editor : public testing::fresh_state_test {
protected:
    steps script;
    // Index of the next step to run. Neither edit nor restart sets it back, so a test that plays a
    // second script on the same fixture must zero it itself, or the new script starts in the
    // middle.
    std::size_t next = 0;
    int polls_after_script = 0;
    runtime_string* target = nullptr;

    void SetUp() override { restart(); }
    // Everything fresh, the script's host and a new target.
    void restart() {
        fresh_state(host_);
        // The editor's wait for a key: each one runs the next step.
        host_.on_wait = [this](int) {
            if (next < script.size()) {
                // The index moves on before the step runs, so a step that causes another wait gets
                // the following step and not itself again.
                script[next++]();
            } else if (++polls_after_script > 200) {
                // The 201st wait past the end of the script raises the stop flag, which makes
                // line_input return with the partial line. The test's expectations then report the
                // failure.
                shared_run_state.stop_requested = 1;  // a script that never ends the line fails, not hangs
            }
        };
        target = new_string(0);
    }
    // Counts the host's waits, including those that found no step left to run.
    int polls() const { return host_.wait_count(); }
    std::vector<std::string> box_captions() const {
        std::vector<std::string> captions;
        for (const testing::box_record& box : host_.boxes()) captions.push_back(box.caption);
        return captions;
    }

    static void start_at(int row, int col) {
        // The struct takes the column before the row, the reverse of this helper's arguments. The
        // cursor starts hidden, which is what the later checks for a restored visibility of 0
        // depend on.
        set_write_cursor({static_cast<std::int16_t>(col), static_cast<std::int16_t>(row), 0, 0});
    }
    // Runs one whole-line input with the chat's arguments.
    void edit(steps keys) {
        script = std::move(keys);
        // The type word must be set before each call, because a finished line overwrites it with
        // INPUT_WHOLE_LINE_REWRITTEN.
        line_input_tables.input_types[1] = INPUT_STRING | INPUT_WHOLE_LINE;
        line_input_tables.input_targets[1] = target;
        line_input(1, 1);
    }
    static std::string row_text(int row, int from = 1, int to = 80) {
        const screen_page& page = *find_page(0);
        std::string text;
        // Rows and columns count from 1 and both ends are included, so the defaults return all 80
        // cells with trailing blanks kept.
        for (int col = from; col <= to; ++col) text += static_cast<char>(cell_at(page, row, col).character);
        return text;
    }
    // Every cell of page 0 as character and attribute bytes.
    static std::string all_cells() {
        const screen_page& page = *find_page(0);
        std::string cells;
        for (int k = 0; k < page.width * page.height; ++k) {
            // Attributes are compared as well as characters, so a cell that comes back with the
            // right letter in the wrong colour still makes two snapshots differ.
            cells += static_cast<char>(page.cells[k].character);
            cells += static_cast<char>(page.cells[k].attribute);
        }
        return cells;
    }
    static std::string trimmed(std::string s) {
        // For a string of spaces alone the search returns npos, and npos + 1 wraps to 0, so the
        // whole string is erased as intended.
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

// Target and echo are stored apart because they can differ after trimming: a Tab on an empty line
// stores eight spaces, yet its echoed row trims to nothing.
struct edit_case {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    steps script;        // Enter is added at the end
    std::string target;  // the line stored
    std::string echoed;  // row 10 from column 1, trailing spaces cut
};
// GoogleTest finds this by argument lookup and prints the case's name in a failure, not a byte
// dump of the struct.
void PrintTo(const edit_case& c, std::ostream* out) { *out << c.name; }

class edit_cases : public line_editor, public ::testing::WithParamInterface<edit_case> {};

TEST_P(edit_cases, target_and_echo_match) {
    const edit_case& c = GetParam();
    start_at(10, 1);
    edit(c.script + steps{press(13)});
    EXPECT_EQ(target->text(), c.target);
    EXPECT_EQ(trimmed(row_text(10)), c.echoed);
    const cursor_fields cursor = get_write_cursor();
    EXPECT_EQ(cursor.cursor_row, 11) << "the line end moves to the next row";
    EXPECT_EQ(cursor.cursor_col, 1);
    EXPECT_EQ(cursor.cursor_visible, 0) << "visibility restored";
    EXPECT_EQ(line_input_tables.input_types[1], INPUT_WHOLE_LINE_REWRITTEN);
}

// Escape as a string of its own, to be joined with +. Within one literal, \x1b followed by b would
// be read as a single longer hex escape, which is also why the typed text of that case is split in
// two.
const std::string esc(1, '\x1b');

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, edit_cases,
    ::testing::Values(
        edit_case{"EnterOnEmptyLine", {}, "", ""},
        edit_case{"BackspaceOnEmptyLine", {press(8), press(8)}, "", ""},
        edit_case{"Typed", typing("hello"), "hello", "hello"},
        edit_case{"BackspaceErasesTheEcho", typing("abc") + steps{press(8)} + typing("d"), "abd", "abd"},
        edit_case{"BackspaceToEmpty", typing("ab") + steps{press(8), press(8), press(8)}, "", ""},
        edit_case{"TabAtZero", {press(9)}, "        ", ""},
        edit_case{"TabAtFive", typing("abcde") + steps{press(9)} + typing("x"), "abcde   x", "abcde   x"},
        edit_case{"TabAtEight", typing("abcdefgh") + steps{press(9)} + typing("x"),
                  "abcdefgh        x", "abcdefgh        x"},
        edit_case{"CommasAndQuotesKept", typing("one, \"two\",three"), "one, \"two\",three",
                  "one, \"two\",three"},
        edit_case{"ExtendedKeysIgnored",
                  typing("a") + steps{special(named_key::left), special(named_key::up), special(named_key::right),
                                            special(named_key::down), special(named_key::home), special(named_key::end),
                                            special(named_key::insert), typed_char(127), special(named_key::f1),
                                            special(named_key::f12), special(named_key::page_up),
                                            special(named_key::page_down), alt('x')} +
                      typing("b"),
                  "ab", "ab"},
        edit_case{"CtrlHIsBackspace", typing("abc") + steps{ctrl('h')}, "ab", "ab"},
        edit_case{"CtrlIIsTab", typing("a") + steps{ctrl('i')} + typing("b"), "a       b", "a       b"},
        edit_case{"ControlCodesIgnored",
                  typing("a") + steps{ctrl('j'), ctrl('k'), ctrl('l'), press(28), press(29), press(30),
                                            press(31)} +
                      typing("b"),
                  "ab", "ab"},
        edit_case{"CtrlEnterIgnored",
                  typing("a") + steps{[] {
                      key_down(KEY_LEFT_CTRL);
                      // Ctrl+Enter arrives as code 10, the same code ctrl('j') sends, and does not
                      // end the line. The Enter added by the test does that.
                      on_char_key(10, true, MODIFIER_CTRL);
                      key_up(KEY_LEFT_CTRL);
                  }},
                  "a", "a"},
        edit_case{"EscStoredAndShown", typing("a\x1b" "b"), "a" + esc + "b", "a" + esc + "b"},
        edit_case{"CtrlLettersStored", steps{ctrl('a'), ctrl('z')}, "\x01\x1a", "\x01\x1a"},
        edit_case{"HighBytes", typing("\xb0\xff"), "\xb0\xff", "\xb0\xff"},
        edit_case{"IdlePollsChangeNothing", {nothing(), nothing(), press('q'), nothing()}, "q", "q"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(line_editor, ctrl_m_ends_the_line) {
    start_at(5, 3);
    // No press(13) is needed: 'm' maps to 13, the code of Enter, so the cursor moves from row 5 to
    // row 6.
    edit(typing("hi") + steps{ctrl('m')});
    EXPECT_EQ(target->text(), "hi");
    EXPECT_EQ(get_write_cursor().cursor_row, 6);
}

TEST_F(line_editor, ctrl_g_pauses_and_adds_nothing) {
    start_at(10, 1);
    edit(typing("a") + steps{ctrl('g'), press(13)});
    EXPECT_EQ(target->text(), "a");
    EXPECT_EQ(trimmed(row_text(10)), "a");
    // Comparing the whole list shows that the 250 ms pause happened once and that the edit slept
    // for nothing else.
    EXPECT_EQ(host_.sleeps(), std::vector<int>{250});
}

TEST_F(line_editor, the_line_holds_at_most_255_bytes) {
    start_at(1, 1);
    steps script = typing(std::string(255, 'x')) + typing("yz");
    std::string after_255;
    // Steps 0 to 254 type the 255 x's, so a step inserted at index 255 runs after the last one
    // that fits and before the 'y'. It records the full line's screen for the comparison once 'y'
    // and 'z' have been refused.
    script.insert(script.begin() + 255, [&] { after_255 = all_cells(); });
    edit(script + steps{[&] { EXPECT_EQ(all_cells(), after_255) << "the 256th is not echoed"; }, press(8), press('w'),
                        press(13)});
    // Backspace takes away the 255th x and 'w' fills its place, which shows that the refused keys
    // were not queued up behind the limit.
    EXPECT_EQ(target->text(), std::string(254, 'x') + "w");
    // Three full rows hold 240 of the 255 characters, so the last 15 are on row 4 and the 'w'
    // stands in column 15.
    EXPECT_EQ(row_text(4, 1, 15), std::string(14, 'x') + "w");
}

TEST_F(line_editor, tab_at_250_queues_six_and_five_fit) {
    start_at(1, 1);
    // Tab pads to the next multiple of 8: from 250 that is 256, so six spaces. The limit of 255
    // leaves room for five.
    edit(typing(std::string(250, 'x')) + steps{press(9), press(13)});
    EXPECT_EQ(target->text(), std::string(250, 'x') + std::string(5, ' '));
}

TEST_F(line_editor, target_follows_every_keystroke) {
    start_at(10, 1);
    std::vector<std::string> seen;
    // Reads the target while the line is still open. The text is copied into the list, since the
    // next key changes the string.
    auto look = [&] { seen.emplace_back(target->text()); };
    edit({press('a'), look, press('b'), look, press(8), look, press(13)});
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab", "a"}));
}

TEST_F(line_editor, row_24_scroll_and_backspace_restores_the_unscrolled_screen) {
    for (int row = 1; row <= 23; ++row) {
        locate(row, 1, 0, 0, 0, 0b11);
        // Gives each row its own last letter, 'B' for row 1 up to 'X' for row 23, so a scroll by
        // one row shows up as "rowC" at the top.
        const std::string label = "row" + std::string(1, static_cast<char>('A' + row));
        runtime_string* text = new_literal(label);
        print_text(text, 0);
        free_string(text);
    }
    locate(24, 1, 0, 0, 0, 0b11);
    runtime_string* prompt = new_literal(">");
    print_text(prompt, 0);
    free_string(prompt);

    // The prompt takes column 1, so 79 more characters fill row 24 exactly to column 80.
    const std::string line79(79, 'k');
    std::string with_79;
    auto after_79 = [&] {
        with_79 = all_cells();
        const cursor_fields cursor = get_write_cursor();
        EXPECT_EQ(cursor.cursor_row, 24);
        EXPECT_EQ(cursor.cursor_col, 80) << "held at column 80";
        // Filling column 80 on the last row does not scroll at once. The line end is held back,
        // and the next printed character carries it out.
        EXPECT_EQ(cursor.deferred_newline, 1);
        EXPECT_EQ(row_text(24), ">" + line79);
        EXPECT_EQ(row_text(1, 1, 4), "rowB") << "nothing scrolled yet";
    };
    // The 80th typed character releases the held line end: the page scrolls, the prompt row moves
    // to row 23 and 'm' lands in column 1 of row 24.
    auto after_80 = [&] {
        EXPECT_EQ(row_text(23), ">" + line79) << "rows 1 to 24 scrolled up one";
        EXPECT_EQ(row_text(24, 1, 2), "m ");
        EXPECT_EQ(row_text(1, 1, 4), "rowC");
        EXPECT_EQ(get_write_cursor().cursor_row, 24);
        EXPECT_EQ(get_write_cursor().cursor_col, 2);
    };
    auto after_backspace = [&] {
        // Blanking a cell could not undo the scroll, as row 1 has already left the page. The
        // comparison covers the whole page, so "rowB" must be back at the top too.
        EXPECT_EQ(all_cells(), with_79) << "the unscrolled screen is back";
        const cursor_fields cursor = get_write_cursor();
        EXPECT_EQ(cursor.cursor_col, 80);
        EXPECT_EQ(cursor.deferred_newline, 1);
        EXPECT_EQ(cursor.cursor_visible, 1);
    };
    auto after_retype = [&] {
        // The held line end has to come back together with the cells. With the cursor at column 80
        // and that flag lost, 'n' would replace the last 'k'.
        EXPECT_EQ(row_text(23), ">" + line79) << "the next character wraps, not overwrites column 80";
        EXPECT_EQ(row_text(24, 1, 1), "n");
    };
    edit(typing(line79) +
         steps{after_79, press('m'), after_80, press(8), after_backspace, press('n'), after_retype, press(13)});
    EXPECT_EQ(target->text(), line79 + "n");
}

TEST_F(line_editor, backspace_across_a_wrapped_row_redraws_from_the_snapshot) {
    start_at(3, 75);
    // Columns 75 to 80 take "abcdef" and "gh" wraps to row 4. Four Backspaces remove h, g, f and
    // e, crossing back over the row edge, so the cursor ends in column 79, just after the 'd'.
    edit(typing("abcdefgh") + steps{[&] { EXPECT_EQ(row_text(4, 1, 3), "gh "); }, press(8), press(8), press(8),
                                    press(8),
                                    [&] {
                                        EXPECT_EQ(row_text(3, 75, 80), "abcd  ");
                                        EXPECT_EQ(row_text(4, 1, 3), "   ");
                                        EXPECT_EQ(get_write_cursor().cursor_col, 79);
                                        EXPECT_EQ(get_write_cursor().cursor_row, 3);
                                    },
                                    press(13)});
    EXPECT_EQ(target->text(), "abcd");
}

TEST_F(line_editor, pages_and_state_are_given_back_after_enter) {
    // Taken after the fixture has made the target, so an equal count at the end means that the
    // edit left no string of its own behind.
    const std::uint32_t strings_before = live_string_count();
    // A value other than 0 and 1, to show that the editor does not put the saved number itself
    // back.
    shared_run_state.auto_display = 5;
    start_at(2, 2);
    std::int32_t snapshot = 0;
    edit({press('a'),
          [&] {
              EXPECT_EQ(shared_run_state.auto_display.load(), 1);
              EXPECT_EQ(get_read_page(), get_write_page());
              // Handles are handed out downwards, so this one lies below the two the editor holds.
              // Once those are free, the same call must return a greater handle.
              snapshot = copy_page(0);  // the next free handle while the editor holds its two
              free_page(snapshot);
          },
          press(13)});
    EXPECT_EQ(shared_run_state.auto_display.load(), 1) << "a non-zero saved value leaves the flag at 1";
    EXPECT_EQ(get_write_page(), get_display_page());
    EXPECT_EQ(get_read_page(), get_display_page());
    EXPECT_EQ(live_string_count(), strings_before);
    EXPECT_EQ(shared_run_state.pending_error.load(), 0u);
    const std::int32_t after = copy_page(0);
    EXPECT_GT(after, snapshot) << "both editor copies were freed, so an earlier handle is reused";
    free_page(after);
}

TEST_F(line_editor, saved_auto_display_zero_waits_for_one_more_frame) {
    shared_run_state.auto_display = 0;
    bool asked_for_frame = false;
    // Stands in for the display thread. With a saved value of 0 the editor sets the flag to -1 and
    // sleeps in 1 ms steps until the flag changes; setting it to 0 here lets the edit return.
    host_.on_sleep = [&](int ms) {  // the 1 ms waits for the display thread
        if (ms == 1 && shared_run_state.auto_display.load() == -1) {
            asked_for_frame = true;
            shared_run_state.auto_display = 0;  // the display thread composed its frame
        }
    };
    edit({press('a'), press(13)});
    EXPECT_TRUE(asked_for_frame);
    EXPECT_EQ(shared_run_state.auto_display.load(), 0);
}

// The display thread is woken for that frame, not left to its next tick.
std::atomic<int> wakes_asking_for_a_frame{0};
TEST_F(line_editor, asking_for_one_more_frame_wakes_the_display_thread) {
    shared_run_state.auto_display = 0;
    // The counter lives outside the test because the listener captures nothing, so it must be
    // zeroed before use.
    wakes_asking_for_a_frame = 0;
    shared_run_state.display_wake.set_listener([] {
        if (shared_run_state.auto_display.load() == -1) ++wakes_asking_for_a_frame;
    });
    host_.on_sleep = [&](int ms) {
        if (ms == 1 && shared_run_state.auto_display.load() == -1) shared_run_state.auto_display = 0;
    };
    edit({press('a'), press(13)});
    // The run state outlives this test, so the listener is taken off before later tests wake the
    // display thread.
    shared_run_state.display_wake.set_listener(nullptr);
    EXPECT_EQ(wakes_asking_for_a_frame.load(), 1);
}

TEST_F(line_editor, a_stop_ends_the_wait_for_one_more_frame) {
    shared_run_state.auto_display = 0;
    int waits = 0;
    host_.on_sleep = [&](int ms) {
        // The display thread has gone into the stop and composes nothing.
        if (ms == 1 && shared_run_state.auto_display.load() == -1 && ++waits == 3) shared_run_state.stop_requested = 1;
        // Turns an endless wait into a failure: without the throw, an editor that ignored the stop
        // would sleep here forever.
        if (waits > 1000) throw std::runtime_error("the editor still waits for a frame after the stop");
    };
    edit({press('a'), press(13)});
    EXPECT_EQ(waits, 3);
    // No frame was composed, so the request is still standing when the editor gives up.
    EXPECT_EQ(shared_run_state.auto_display.load(), -1);
}

TEST_F(line_editor, stop_request_returns_at_the_next_poll_with_the_partial_line) {
    start_at(10, 1);
    int polls_at_stop = 0;
    edit(typing("par") + steps{[&] {
             // The wait running this step is already in the count, so any further poll would make
             // the two numbers differ.
             polls_at_stop = polls();
             shared_run_state.stop_requested = 1;
         }});
    EXPECT_EQ(polls(), polls_at_stop) << "no poll after the flag";
    EXPECT_EQ(target->text(), "par");
    EXPECT_EQ(get_write_cursor().cursor_row, 10) << "no line end printed";
    // Three characters from column 1 leave the cursor in column 4.
    EXPECT_EQ(get_write_cursor().cursor_col, 4);
}

TEST_F(line_editor, nothing_happens_while_an_error_is_pending) {
    start_at(10, 1);
    // Run directly and not from the script, so a key is already waiting when line_input is called.
    press('z')();
    shared_run_state.pending_error = 5;
    const std::string before = all_cells();
    line_input_tables.input_types[1] = INPUT_STRING | INPUT_WHOLE_LINE;
    line_input_tables.input_targets[1] = target;
    script = {press(13)};
    line_input(1, 1);
    EXPECT_EQ(polls(), 0);
    EXPECT_EQ(keys_waiting(), 1) << "no key taken";
    EXPECT_EQ(all_cells(), before);
    // The type word keeps its flags, unlike after a finished line, so the call returned before it
    // touched the slot.
    EXPECT_EQ(line_input_tables.input_types[1], INPUT_STRING | INPUT_WHOLE_LINE);
    shared_run_state.pending_error = 0;
    EXPECT_EQ(get_write_cursor().cursor_visible, 0);
}

// With no targets nothing is written: not the string or the variable in slot
// 1, and not slot 1's type word. The line is still typed, echoed and ended.
TEST_F(line_editor, a_count_of_zero_or_less_writes_no_target) {
    // The lowest 32-bit value is included because subtracting from it or negating it would
    // overflow.
    for (const std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(count);
        for (const bool numeric : {false, true}) {
            set_text_mode();
            start_at(10, 1);
            std::int16_t variable = 1234;
            assign_string(target, new_literal("kept"));
            line_input_tables.input_types[1] = numeric ? 16u : INPUT_STRING | INPUT_WHOLE_LINE;
            line_input_tables.input_targets[1] = numeric ? static_cast<void*>(&variable) : target;
            const std::uint32_t type_before = line_input_tables.input_types[1];
            // "12", Backspace and "3" leave "13". These keys are valid in a string and in a
            // number, so one script serves both rounds.
            script = typing("12") + steps{press(8)} + typing("3") + steps{press(13)};
            // Six rounds share one fixture, so each must start its script from the first step
            // again.
            next = 0;
            line_input(count, 1);
            EXPECT_EQ(target->text(), "kept");
            EXPECT_EQ(variable, 1234);
            EXPECT_EQ(line_input_tables.input_types[1], type_before);
            EXPECT_EQ(trimmed(row_text(10)), "13");
            EXPECT_EQ(get_write_cursor().cursor_row, 11);
            EXPECT_EQ(get_write_cursor().cursor_col, 1);
            EXPECT_EQ(shared_run_state.pending_error.load(), 0u);
        }
    }
}

TEST_F(line_editor, failed_page_copies_are_critical_errors) {
    struct copy_case {
        allocation_site site;
        const char* caption;
    };
    const copy_case cases[] = {{allocation_site::line_snapshot_page, "Critical Error #16"},
                               {allocation_site::line_scratch_page, "Critical Error #17"}};
    for (const auto& c : cases) {
        // Each round needs a fresh state, as the previous one ended in a critical error and left a
        // recorded box that would spoil the exact comparison of captions.
        restart();
        set_failing_allocation(c.site, true);
        start_at(10, 1);
        // Not expected to be played. If the editor carried on despite the failed copy, these keys
        // would end the line and the test would fail without hanging.
        script = {press('a'), press(13)};
        next = 0;
        line_input_tables.input_types[1] = INPUT_STRING | INPUT_WHOLE_LINE;
        line_input_tables.input_targets[1] = target;
        // The simulated end of the process reaches the test as an exception, so control does not
        // come back from line_input.
        EXPECT_THROW(line_input(1, 1), process_ended) << c.caption;
        EXPECT_EQ(box_captions(), std::vector<std::string>{c.caption});
        EXPECT_EQ(polls(), 0) << "no key was waited for";
    }
}

// ---------------------------------------------------------------------------
// The numeric form, as reseed asks for it.
struct seed_case {
    const char* name;
    // Keys as typed, without the Enter. Refused ones are included, so this can be longer than what
    // is shown.
    std::string typed;
    std::int32_t value;
    std::string shown;  // what stays after the prompt
};
void PrintTo(const seed_case& c, std::ostream* out) { *out << c.name; }

class seed_prompt : public line_editor, public ::testing::WithParamInterface<seed_case> {};

// A key that would make the number invalid is refused on the spot, neither shown nor counted.
// After "3276" an 8 would give 32768, so 3276 stays. Hexadecimal may use all 16 bits: &HFFFF is
// read as -1, while the fifth digit of &H10000 is refused and leaves &H1000, which is 4096.
TEST_P(seed_prompt, reads_one_signed_16_bit_number) {
    const seed_case& c = GetParam();
    start_at(5, 1);
    script = typing(c.typed) + steps{press(13)};
    EXPECT_EQ(ask_random_seed(), c.value);
    const std::string prompt = "Random-number seed (-32768 to 32767)? ";
    EXPECT_EQ(row_text(5, 1, static_cast<int>(prompt.size())), prompt);
    // The prompt is 38 characters long with its trailing space, so the answer is read from column
    // 39.
    EXPECT_EQ(trimmed(row_text(5, static_cast<int>(prompt.size()) + 1)), c.shown);
    EXPECT_EQ(get_write_cursor().cursor_row, 6);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, seed_prompt,
                         ::testing::Values(seed_case{"Plain", "123", 123, "123"},
                                           seed_case{"Lowest", "-32768", -32768, "-32768"},
                                           seed_case{"Highest", "32767", 32767, "32767"},
                                           seed_case{"OneTooHigh", "32768", 3276, "3276"},
                                           seed_case{"OneTooLow", "-32769", -3276, "-3276"},
                                           seed_case{"LettersRefused", "1a2", 12, "12"},
                                           seed_case{"SecondMinusRefused", "--5", -5, "-5"},
                                           seed_case{"MinusAlone", "-", 0, "-"},
                                           seed_case{"Empty", "", 0, ""},
                                           seed_case{"CommaRefused", "7,8", 78, "78"},
                                           seed_case{"QuoteRefused", "\"9", 9, "9"},
                                           seed_case{"Hexadecimal", "&H7F", 127, "&H7F"},
                                           seed_case{"HexadecimalWraps", "&HFFFF", -1, "&HFFFF"},
                                           seed_case{"HexadecimalTooWide", "&H10000", 4096, "&H1000"},
                                           seed_case{"Octal", "&O17", 15, "&O17"},
                                           seed_case{"OctalDigitRefused", "&O78", 7, "&O7"}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(line_editor, reseed_mode_zero_takes_the_typed_number) {
    // reseed asks for its number through this hook, so the typed answer travels the same path as
    // in the prompt tests above.
    set_seed_prompt(&ask_random_seed);
    random_numbers = {};
    random_numbers.random_state = 0x123456;
    start_at(1, 1);
    script = typing("-2") + steps{press(13)};
    reseed(0.0, 0);
    // -2 is FFFE in 16 bits and replaces the upper two bytes of the state, while the low byte 56
    // stays from before: 123456 becomes FFFE56.
    EXPECT_EQ(random_numbers.random_state, (0xFFFEu << 8) | 0x56u);
}

}  // namespace
}  // namespace snarkwobble
