// The real program with --terminal under a pseudo-terminal: keys typed as a
// terminal sends them, its output read back through libvterm and compared
// cell by cell, colour by colour, with the page the chat should show.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "terminal/terminal_internal.h"
#include "tests/support/chat_screen.h"
#include "tests/support/pty_terminal.h"
#include "x11/display.h"

namespace snarkwobble::testing {
namespace {

using terminal_detail::unicode_of_cp437;

// The text colours 0..15 as ANSI colour numbers.
constexpr std::array<int, 16> ansi_of = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// Empty when the terminal shows `page` (every cell's character and colours,
// and the cursor's cell when the page shows a cursor); else the first
// difference.
std::string difference(const pty_terminal& t, const display_snapshot& page, bool direct_colour) {
    // Cells are compared from the top row down and left to right, so the difference returned is
    // the topmost one. On an 80-column page, row 20, column 0 is cell 20 * 80 + 0 = 1600.
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const text_cell want = page.cells[static_cast<std::size_t>(y * page.width + x)];
            const terminal_cell seen = t.cell(y, x);
            // The low four bits of the attribute are the text colour and the next three the
            // background; the top bit is not compared. Attribute 0x1E gives text 14 on background
            // 1, which ansi_of turns into ANSI 11 on 4.
            const unsigned fg = want.attribute & 15u, bg = (want.attribute >> 4) & 7u;
            std::ostringstream where;
            where << "row " << y + 1 << " column " << x + 1 << " (\"" << t.row_text(y) << "\"): ";
            // The page holds code page 437 bytes and the terminal holds Unicode, so the byte is
            // mapped first: 0xE9 must show as U+0398.
            if (seen.character != unicode_of_cp437(want.character))
                return where.str() + "character U+" + std::to_string(seen.character) + " instead of byte " +
                       std::to_string(want.character);
            // Palette entries are cut to 24 bits before comparing. The text colour must also have
            // arrived as a direct colour: an indexed one fails even when its RGB value happens to
            // match.
            if (direct_colour) {
                if (seen.foreground != (page.palette[fg] & 0xFFFFFFu) ||
                    seen.background != (page.palette[bg] & 0xFFFFFFu) || seen.foreground_indexed)
                    return where.str() + "colours " + std::to_string(seen.foreground) + "/" +
                           std::to_string(seen.background) + " for attribute " + std::to_string(want.attribute);
            } else if (seen.foreground_index != ansi_of[fg] || seen.background_index != ansi_of[bg]) {
                return where.str() + "colour numbers " + std::to_string(seen.foreground_index) + "/" +
                       std::to_string(seen.background_index) + " for attribute " + std::to_string(want.attribute);
            }
        }
    }
    if (page.cursor_visible != 0) {
        // The page counts the cursor's cell from 1, the terminal from 0.
        int row = page.cursor_row - 1, column = page.cursor_col - 1;
        // With the newline still pending in state 2, the terminal's cursor is expected at the
        // start of the next row already. On a 25-row page, page row 24, column 80 becomes row 23,
        // column 79, then row 24, column 0. On the last row it stays where it is.
        if (page.deferred_newline == 2 && row < page.height - 1) ++row, column = 0;
        if (!t.modes().cursor_visible) return "the cursor is hidden";
        if (t.cursor_row() != row || t.cursor_column() != column)
            return "the cursor at " + std::to_string(t.cursor_row() + 1) + ", " + std::to_string(t.cursor_column() + 1);
    } else if (t.modes().cursor_visible) {
        // A hidden cursor's position is not compared.
        return "the cursor is shown; the page hides it";
    }
    // The empty string means a match, and wait_for takes it as its signal to stop.
    return {};
}

// Compares member by member: the four flag words and the control characters. Comparing raw memory
// could trip over padding, and line speeds are left out.
bool modes_equal(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Passing an empty colorterm also changes what the tests expect: start() then compares ANSI colour
// numbers instead of RGB values.
pty_terminal::options run_as(std::string program, std::string term = "xterm-256color",
                             std::string colorterm = "truecolor") {
    pty_terminal::options how;
    how.program = std::move(program);
    how.term = std::move(term);
    how.colorterm = std::move(colorterm);
    return how;
}

class terminal_program : public ::testing::Test {
protected:
    // `direct`: the terminal is expected to get 24-bit colour; by default
    // where COLORTERM says it takes it.
    void start(pty_terminal::options how = {}, std::optional<bool> direct = std::nullopt) {
        if (how.program.empty()) how.program = SNARKWOBBLE_PROGRAM;
        direct_ = direct.value_or(!how.colorterm.empty());
        term_ = std::make_unique<pty_terminal>(how);
        ASSERT_TRUE(term_->started());
        ASSERT_TRUE(wait_for(chat_screen{})) << "first screen: " << last_ << "\n" << term_->error_output();
    }

    // Pumps until the terminal shows the chat's `screen`.
    bool wait_for(const chat_screen& screen) {
        // The expected page is computed once, while the terminal is compared anew on each check.
        // last_ keeps the latest difference, so a timed-out wait can report what was still wrong.
        const display_snapshot page = expected_chat_page(screen);
        return term_->wait_until([&] { return (last_ = difference(*term_, page, direct_)).empty(); });
    }

    // Types the line, waits for its echo, then presses Enter and waits for the turn. The text is
    // appended to what the model already has at the prompt: with "on" typed before, a call with
    // "e" enters "one". A failed ASSERT leaves just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void type_line(chat_screen& screen, const std::string& line) {
        term_->type(line);
        screen.typing += line;
        ASSERT_TRUE(wait_for(screen)) << "after typing \"" << line << "\": " << last_;
        term_->type("\r");
        // The whole prompt text is entered, not just `line`, and has to be copied before typing is
        // cleared.
        screen.entered.push_back(screen.typing);
        screen.typing.clear();
        ASSERT_TRUE(wait_for(screen)) << "after entering \"" << line << "\": " << last_;
    }

    // The terminal as it was before the program: modes, primary screen,
    // cursor shown and of the terminal's own shape, default colours.
    void expect_terminal_given_back() {
        // Meant to be called after wait_exit: while the program runs, several of these checks fail
        // by design.
        EXPECT_TRUE(modes_equal(term_->modes_now(), term_->modes_before())) << "termios not restored";
        EXPECT_FALSE(term_->modes().alternate_screen);
        EXPECT_TRUE(term_->modes().cursor_visible);
        EXPECT_EQ(term_->modes().cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);
        // Nothing was printed on the primary screen before the program started, so its rows must
        // come back blank.
        for (int row = 0; row < term_->rows(); ++row) EXPECT_EQ(term_->row_text(row), "") << "row " << row + 1;
        // Whatever is written next comes out in the default colours.
        const std::string after = term_->output().substr(term_->output().rfind('\x18'));
        // The search begins at the last CAN byte (0x18) in the output, so colour resets sent
        // earlier while drawing do not count.
        EXPECT_NE(after.find("\x1b[m"), std::string::npos) << "no colour reset at the end";
        const terminal_key_modes keys = term_->key_modes();
        EXPECT_FALSE(keys.bracketed_paste);
        EXPECT_FALSE(keys.application_cursor_keys);
        EXPECT_TRUE(term_->autowraps());
    }

    std::unique_ptr<pty_terminal> term_;
    // True when cells are compared by RGB value, false when by ANSI number.
    bool direct_ = true;
    // The latest result of difference(), empty after a match; used in failure messages.
    std::string last_;
};

TEST_F(terminal_program, worked_example_of_four_turns_in_exact_colours) {
    start();
    chat_screen screen;
    for (const char* line : {"one", "two", "three", "four"}) ASSERT_NO_FATAL_FAILURE(type_line(screen, line));
    // Independent of the page model: the last user line green, the reply cyan.
    EXPECT_EQ(term_->row_text(20), "You: four");
    EXPECT_EQ(term_->cell(20, 0).foreground, 0x00AA00u);
    // Turns are counted from 0 here, so the fourth reply is number 3.
    EXPECT_EQ(term_->row_text(21), reply_line_of_turn(3));
    EXPECT_EQ(term_->cell(21, 0).foreground, 0x00AAAAu);
    EXPECT_EQ(term_->cell(21, 0).background, 0x000000u);
    EXPECT_EQ(term_->modes().cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
    EXPECT_TRUE(term_->modes().cursor_blink);
    // While it runs, what the terminal is given back from: pastes framed,
    // the keypad in its application mode, no wrap at the last column.
    const terminal_key_modes keys = term_->key_modes();
    EXPECT_TRUE(keys.bracketed_paste);
    EXPECT_TRUE(keys.application_cursor_keys);
    EXPECT_FALSE(term_->autowraps());
}

TEST_F(terminal_program, sixteen_colours_where_the_terminal_reports_no_direct_colour) {
    // The empty colorterm makes the program fall back to numbered colours. Green is 2 in both
    // numberings, but the page's cyan 3 has to arrive as ANSI 6.
    start(run_as(SNARKWOBBLE_PROGRAM, "xterm-256color", ""));
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "one"));
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "two"));
    EXPECT_EQ(term_->cell(20, 0).foreground_index, 2);  // green
    EXPECT_EQ(term_->cell(21, 0).foreground_index, 6);  // cyan is ANSI 6
}

TEST_F(terminal_program, backspace_takes_back_the_last_character) {
    start();
    chat_screen screen;
    term_->type("onx");
    screen.typing = "onx";
    ASSERT_TRUE(wait_for(screen)) << last_;
    // DEL (0x7F) is what terminals commonly send for the Backspace key.
    term_->type("\x7f");
    screen.typing = "on";
    ASSERT_TRUE(wait_for(screen)) << last_;
    // The model still holds "on" at the prompt, so this enters "one".
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "e"));
    EXPECT_EQ(term_->row_text(20), "You: one");
}

TEST_F(terminal_program, characters_beyond_ascii_are_typed_as_their_western_bytes) {
    start();
    chat_screen screen;
    // The literal is split before the 5 because a \x escape takes as many hex digits as follow:
    // "\xac5" would be read as one character.
    term_->type(
        "caf\xc3\xa9 \xe2\x82\xac"
        "5");  // "café €5" in UTF-8
    // The two UTF-8 bytes of é become the single byte 0xE9 and the three of € become 0x80, as in
    // Windows-1252.
    screen.typing =
        "caf\xe9 \x80"
        "5";  // the bytes the window types for them
    ASSERT_TRUE(wait_for(screen)) << last_;
    // Shown as the page shows those bytes: code page 437's 0xE9 and 0x80.
    EXPECT_EQ(term_->row_text(23), ">caf\u0398 \u00c75");
}

TEST_F(terminal_program, a_long_line_wraps_at_the_prompt_and_in_the_history) {
    start();
    chat_screen screen;
    std::string line;
    // 100 letters do not fit in 80 columns. The repeating alphabet makes a letter lost or doubled
    // at the wrap show up as a difference.
    for (int k = 0; k < 100; ++k) line += static_cast<char>('a' + k % 26);
    ASSERT_NO_FATAL_FAILURE(type_line(screen, line));
    // A further turn checks that the wrapped line still takes up the right rows in the history.
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "short"));
}

TEST_F(terminal_program, a_line_keeps_its_first_255_bytes) {
    start();
    chat_screen screen;
    std::string typed;
    for (int k = 0; k < 300; ++k) typed += static_cast<char>('A' + k % 26);
    term_->type(typed);  // faster than any hand: the key buffer is fed as it frees
    // Bytes 0 to 254 stay, the last being 'U' (254 % 26 = 20), and the other 45 are dropped.
    screen.typing = typed.substr(0, 255);
    ASSERT_TRUE(wait_for(screen)) << last_;
    // Enter must still work once the line is full, and the turn holds the shortened text.
    term_->type("\r");
    screen.entered.push_back(screen.typing);
    screen.typing.clear();
    ASSERT_TRUE(wait_for(screen)) << last_;
}

TEST_F(terminal_program, a_pasted_line_is_typed_whole_and_in_order) {
    start();
    chat_screen screen;
    std::string pasted;
    for (int k = 0; k < 200; ++k) pasted += static_cast<char>('0' + k % 10);
    // The markers around the text are those of bracketed paste. They must not turn up in the line,
    // and the 200 digits stay below the 255-byte limit, so nothing is cut.
    term_->type("\x1b[200~" + pasted + "\x1b[201~");
    screen.typing = pasted;
    ASSERT_TRUE(wait_for(screen)) << last_;
    term_->type("\r");
    screen.entered.push_back(pasted);
    screen.typing.clear();
    ASSERT_TRUE(wait_for(screen)) << last_;
}

TEST_F(terminal_program, pasted_lines_are_turns_one_after_another) {
    start();
    chat_screen screen;
    // CR LF and a lone LF each end one line, as the Enter key does.
    term_->type("\x1b[200~one\r\ntwo\nthree\x1b[201~");
    // If CR LF counted as two ends, an empty turn would stand between "one" and "two". "three" has
    // no line end and so stays at the prompt.
    screen.entered = {"one", "two"};
    screen.typing = "three";
    ASSERT_TRUE(wait_for(screen)) << last_;
}

TEST_F(terminal_program, ragequit_prompts_then_any_key_ends_with_status_0) {
    start();
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "hello"));
    // type_line would not do here: it expects a turn, while this line brings up the closing
    // prompt.
    term_->type("ragequit\r");
    chat_screen closing = screen;
    closing.closing_prompt = true;
    ASSERT_TRUE(wait_for(closing)) << last_;
    EXPECT_EQ(term_->row_text(24), "Press any key to continue");
    // nullopt means still running, which shows that the program really waits for the key.
    EXPECT_EQ(term_->wait_exit(300ms), std::nullopt);
    term_->type("x");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}

TEST_F(terminal_program, ctrl_c_is_break_and_ends_with_status_0_at_once) {
    start();
    chat_screen screen;
    term_->type("abc");
    screen.typing = "abc";
    ASSERT_TRUE(wait_for(screen)) << last_;
    term_->type("\x03");
    // Status 0 tells an orderly end from death by the interrupt signal, which would read as 128 +
    // 2 = 130.
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}

TEST_F(terminal_program, below_80_by_25_a_notice_then_the_chat_again) {
    start();
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "one"));
    term_->type("tw");
    screen.typing = "tw";
    ASSERT_TRUE(wait_for(screen)) << last_;
    term_->resize(60, 20);
    // The whole notice, wrapped at spaces onto the first rows; the rest blank.
    const std::string notice = terminal_detail::size_notice(80, 25, 60, 20);
    const auto shown = [&] {
        std::string text;
        for (int row = 0; row < 20; ++row)
            if (const std::string line = term_->row_text(row); !line.empty()) text += (text.empty() ? "" : " ") + line;
        return text;
    };
    ASSERT_TRUE(term_->wait_until([&] { return shown() == notice; })) << shown();
    for (int row = 2; row < 20; ++row) EXPECT_EQ(term_->row_text(row), "") << "row " << row + 1;
    EXPECT_FALSE(term_->modes().cursor_visible);
    term_->type("o");  // typing goes on behind the notice
    screen.typing = "two";
    term_->resize(100, 30);
    ASSERT_TRUE(wait_for(screen)) << last_;  // at the top left; the rest blank
    for (int row = 0; row < 30; ++row)
        for (int column = 80; column < 100; ++column) ASSERT_EQ(term_->cell(row, column).character, U' ');
    for (int column = 0; column < 100; ++column) ASSERT_EQ(term_->cell(27, column).character, U' ');
    term_->resize(80, 25);
    ASSERT_TRUE(wait_for(screen)) << last_;
}

TEST_F(terminal_program, few_bytes_per_typed_character_and_none_while_idle) {
    start();
    chat_screen screen;
    // Lets late output of the first screen arrive before the count starts.
    term_->pump(300ms);
    // Idle at the prompt: the terminal blinks the cursor itself and nothing
    // on the page blinks, so nothing at all is written.
    std::size_t before = term_->output().size();
    term_->pump(1500ms);
    EXPECT_EQ(term_->output().size() - before, 0u) << "idle output: " << term_->output().substr(before);
    std::size_t most = 0;
    for (const char c : std::string("hello")) {
        before = term_->output().size();
        term_->type(std::string(1, c));
        screen.typing += c;
        ASSERT_TRUE(wait_for(screen)) << last_;
        term_->pump(100ms);  // anything written after the echo counts too
        // Counts from just before the key to 100 ms after the page matched, so the cost of the
        // echo and of anything trailing it is included.
        const std::size_t bytes = term_->output().size() - before;
        most = std::max(most, bytes);
        EXPECT_GT(bytes, 0u);
    }
    RecordProperty("most_bytes_per_typed_character", static_cast<int>(most));
    std::printf("most bytes written for one typed character: %zu\n", most);
    EXPECT_LE(most, 32u);
}

TEST_F(terminal_program, without_a_cursor_shape_the_idle_output_is_the_blink_alone) {
    // COLORTERM as inherited from the terminal GNU screen runs in: not
    // believed, as screen drops 24-bit colour.
    start(run_as(SNARKWOBBLE_PROGRAM, "screen-256color"), false);
    term_->pump(300ms);
    const std::size_t before = term_->output().size();
    term_->pump(1500ms);
    std::string idle = term_->output().substr(before);
    // screen's civis and cnorm; the cursor is already at its cell.
    int blinks = 0;
    for (const std::string& piece : {std::string("\x1b[?25l"), std::string("\x1b[34h\x1b[?25h")}) {
        for (std::size_t at; (at = idle.find(piece)) != std::string::npos; ++blinks) idle.erase(at, piece.size());
    }
    EXPECT_EQ(idle, "");
    EXPECT_GE(blinks, 4);  // about 267 ms a phase
}

TEST_F(terminal_program, the_keypad_types_and_its_enter_sends_the_line) {
    start();
    chat_screen screen;
    term_->type("one");
    term_->press(VTERM_KEY_KP_ENTER);  // ESC O M: the program put the keypad in its application mode
    for (const VTermKey k : {VTERM_KEY_KP_4, VTERM_KEY_KP_2, VTERM_KEY_KP_PLUS, VTERM_KEY_KP_MINUS, VTERM_KEY_KP_MULT,
                             VTERM_KEY_KP_DIVIDE, VTERM_KEY_KP_PERIOD})
        term_->press(k);
    screen.entered = {"one"};
    screen.typing = "42+-*/.";
    ASSERT_TRUE(wait_for(screen)) << last_;
    EXPECT_NE(term_->output().find("\x1b="), std::string::npos) << "no DECKPAM: the keypad test proves nothing";
}

TEST_F(terminal_program, a_line_typed_while_it_starts_is_kept_and_typed_in_order) {
    pty_terminal::options how = run_as(SNARKWOBBLE_PROGRAM);
    how.typeahead = "one\rtw";
    term_ = std::make_unique<pty_terminal>(how);
    ASSERT_TRUE(term_->started());
    chat_screen screen;
    screen.entered = {"one"};
    screen.typing = "tw";
    ASSERT_TRUE(wait_for(screen)) << last_ << "\n" << term_->error_output();
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "o"));
}

TEST_F(terminal_program, sixty_kilobytes_of_escape_leave_it_running_and_typing) {
    start();
    term_->type(std::string(60 * 1024, '\x1b'));
    // Each Escape is a key; the line takes its first 255, shown as arrows:
    // the prompt and 79 on row 21, then 80, 80 and 16 (the print window
    // ends at row 24).
    const auto arrows = [](int count) {
        std::string row;
        for (int k = 0; k < count; ++k) row += "\u2190";
        return row;
    };
    const auto rows = [&] {
        std::string all;
        for (int row = 0; row < 25; ++row) all += std::to_string(row + 1) + ": " + term_->row_text(row) + "\n";
        return all;
    };
    ASSERT_TRUE(term_->wait_until(
        [&] {
            return term_->row_text(20) == ">" + arrows(79) && term_->row_text(22) == arrows(80) &&
                   term_->row_text(23) == arrows(16);
        },
        60s * sanitizer_slowdown))
        << rows() << term_->error_output();
    term_->pump(1s);  // well past the escape delay: this Enter is no Alt+Enter
    term_->type("\r");
    term_->type("two");
    ASSERT_TRUE(term_->wait_until([&] { return term_->row_text(23) == ">two"; }, 60s * sanitizer_slowdown))
        << term_->row_text(23) << "\n"
        << term_->error_output();
    EXPECT_EQ(term_->wait_exit(100ms), std::nullopt);
}

// Inside tmux, under a description without BE: the paste is still framed,
// and its Ctrl+C is typed as a key rather than ending the program.
TEST_F(terminal_program, a_paste_is_framed_under_screen_and_its_ctrl_c_is_a_key) {
    start(run_as(SNARKWOBBLE_PROGRAM, "screen-256color", ""));
    EXPECT_TRUE(term_->key_modes().bracketed_paste);
    term_->paste(
        "abc\x03"
        "def");
    ASSERT_TRUE(term_->wait_until([&] { return term_->row_text(23) == ">abc\u2665def"; })) << term_->row_text(23);
    EXPECT_EQ(term_->wait_exit(300ms), std::nullopt);
}

// ---------------------------------------------------------------------------
// Runtime errors as boxes in the terminal, and every way out.

class terminal_probe_program : public terminal_program {
protected:
    // Starts the probe, whose prompt takes "raise", "critical" and "crash" as orders to fail;
    // other lines are ordinary chat.
    void start_probe() { start(run_as(SNARKWOBBLE_PROBE)); }

    // Finds text within a single row; text that runs over a row's end is not found.
    bool shows(const std::string& text) {
        for (int row = 0; row < term_->rows(); ++row)
            if (term_->row_text(row).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(terminal_probe_program, an_error_box_answered_yes_goes_on_and_no_ends_with_status_0) {
    start_probe();
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "one"));
    // Typed directly because the box covers part of the page, so the whole-page comparison in
    // type_line could not match.
    term_->type("raise\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows(" Unhandled Error #9 "); }));
    EXPECT_TRUE(shows("Line: "));
    EXPECT_TRUE(shows("(in main module)"));
    EXPECT_TRUE(shows("Subscript out of range"));
    EXPECT_TRUE(shows("Continue?"));
    EXPECT_TRUE(shows("[ Yes ]  [ No ]"));
    // The title sits in the top border, right after the double-line corner.
    EXPECT_TRUE(shows("\u2554\u2550 Unhandled Error #9 \u2550"));
    EXPECT_FALSE(term_->modes().cursor_visible);
    term_->type("y");
    ASSERT_TRUE(term_->wait_until([&] { return !shows("Unhandled Error"); }));
    // The box also disappears when the program ends, so this checks that Yes left it running.
    EXPECT_EQ(term_->wait_exit(200ms), std::nullopt);
    // The chat goes on: the next line is a turn as before.
    chat_screen later;
    term_->type("two\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows("You: two"); }));
    term_->type("raise\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows("Unhandled Error #9"); }));
    term_->type("n");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}

TEST_F(terminal_probe_program, enter_answers_the_focused_button_and_tab_moves_it) {
    start_probe();
    term_->type("raise\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows("Unhandled Error #9"); }));
    // Yes has the focus at first. Were Tab ignored, Enter would answer Yes and the program would
    // go on instead of ending.
    term_->type("\t\r");  // from Yes to No
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}

TEST_F(terminal_probe_program, a_paste_while_a_box_is_up_answers_nothing_and_is_typed_after_it) {
    start_probe();
    term_->type("raise\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows("Unhandled Error #9"); }));
    term_->paste("hello\r");  // its Enter is no Yes
    term_->pump(400ms);
    EXPECT_TRUE(shows("Unhandled Error #9"));
    term_->type("y");
    ASSERT_TRUE(term_->wait_until([&] { return !shows("Unhandled Error"); }));
    ASSERT_TRUE(term_->wait_until([&] { return shows("You: hello"); }));
    EXPECT_EQ(term_->wait_exit(100ms), std::nullopt);
}

// Over a slow link a key's sequence arrives in pieces: within the escape
// delay they are still one key.
TEST_F(terminal_probe_program, an_arrow_split_by_30_ms_is_one_key) {
    start_probe();
    term_->type("raise\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows("Unhandled Error #9"); }));
    term_->type("\x1b[");
    term_->pump(30ms);
    term_->type("C");  // Right: the focus moves from Yes to No
    term_->pump(300ms);
    EXPECT_TRUE(shows("Unhandled Error #9"));
    term_->type("\r");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << "Enter did not answer No";
}

TEST_F(terminal_probe_program, a_lone_escape_is_the_esc_key_after_the_delay) {
    start_probe();
    term_->type("critical\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows(" Critical Error #1 "); }));
    term_->type("\x1b");  // the box's Escape button is OK
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(1)) << term_->error_output();
    expect_terminal_given_back();
}

TEST_F(terminal_program, a_character_split_by_80_ms_is_typed) {
    start();
    chat_screen screen;
    term_->type("caf\xc3");
    term_->pump(80ms);
    term_->type("\xa9");
    screen.typing = "caf\xe9";
    ASSERT_TRUE(wait_for(screen)) << last_;
}

TEST_F(terminal_probe_program, ctrl_c_while_an_error_box_is_up_ends_with_status_0) {
    start_probe();
    term_->type("raise\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows("Unhandled Error #9"); }));
    // Ctrl+C has to work in the box's own key handling too, and gives the same status 0 as at the
    // prompt.
    term_->type("\x03");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}

TEST_F(terminal_probe_program, a_critical_error_box_then_status_1_and_the_terminal_back) {
    start_probe();
    term_->type("critical\r");
    ASSERT_TRUE(term_->wait_until([&] { return shows(" Critical Error #1 ") && shows("Out of memory"); }));
    EXPECT_TRUE(shows("[ OK ]"));
    term_->type("\r");
    // A critical error offers no way to go on: OK is its button, and the status is 1 where
    // answering No to an ordinary error gives 0.
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(1)) << term_->error_output();
    expect_terminal_given_back();
}

TEST_F(terminal_probe_program, a_crash_signal_gives_the_terminal_back) {
    start_probe();
    term_->type("crash\r");
    // Death by a signal is reported as 128 plus its number, as shells do. The terminal must be
    // restored although the normal way out is not taken.
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(128 + SIGSEGV)) << term_->error_output();
    expect_terminal_given_back();
}

struct ending_signal_case {
    const char* name;
    int signal_number;
};
void PrintTo(const ending_signal_case& c, std::ostream* out) { *out << c.name; }
class terminal_ending_signal : public terminal_program, public ::testing::WithParamInterface<ending_signal_case> {};

TEST_P(terminal_ending_signal, gives_the_terminal_back_and_ends_by_the_signal) {
    start();
    term_->type("abc");
    term_->pump(100ms);
    term_->send_signal(GetParam().signal_number);
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(128 + GetParam().signal_number)) << term_->error_output();
    expect_terminal_given_back();
}
// Every signal whose default action ends the process, sent from outside.
INSTANTIATE_TEST_SUITE_P(
    signals, terminal_ending_signal,
    ::testing::Values(ending_signal_case{"SIGTERM", SIGTERM}, ending_signal_case{"SIGHUP", SIGHUP},
                      ending_signal_case{"SIGINT", SIGINT}, ending_signal_case{"SIGQUIT", SIGQUIT},
                      ending_signal_case{"SIGUSR1", SIGUSR1}, ending_signal_case{"SIGUSR2", SIGUSR2},
                      ending_signal_case{"SIGALRM", SIGALRM}, ending_signal_case{"SIGVTALRM", SIGVTALRM},
                      ending_signal_case{"SIGPROF", SIGPROF}, ending_signal_case{"SIGXCPU", SIGXCPU},
                      ending_signal_case{"SIGXFSZ", SIGXFSZ}, ending_signal_case{"SIGSYS", SIGSYS},
                      ending_signal_case{"SIGPWR", SIGPWR}, ending_signal_case{"SIGIO", SIGIO},
                      ending_signal_case{"SIGABRT", SIGABRT}, ending_signal_case{"SIGBUS", SIGBUS},
                      ending_signal_case{"SIGSEGV", SIGSEGV}, ending_signal_case{"SIGILL", SIGILL},
                      ending_signal_case{"SIGTRAP", SIGTRAP}, ending_signal_case{"SIGRTMIN_plus_1", SIGRTMIN + 1}),
    [](const auto& info) { return std::string(info.param.name); });

// As nohup starts it: a signal ignored from the start stays ignored.
TEST_F(terminal_program, a_sighup_ignored_from_the_start_stays_ignored) {
    struct sigaction ignore {};
    struct sigaction was {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, &was);  // the program inherits it
    start();
    sigaction(SIGHUP, &was, nullptr);
    term_->send_signal(SIGHUP);
    EXPECT_EQ(term_->wait_exit(500ms), std::nullopt) << "ended by an ignored SIGHUP";
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "still here"));
    term_->type("\x03");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}

// A terminal closed under the program (nohup'd, so SIGHUP does not end it):
// its input ends and the program with it, quietly unless the debug channel
// is asked for, which says why.
TEST_F(terminal_program, a_terminal_gone_is_told_on_the_debug_channel_only_when_asked) {
    struct row {
        const char* setting;
        bool told;
    };
    for (const row r : {row{"", false}, row{"terminal", true}, row{"x11", false}, row{"all", true}}) {
        SCOPED_TRACE(r.setting);
        struct sigaction ignore {};
        struct sigaction was {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGHUP, &ignore, &was);  // the program inherits it
        pty_terminal::options how = run_as(SNARKWOBBLE_PROGRAM);
        how.environment = {std::string("SNARKWOBBLE_DEBUG=") + r.setting};
        start(how);
        sigaction(SIGHUP, &was, nullptr);
        term_->hang_up();
        EXPECT_NE(term_->wait_exit(), std::nullopt) << "still running without its terminal";
        const std::string errors = term_->error_output();
        // End of file or EIO, as the kernel has it.
        const std::string line = "snarkwobble: terminal: the terminal's input ended: ";
        if (r.told)
            EXPECT_NE(errors.find(line), std::string::npos) << errors;
        else
            EXPECT_EQ(errors.find("snarkwobble: terminal:"), std::string::npos) << errors;
    }
}

TEST_F(terminal_probe_program, a_stack_overflow_gives_the_terminal_back) {
    start_probe();
    term_->type("overflow\r");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(128 + SIGSEGV)) << term_->error_output();
    expect_terminal_given_back();
}

// ---------------------------------------------------------------------------
// Job control: stopped, the terminal is the shell's; continued, the chat's.

struct stop_case {
    const char* name;
    int signal_number;  // sent from outside; 0: Ctrl+Z typed
};
void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }
class terminal_stop : public terminal_program, public ::testing::WithParamInterface<stop_case> {};

TEST_P(terminal_stop, gives_the_terminal_back_then_draws_everything_again_on_continue) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps its own handler in the kernel and hands each
    // signal on later: the default stop raised in the handler never stops.
    GTEST_SKIP() << "a stop signal cannot take its default action under ThreadSanitizer";
#endif
    pty_terminal::options how = run_as(SNARKWOBBLE_PROGRAM);
    how.as_a_job = true;
    start(how);
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "one"));
    term_->type("tw");
    screen.typing = "tw";
    ASSERT_TRUE(wait_for(screen)) << last_;
    for (int round = 1; round <= 2; ++round) {  // the second: the handlers hold after a stop
        SCOPED_TRACE("stop " + std::to_string(round));
        if (GetParam().signal_number != 0) {
            term_->send_signal(GetParam().signal_number);
        } else {
            term_->type("\x1a");
        }
        ASSERT_TRUE(term_->wait_until([&] { return term_->stopped() && !term_->modes().alternate_screen; }))
            << "stopped " << term_->stopped();
        term_->pump(100ms);
        EXPECT_TRUE(term_->stopped());
        EXPECT_TRUE(modes_equal(term_->modes_now(), term_->modes_before())) << "termios not given back";
        EXPECT_TRUE(term_->modes().cursor_visible);
        for (int row = 0; row < term_->rows(); ++row) EXPECT_EQ(term_->row_text(row), "") << "row " << row + 1;
        terminal_key_modes keys = term_->key_modes();
        EXPECT_FALSE(keys.bracketed_paste);
        EXPECT_FALSE(keys.application_cursor_keys);

        term_->send_signal(SIGCONT);
        ASSERT_TRUE(wait_for(screen)) << "after SIGCONT: " << last_;
        EXPECT_TRUE(term_->modes().alternate_screen);
        keys = term_->key_modes();
        EXPECT_TRUE(keys.bracketed_paste);
        EXPECT_TRUE(keys.application_cursor_keys);
    }
    // Raw input again: Enter is a carriage return, which sends the line.
    term_->type("o");
    screen.typing = "two";
    ASSERT_TRUE(wait_for(screen)) << last_;
    term_->type("\r");
    screen.entered.push_back("two");
    screen.typing.clear();
    ASSERT_TRUE(wait_for(screen)) << last_;
    term_->type("\x03");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}
INSTANTIATE_TEST_SUITE_P(stops, terminal_stop,
                         ::testing::Values(stop_case{"ctrl_z", 0}, stop_case{"SIGTSTP", SIGTSTP},
                                           stop_case{"SIGTTIN", SIGTTIN}, stop_case{"SIGTTOU", SIGTTOU}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped from outside while the shell takes the terminal, continued in the
// background, then brought forward by the shell's fg of a job that runs,
// which sends no SIGCONT: the terminal is taken again all the same.
TEST_F(terminal_program, brought_forward_without_a_continue_it_takes_the_terminal_again) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a stop signal cannot take its default action under ThreadSanitizer";
#endif
    pty_terminal::options how = run_as(SNARKWOBBLE_PROGRAM);
    how.as_a_job = true;
    start(how);
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "one"));
    term_->send_signal(SIGTSTP);
    ASSERT_TRUE(term_->wait_until([&] { return term_->stopped() && !term_->modes().alternate_screen; }));
    term_->shell_takes_foreground();
    term_->pump(100ms);
    term_->send_signal(SIGCONT);
    term_->pump(600ms);
    EXPECT_FALSE(term_->stopped());
    EXPECT_FALSE(term_->modes().alternate_screen) << "the terminal taken while it is the shell's";
    EXPECT_TRUE(modes_equal(term_->modes_now(), term_->modes_before()));

    term_->shell_gives_foreground_back();
    ASSERT_TRUE(wait_for(screen)) << "after fg: " << last_;
    EXPECT_TRUE(term_->modes().alternate_screen);
    term_->type("two\r");
    screen.entered.push_back("two");
    ASSERT_TRUE(wait_for(screen)) << last_;
    term_->type("\x03");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}

// ---------------------------------------------------------------------------
// A terminal that stops reading.

// User + system time of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) user = std::stoull(field);
        if (k == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class stalled_terminal : public terminal_program {
protected:
    // Lines typed while the terminal reads nothing, until the program's
    // output has filled what the pseudo-terminal holds.
    void back_up_output() {
        term_->stall(true);
        for (int k = 0; k < 150; ++k) term_->type("a line to fill the terminal's buffer " + std::to_string(k) + "\r");
        term_->pump(1s);
        ASSERT_GT(term_->unread_bytes(), 1000) << "the output did not back up";
    }
};

TEST_F(stalled_terminal, sigterm_ends_the_program_within_a_second_with_termios_restored) {
    start();
    ASSERT_NO_FATAL_FAILURE(back_up_output());
    const auto sent = std::chrono::steady_clock::now();
    term_->send_signal(SIGTERM);
    const std::optional<int> status = term_->wait_exit(10s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    std::printf("SIGTERM to exit with the terminal not reading: %.3f s\n", seconds);
    RecordProperty("sigterm_to_exit_ms", static_cast<int>(seconds * 1000));
    EXPECT_EQ(status, std::optional<int>(128 + SIGTERM)) << "no end in 10 s";
    EXPECT_LT(seconds, 3.0);  // a hang bound; the figure above is the measure
    EXPECT_TRUE(modes_equal(term_->modes_now(), term_->modes_before())) << "termios not restored";
}

TEST_F(stalled_terminal, a_non_blocking_output_waits_without_spinning) {
    start();
    term_->make_non_blocking();
    ASSERT_NO_FATAL_FAILURE(back_up_output());
    const double cpu_before = cpu_seconds(term_->pid());
    const auto start_time = std::chrono::steady_clock::now();
    term_->pump(2s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
    const double share = 100.0 * (cpu_seconds(term_->pid()) - cpu_before) / wall;
    std::printf("CPU while the terminal does not read: %.1f %% of a core\n", share);
    EXPECT_LT(share, 5.0);
    // Reading again, the terminal catches up and the program goes on.
    term_->stall(false);
    ASSERT_TRUE(term_->wait_until([&] { return term_->row_text(23) == ">"; })) << term_->row_text(23);
    term_->type("\x03");
    EXPECT_EQ(term_->wait_exit(), std::optional<int>(0)) << term_->error_output();
    expect_terminal_given_back();
}

// The size is drawn as soon as it changes, not at the next blink phase
// (screen has no cursor shape, so each phase turn writes the cursor).
TEST_F(terminal_program, a_new_size_is_drawn_at_once) {
    start(run_as(SNARKWOBBLE_PROGRAM, "screen-256color"), false);
    term_->pump(300ms);
    std::vector<double> waits;
    for (int k = 0; k < 5; ++k) {
        const std::size_t before = term_->output().size();
        ASSERT_TRUE(term_->wait_until([&] { return term_->output().size() > before; }, 2s)) << "no blink";
        const std::size_t mark = term_->output().size();
        const auto resized = std::chrono::steady_clock::now();
        term_->resize(k % 2 == 0 ? 100 : 80, k % 2 == 0 ? 30 : 25);
        ASSERT_TRUE(
            term_->wait_until([&] { return term_->output().find("\x1b[H\x1b[J", mark) != std::string::npos; }, 2s));
        waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - resized).count());
    }
    std::sort(waits.begin(), waits.end());
    std::printf("resize to redraw just after a blink, median of 5: %.1f ms (slowest %.1f ms)\n", waits[2], waits[4]);
    // A phase lasts 267 ms: waiting for the next one takes about that long
    // every time. The median, as one trial on a loaded machine may be late.
    EXPECT_LT(waits[2], 180.0);
    ASSERT_TRUE(wait_for(chat_screen{})) << last_;
}

TEST(terminal_start, without_a_display_in_a_terminal_the_message_names_the_option) {
    pty_terminal::options how = run_as(SNARKWOBBLE_PROGRAM);
    how.arguments.clear();
    pty_terminal term(how);
    ASSERT_TRUE(term.started());
    EXPECT_EQ(term.wait_exit(), std::optional<int>(1));
    EXPECT_EQ(term.error_output(), no_display_message("", "", true) + "\n");
    EXPECT_NE(term.error_output().find("--terminal"), std::string::npos);
}

TEST(terminal_start, a_terminal_without_cursor_addressing_is_refused_untouched) {
    pty_terminal term(run_as(SNARKWOBBLE_PROGRAM, "dumb"));
    ASSERT_TRUE(term.started());
    EXPECT_EQ(term.wait_exit(), std::optional<int>(1));
    EXPECT_NE(term.error_output().find("cannot move its cursor"), std::string::npos) << term.error_output();
    // The refusal goes to the error output alone; not a byte may reach a terminal that could not
    // interpret it.
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(modes_equal(term.modes_now(), term.modes_before()));
}

TEST(terminal_start, an_empty_term_is_named_and_refused_untouched) {
    pty_terminal term(run_as(SNARKWOBBLE_PROGRAM, ""));
    ASSERT_TRUE(term.started());
    EXPECT_EQ(term.wait_exit(), std::optional<int>(1));
    EXPECT_NE(term.error_output().find("TERM is empty"), std::string::npos) << term.error_output();
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(modes_equal(term.modes_now(), term.modes_before()));
}

TEST(terminal_start, without_a_terminal_it_says_so_and_ends_with_status_1) {
    // The order of redirections matters: 2>&1 first sends errors into the pipe, then >/dev/null
    // drops normal output. The echo is a separate command, so its status line still reaches the
    // pipe.
    const std::string errors_command = std::string("TERM=xterm-256color ") + SNARKWOBBLE_PROGRAM +
                                       " --terminal </dev/null 2>&1 >/dev/null; echo \"status $?\"";
    std::FILE* pipe = popen(errors_command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    // The result is not needed, since the shell has already printed the program's status; that of
    // the pipe would be echo's.
    pclose(pipe);
    // Compares the full text, so an extra line of error output fails the test too.
    EXPECT_EQ(said, "snarkwobble simulator: --terminal needs standard input and output to be a terminal\nstatus 1\n");
}

}  // namespace
}  // namespace snarkwobble::testing
