// The print engine: the right edge and the held cursor, wraps and scrolls of
// the print window, the control characters, fit_before_print, and which
// calls heed a pending error.
#include <mutex>
#include <tuple>

#include "runtime/run_state.h"
#include "screen/screen_internal.h"  // the page lock and the text memory
#include "screen_fixture.h"

namespace {

using namespace screen_testing;

using print_test = screen_test;

// Bits of locate's last argument, choosing which of the given values apply; both together make the
// 3 that other calls pass.
constexpr std::uint32_t ROW = 1, COLUMN = 2;

// Row 1 gives A and row 25 gives Y. The capitals never clash with the lower-case letters and
// digits that the cases print.
char row_letter(int row) { return static_cast<char>('A' + row - 1); }
// The result stays within 1 to 15, so no row is written in colour 0, and neighbouring rows always
// differ: row 14 gets 15, row 15 gets 1 and row 25 gets 11.
std::uint8_t row_colour(int row) { return static_cast<std::uint8_t>(1 + row % 15); }

// Every row filled with its own letter in its own colour: a scroll shows as
// whole rows that moved, a written space as a letter gone.
void fill_rows_with_letters() {
    for (int row = 1; row <= 25; ++row) {
        // Each row needs a locate of its own, because the print before it has left the cursor held
        // at column 80 of the row above.
        locate(row, 1, 0, 0, 0, ROW | COLUMN);
        set_color(row_colour(row), 0, 0, 1);
        // No newline: on rows 24 and 25 it would scroll the window and spoil the rows already
        // filled. The last print leaves the cursor held at row 25, column 80, so callers place it
        // themselves.
        print(std::string(80, row_letter(row)), 0);
    }
    // Back to 7 on 0, so that what a case prints does not take on the colour of row 25.
    set_color(7, 0, 0, 3);
}

// The untouched content of a row. After a scroll by one, row 1 is expected to equal letters(2).
std::string letters(int row) { return std::string(80, row_letter(row)); }

struct print_call {
    // A std::string and not a C string, because one case prints a zero byte in the middle of its
    // text.
    std::string text;
    // 1 ends the text with a new line, 0 leaves the cursor after the last character.
    int newline;
};

// What a row should read after the case: a whole-row expectation.
struct row_expectation {
    int row;
    // All 80 columns are given, so a stray character anywhere in the row fails the case.
    std::string chars;
};

struct print_case {
    const char* name;
    // A start_deferred of 0 is an ordinary cursor. 1 and 2 are both held ones, which the next
    // character releases to column 1 of the following row; with 2 the held cursor is also shown
    // there.
    int start_row, start_column, start_deferred;
    // Run in order on the same page, so the state one call leaves, above all a held cursor, is
    // what the next one starts from.
    std::vector<print_call> calls;
    cursor_state expected;
    // Only the rows listed are compared. An empty list means that the case is about the cursor
    // alone, as with most of the movement codes.
    std::vector<row_expectation> rows;
};

// Columns count from 1. The text overwrites as many characters as it is long, so the row keeps its
// length: with(letters(4), 1, "z") is a z followed by 79 D's. The row is taken by value, which
// leaves the caller's string unchanged.
std::string with(std::string row, int column, std::string_view text) {
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return row;
}

// Exactly one row of a character that no filled row contains.
const std::string eighty(80, 'q');

// Three rules explain most of the cases. A character in column 80 does not wrap at once: the
// cursor stays there, held, until the next character or line end takes it to the next row. The
// window is rows 1 to 24; leaving row 24 scrolls it by one row. Row 25 lies below it and is not
// moved, and a line end there scrolls the window and continues on row 24: ten digits from row 25,
// column 75 put six on that row and "6789" on row 24.
const std::vector<print_case>& print_cases() {
    // clang-format off
    static const std::vector<print_case> cases = {
        {.name = "80 characters with newline advance one row", .start_row = 3, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = eighty, .newline = 1}}, .expected = {.row = 4, .column = 1, .deferred = 0},
         .rows = {{.row = 3, .chars = eighty}, {.row = 4, .chars = letters(4)}}},
        {.name = "80 characters without newline hold the cursor", .start_row = 3, .start_column = 1,
         .start_deferred = 0, .calls = {{.text = eighty, .newline = 0}},
         .expected = {.row = 3, .column = 80, .deferred = 1},
         .rows = {{.row = 3, .chars = eighty}, {.row = 4, .chars = letters(4)}}},
        {.name = "held, then an empty text with newline", .start_row = 3, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = eighty, .newline = 0}, {.text = "", .newline = 1}},
         .expected = {.row = 4, .column = 1, .deferred = 0}, .rows = {{.row = 4, .chars = letters(4)}}},
        {.name = "held, then one character", .start_row = 3, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = eighty, .newline = 0}, {.text = "z", .newline = 0}},
         .expected = {.row = 4, .column = 2, .deferred = 0},
         .rows = {{.row = 3, .chars = eighty}, {.row = 4, .chars = with(letters(4), 1, "z")}}},
        {.name = "held (shown on the next row), then one character", .start_row = 3, .start_column = 80,
         .start_deferred = 2, .calls = {{.text = "z", .newline = 0}},
         .expected = {.row = 4, .column = 2, .deferred = 0},
         .rows = {{.row = 3, .chars = letters(3)}, {.row = 4, .chars = with(letters(4), 1, "z")}}},
        {.name = "held, an empty text without newline changes nothing", .start_row = 3, .start_column = 80,
         .start_deferred = 1, .calls = {{.text = "", .newline = 0}},
         .expected = {.row = 3, .column = 80, .deferred = 1}, .rows = {{.row = 3, .chars = letters(3)}}},
        {.name = "an empty text with newline", .start_row = 3, .start_column = 9, .start_deferred = 0,
         .calls = {{.text = "", .newline = 1}}, .expected = {.row = 4, .column = 1, .deferred = 0},
         .rows = {{.row = 3, .chars = letters(3)}}},
        {.name = "81 characters wrap the last one", .start_row = 3, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = eighty + "w", .newline = 0}}, .expected = {.row = 4, .column = 2, .deferred = 0},
         .rows = {{.row = 3, .chars = eighty}, {.row = 4, .chars = with(letters(4), 1, "w")}}},
        {.name = "81 characters with newline", .start_row = 3, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = eighty + "w", .newline = 1}}, .expected = {.row = 5, .column = 1, .deferred = 0},
         .rows = {{.row = 4, .chars = with(letters(4), 1, "w")}, {.row = 5, .chars = letters(5)}}},
        {.name = "bottom-right cell of the window does not scroll", .start_row = 24, .start_column = 80,
         .start_deferred = 0, .calls = {{.text = "a", .newline = 0}},
         .expected = {.row = 24, .column = 80, .deferred = 1},
         .rows = {{.row = 1, .chars = letters(1)}, {.row = 24, .chars = with(letters(24), 80, "a")}}},
        {.name = "the next character scrolls rows 1..24", .start_row = 24, .start_column = 80, .start_deferred = 0,
         .calls = {{.text = "a", .newline = 0}, {.text = "b", .newline = 0}},
         .expected = {.row = 24, .column = 2, .deferred = 0},
         .rows = {{.row = 1, .chars = letters(2)}, {.row = 22, .chars = letters(23)},
                  {.row = 23, .chars = with(letters(24), 80, "a")}, {.row = 24, .chars = "b" + std::string(79, ' ')},
                  {.row = 25, .chars = letters(25)}}},
        {.name = "a wrap on row 25 scrolls rows 1..24 and keeps row 25", .start_row = 25, .start_column = 75,
         .start_deferred = 0, .calls = {{.text = "0123456789", .newline = 0}},
         .expected = {.row = 24, .column = 5, .deferred = 0},
         .rows = {{.row = 1, .chars = letters(2)}, {.row = 23, .chars = letters(24)},
                  {.row = 24, .chars = "6789" + std::string(76, ' ')},
                  {.row = 25, .chars = with(letters(25), 75, "012345")}}},
        {.name = "a new line on row 25 continues on row 24", .start_row = 25, .start_column = 3, .start_deferred = 0,
         .calls = {{.text = "", .newline = 1}, {.text = "x", .newline = 0}},
         .expected = {.row = 24, .column = 2, .deferred = 0},
         .rows = {{.row = 23, .chars = letters(24)}, {.row = 24, .chars = "x" + std::string(79, ' ')},
                  {.row = 25, .chars = letters(25)}}},
        {.name = "zero and other low bytes are glyphs", .start_row = 2, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = std::string("\x00\x01\x1b\x7f\xff", 5), .newline = 0}},
         .expected = {.row = 2, .column = 6, .deferred = 0},
         .rows = {{.row = 2, .chars = with(letters(2), 1, std::string("\x00\x01\x1b\x7f\xff", 5))}}},
        {.name = "tab at column 1", .start_row = 2, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = "\t", .newline = 0}}, .expected = {.row = 2, .column = 9, .deferred = 0},
         .rows = {{.row = 2, .chars = with(letters(2), 1, "        ")}}},
        {.name = "tab at column 8", .start_row = 2, .start_column = 8, .start_deferred = 0,
         .calls = {{.text = "\t", .newline = 0}}, .expected = {.row = 2, .column = 9, .deferred = 0},
         .rows = {{.row = 2, .chars = with(letters(2), 8, " ")}}},
        {.name = "tab at column 9", .start_row = 2, .start_column = 9, .start_deferred = 0,
         .calls = {{.text = "\t", .newline = 0}}, .expected = {.row = 2, .column = 17, .deferred = 0},
         .rows = {{.row = 2, .chars = with(letters(2), 9, "        ")}}},
        {.name = "tab between characters", .start_row = 2, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = "ab\tc", .newline = 0}}, .expected = {.row = 2, .column = 10, .deferred = 0},
         .rows = {{.row = 2, .chars = with(letters(2), 1, "ab      c")}}},
        {.name = "tab at column 73 runs to 80 and holds", .start_row = 2, .start_column = 73, .start_deferred = 0,
         .calls = {{.text = "\t", .newline = 0}}, .expected = {.row = 2, .column = 80, .deferred = 1},
         .rows = {{.row = 2, .chars = with(letters(2), 73, "        ")}, {.row = 3, .chars = letters(3)}}},
        {.name = "tab at column 75 with newline: one new line only", .start_row = 2, .start_column = 75,
         .start_deferred = 0, .calls = {{.text = "\t", .newline = 1}},
         .expected = {.row = 3, .column = 1, .deferred = 0},
         .rows = {{.row = 2, .chars = with(letters(2), 75, "      ")}, {.row = 3, .chars = letters(3)}}},
        {.name = "tab at column 80 then a character", .start_row = 2, .start_column = 80, .start_deferred = 0,
         .calls = {{.text = "\tz", .newline = 0}}, .expected = {.row = 3, .column = 2, .deferred = 0},
         .rows = {{.row = 2, .chars = with(letters(2), 80, " ")}, {.row = 3, .chars = with(letters(3), 1, "z")}}},
        {.name = "code 13 at the end with newline advances two rows", .start_row = 3, .start_column = 1,
         .start_deferred = 0, .calls = {{.text = "ab\r", .newline = 1}},
         .expected = {.row = 5, .column = 1, .deferred = 0},
         .rows = {{.row = 3, .chars = with(letters(3), 1, "ab")}, {.row = 4, .chars = letters(4)}}},
        {.name = "code 10 starts a new line", .start_row = 3, .start_column = 4, .start_deferred = 0,
         .calls = {{.text = "ab\ncd", .newline = 0}}, .expected = {.row = 4, .column = 3, .deferred = 0},
         .rows = {{.row = 3, .chars = with(letters(3), 4, "ab")}, {.row = 4, .chars = with(letters(4), 1, "cd")}}},
        {.name = "code 13 on the window's bottom row scrolls", .start_row = 24, .start_column = 4, .start_deferred = 0,
         .calls = {{.text = "\r", .newline = 0}}, .expected = {.row = 24, .column = 1, .deferred = 0},
         .rows = {{.row = 23, .chars = letters(24)}, {.row = 24, .chars = std::string(80, ' ')}}},
        {.name = "code 11 goes to the window's first row", .start_row = 9, .start_column = 7, .start_deferred = 0,
         .calls = {{.text = "\vk", .newline = 0}}, .expected = {.row = 1, .column = 2, .deferred = 0},
         .rows = {{.row = 1, .chars = with(letters(1), 1, "k")}}},
        {.name = "code 28 at the last column inside the window", .start_row = 5, .start_column = 80,
         .start_deferred = 0, .calls = {{.text = "\x1c", .newline = 0}},
         .expected = {.row = 6, .column = 1, .deferred = 0}, .rows = {}},
        {.name = "code 28 at the window's bottom-right cell", .start_row = 24, .start_column = 80, .start_deferred = 0,
         .calls = {{.text = "\x1c", .newline = 0}}, .expected = {.row = 24, .column = 80, .deferred = 0}, .rows = {}},
        {.name = "code 28 below the window", .start_row = 25, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1c", .newline = 0}}, .expected = {.row = 25, .column = 6, .deferred = 0}, .rows = {}},
        {.name = "code 28 at the end of row 25", .start_row = 25, .start_column = 80, .start_deferred = 0,
         .calls = {{.text = "\x1c", .newline = 0}}, .expected = {.row = 25, .column = 80, .deferred = 0}, .rows = {}},
        {.name = "code 29 at column 1 inside the window", .start_row = 5, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = "\x1d", .newline = 0}}, .expected = {.row = 4, .column = 80, .deferred = 0}, .rows = {}},
        {.name = "code 29 at the window's first cell", .start_row = 1, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = "\x1d", .newline = 0}}, .expected = {.row = 1, .column = 1, .deferred = 0}, .rows = {}},
        {.name = "code 29 on the window's first row", .start_row = 1, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1d", .newline = 0}}, .expected = {.row = 1, .column = 4, .deferred = 0}, .rows = {}},
        {.name = "code 29 at column 1 of row 25", .start_row = 25, .start_column = 1, .start_deferred = 0,
         .calls = {{.text = "\x1d", .newline = 0}}, .expected = {.row = 25, .column = 1, .deferred = 0}, .rows = {}},
        {.name = "code 30 inside the window", .start_row = 5, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1e", .newline = 0}}, .expected = {.row = 4, .column = 5, .deferred = 0}, .rows = {}},
        {.name = "code 30 on the window's first row", .start_row = 1, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1e", .newline = 0}}, .expected = {.row = 1, .column = 5, .deferred = 0}, .rows = {}},
        {.name = "code 30 below the window", .start_row = 25, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1e", .newline = 0}}, .expected = {.row = 25, .column = 5, .deferred = 0}, .rows = {}},
        {.name = "code 31 inside the window", .start_row = 5, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1f", .newline = 0}}, .expected = {.row = 6, .column = 5, .deferred = 0}, .rows = {}},
        {.name = "code 31 on the window's bottom row", .start_row = 24, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1f", .newline = 0}}, .expected = {.row = 24, .column = 5, .deferred = 0}, .rows = {}},
        {.name = "code 31 below the window", .start_row = 25, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1f", .newline = 0}}, .expected = {.row = 25, .column = 5, .deferred = 0}, .rows = {}},
        {.name = "cursor codes write nothing", .start_row = 5, .start_column = 5, .start_deferred = 0,
         .calls = {{.text = "\x1c\x1d\x1e\x1f", .newline = 0}}, .expected = {.row = 5, .column = 5, .deferred = 0},
         .rows = {{.row = 5, .chars = letters(5)}, {.row = 4, .chars = letters(4)}}},
        {.name = "a control character at the end still gets the final new line", .start_row = 5, .start_column = 5,
         .start_deferred = 0, .calls = {{.text = "\x1c", .newline = 1}},
         .expected = {.row = 6, .column = 1, .deferred = 0}, .rows = {}},
    };
    // clang-format on
    return cases;
}

// The table drives one loop: each case gets a fresh page full of letters, a cursor, its prints,
// and then a look at the cursor and the listed rows.
TEST_F(print_test, prints_from_a_cursor_land_where_the_rules_say) {
    for (const print_case& c : print_cases()) {
        SCOPED_TRACE(c.name);
        // The cases scroll, overwrite and hold the cursor, so without a new state each would
        // depend on the one before it.
        fresh_state(host_);
        fill_rows_with_letters();
        // Has to follow the filling, which moves the cursor to the last row and leaves it held.
        put_cursor(c.start_row, c.start_column, c.start_deferred);
        for (const print_call& call : c.calls) print(call.text, call.newline);
        EXPECT_EQ(cursor_of(page0()), c.expected);
        // Rows are compared as whole strings; the row number is printed because one case may list
        // up to five of them.
        for (const row_expectation& r : c.rows) EXPECT_EQ(row_chars(page0(), r.row), r.chars) << "row " << r.row;
        EXPECT_EQ(pending(), 0u);
    }
}

TEST_F(print_test, a_scroll_moves_whole_rows_with_their_colours) {
    // Letters and colours both identify the row they came from, so characters moved without their
    // attributes would be found out.
    fill_rows_with_letters();
    put_cursor(24, 1);
    // An empty text with a newline writes no cell, so whatever changes on the page is the work of
    // the scroll.
    print("", 1);
    // Stops at 23, since row 24 is the blank row that came in. Row 23 now holds the X's of row 24,
    // in that row's colour 10.
    for (int row = 1; row <= 23; ++row) {
        EXPECT_EQ(row_chars(page0(), row), letters(row + 1)) << row;
        EXPECT_EQ(row_attributes(page0(), row), std::vector<std::uint8_t>(80, row_colour(row + 1))) << row;
    }
    // Row 25 keeps its own colour 11, which shows that the scroll ended at the window's bottom.
    EXPECT_EQ(row_attributes(page0(), 25), std::vector<std::uint8_t>(80, row_colour(25)));
}

TEST_F(print_test, a_scrolled_in_row_is_blank_in_the_current_colours) {
    fill_rows_with_letters();
    // Chosen after the filling so that the new row's colours match neither the start-up 7 nor the
    // colour of any row that moved.
    set_color(14, 1, 0, 3);
    put_cursor(24, 1);
    print("", 1);
    EXPECT_EQ(row_chars(page0(), 24), std::string(80, ' '));
    EXPECT_EQ(row_attributes(page0(), 24), std::vector<std::uint8_t>(80, attribute_of(14, 1)));
    // Reads the background from bits 4 to 6 directly, without relying on attribute_of: 14 on 1 is
    // 0x1E, and 0x1E >> 4 is 1.
    EXPECT_EQ((row_attributes(page0(), 24)[0] >> 4) & 7, 1) << "blue background";
}

TEST_F(print_test, a_scroll_stays_inside_a_smaller_window) {
    fill_rows_with_letters();
    // The window becomes rows 5 to 10, with filled rows on both sides that a scroll must leave
    // alone.
    set_print_window(5, 10, 1);
    locate(10, 1, 0, 0, 0, ROW | COLUMN);
    print("", 1);
    // Rows 4 and 11 touch the window and would be the first to suffer from a bound that is off by
    // one; the others stand for the rows further out.
    for (int row : {1, 4, 11, 24, 25}) EXPECT_EQ(row_chars(page0(), row), letters(row)) << row;
    // Row 5 takes the F's of row 6, and so on down to row 9, which takes the J's of row 10.
    for (int row = 5; row <= 9; ++row) EXPECT_EQ(row_chars(page0(), row), letters(row + 1)) << row;
    EXPECT_EQ(row_chars(page0(), 10), std::string(80, ' '));
    // The cursor stays on the window's bottom row: the rows moved up beneath it.
    EXPECT_EQ(cursor_of(page0()), (cursor_state{10, 1, 0}));
}

TEST_F(print_test, a_one_row_window_blanks_its_row_on_a_new_line) {
    fill_rows_with_letters();
    // First and last row are the same, so a scroll has no row to move and can only blank this one.
    set_print_window(25, 25, 1);
    print("Press", 0);
    print("", 1);
    EXPECT_EQ(row_chars(page0(), 25), std::string(80, ' '));
    // The row above lies outside the window; a scroll that copied row 25 upwards would overwrite
    // it.
    EXPECT_EQ(row_chars(page0(), 24), letters(24));
    // With no lower row in the window the cursor returns to column 1 of the same row.
    EXPECT_EQ(cursor_of(page0()), (cursor_state{25, 1, 0}));
}

TEST_F(print_test, code_12_clears_the_screen_in_the_middle_of_a_text) {
    fill_rows_with_letters();
    set_color(2, 0, 0, 3);
    put_cursor(7, 7);
    // The x and y go to row 7 and are wiped by the form feed, which also sends the cursor home.
    // Only the text after it is left, at row 1, column 1.
    print("xy\fab", 0);
    EXPECT_EQ(row_chars(page0(), 1), "ab" + std::string(78, ' '));
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(row_chars(page0(), row), std::string(80, ' ')) << row;
    // The page's very last cell, below the print window: the clear covers all 25 rows and uses the
    // current colours, not the start-up ones.
    EXPECT_EQ(cell_at(page0(), 25, 80).attribute, attribute_of(2, 0));
    // Column 3, because the two letters after the clear have moved the cursor on from column 1.
    EXPECT_EQ(cursor_of(page0()), (cursor_state{1, 3, 0}));
}

TEST_F(print_test, code_7_prints_nothing_and_sleeps_250_ms_with_the_lock_free) {
    bool lock_was_free = false;
    // Runs inside the sleep, the only moment at which the state of the lock is of interest.
    host_.on_sleep = [&](int) {
        // try_to_lock returns at once instead of waiting, so a lock still held gives a false
        // result here and not a hang. The probe releases what it got when the callback ends.
        std::unique_lock probe(pages.lock, std::try_to_lock);
        lock_was_free = probe.owns_lock();
    };
    // The text is written as two literals because b is a hexadecimal digit: in one piece, \x07b
    // would be the single character 0x7B and not a bell followed by a letter.
    print(
        "a\x07"
        "b",
        0);
    // One bell, one sleep, which also shows that the letters around it cause none.
    EXPECT_EQ(host_.sleeps(), std::vector<int>{250});
    EXPECT_TRUE(lock_was_free) << "the display must not wait for the bell";
    // The b stands right after the a, so the bell took up no cell.
    EXPECT_EQ(row_chars(page0(), 1).substr(0, 3), "ab ");
    EXPECT_EQ(cursor_of(page0()), (cursor_state{1, 3, 0}));

    // A bell as the last byte keeps the final new line; a held cursor is
    // released before it.
    host_.forget_sleeps();
    // The trace: the held cursor moves to row 4, column 1, the two bells leave it there, and the
    // final new line takes it to row 5.
    put_cursor(3, 80, 1);
    print("\x07\x07", 1);
    EXPECT_EQ(host_.sleeps(), (std::vector<int>{250, 250}));
    EXPECT_EQ(cursor_of(page0()), (cursor_state{5, 1, 0}));
}

struct fit_case {
    const char* name;
    // The row is 4 in every case. The length stands for the text, which the loop builds from it.
    int column, deferred, length;
    cursor_state expected;
};

// A text fits if column + length - 1 is at most 80: from column 75, six bytes end at 80 and stay,
// while seven would end at 81 and move to the next row. Column 1 is exempt, because a new line
// would win no room there, and a held cursor is passed over, since the print itself will release
// it.
TEST_F(print_test, fit_before_print_moves_only_a_text_that_does_not_fit) {
    // clang-format off
    const fit_case cases[] = {
        {.name = "6 bytes from column 75 fit", .column = 75, .deferred = 0, .length = 6,
         .expected = {.row = 4, .column = 75, .deferred = 0}},
        {.name = "7 bytes from column 75 do not", .column = 75, .deferred = 0, .length = 7,
         .expected = {.row = 5, .column = 1, .deferred = 0}},
        {.name = "a long text from column 1 stays", .column = 1, .deferred = 0, .length = 300,
         .expected = {.row = 4, .column = 1, .deferred = 0}},
        {.name = "a held cursor is left to print_text", .column = 80, .deferred = 1, .length = 7,
         .expected = {.row = 4, .column = 80, .deferred = 1}},
        {.name = "control bytes count too", .column = 79, .deferred = 0, .length = 3,
         .expected = {.row = 5, .column = 1, .deferred = 0}},
        {.name = "an empty text fits anywhere", .column = 80, .deferred = 0, .length = 0,
         .expected = {.row = 4, .column = 80, .deferred = 0}},
    };
    // clang-format on
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.name);
        put_cursor(4, c.column, c.deferred);
        // Length 3 stands for the case of control bytes: a tab, a carriage return and code 28.
        // They count one each whatever they would do when printed, so from column 79 they would
        // end at 81 and do not fit.
        fit(c.length == 3 ? std::string("\t\r\x1c") : std::string(static_cast<std::size_t>(c.length), 'f'));
        // No call to print comes between, so the cursor is as the fit alone left it.
        EXPECT_EQ(cursor_of(page0()), c.expected);
    }
}

TEST_F(print_test, fit_before_print_on_the_bottom_row_scrolls) {
    fill_rows_with_letters();
    put_cursor(24, 78);
    // Four bytes from column 78 would end at column 81, and the new line that follows falls on the
    // window's bottom row.
    fit("abcd");
    EXPECT_EQ(cursor_of(page0()), (cursor_state{24, 1, 0}));
    // Row 24 has moved up by one although no text has been printed yet.
    EXPECT_EQ(row_chars(page0(), 23), letters(24));
}

TEST_F(print_test, put_char_stores_without_moving_the_cursor) {
    set_color(5, 3, 0, 3);
    put_cursor(6, 9);
    // The stored character takes the current colours, 5 on 3, like a printed one; only the step to
    // the next column is left out.
    put_char('Q');
    EXPECT_EQ(cell_at(page0(), 6, 9).character, 'Q');
    EXPECT_EQ(cell_at(page0(), 6, 9).attribute, attribute_of(5, 3));
    EXPECT_EQ(cursor_of(page0()), (cursor_state{6, 9, 0}));
}

TEST_F(print_test, a_cursor_set_off_the_page_is_never_written_through) {
    // A copy of the whole text memory, so a write that lands on another row or in the spare bytes
    // after the page is found too.
    const std::vector<std::uint8_t> before(pages.text_memory.begin(), pages.text_memory.end());
    // One step over each edge of the page. Calculated without a check, row 26 would fall into the
    // spare bytes after page 0's 4000, and column 81 onto the first cell of row 2.
    for (const auto& position : {std::pair{26, 1}, std::pair{0, 1}, std::pair{1, 81}, std::pair{1, 0}}) {
        put_cursor(position.first, position.second);
        put_char('!');
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), pages.text_memory.begin()));
}

TEST_F(print_test, new_line_moves_to_column_1_of_the_next_row) {
    put_cursor(6, 40);
    new_line();
    // Row 6 is well inside the window, so nothing scrolls; the scrolling new line is covered by
    // the tests on row 24.
    EXPECT_EQ(cursor_of(page0()), (cursor_state{7, 1, 0}));
}

TEST_F(print_test, a_pending_error_stops_print_text_only) {
    fill_rows_with_letters();
    put_cursor(24, 10);
    // Set directly, after the page has been filled, because print would refuse to fill it with an
    // error pending.
    shared_run_state.pending_error = 5;
    // Would have written on row 24 and scrolled the window, so an unchanged row and cursor show
    // that neither half of the call took place.
    print("ignored", 1);
    EXPECT_EQ(row_chars(page0(), 24), letters(24));
    EXPECT_EQ(cursor_of(page0()), (cursor_state{24, 10, 0}));

    put_char('p');
    EXPECT_EQ(cell_at(page0(), 24, 10).character, 'p');
    // 75 bytes from column 10 would end at column 84, so the fit starts a new line on row 24 and
    // scrolls. The text itself is only measured, which is why no f appears.
    fit(std::string(75, 'f'));
    EXPECT_EQ(cursor_of(page0()), (cursor_state{24, 1, 0}));
    EXPECT_EQ(row_chars(page0(), 23), with(letters(24), 10, "p")) << "the fit's new line scrolled";
    new_line();
    // The second scroll carries the row with the p from 23 up to 22.
    EXPECT_EQ(row_chars(page0(), 22), with(letters(24), 10, "p"));
    // The calls that went ahead neither cleared the error nor replaced it.
    EXPECT_EQ(pending(), 5u);
}

TEST_F(print_test, printing_goes_to_the_write_page_only) {
    // Copied while page 0 is still blank with its cursor at the top left, so any trace of the
    // print on page 0 would stand out.
    const std::int32_t copy = copy_page(0);
    select_write_page(copy);
    // The newline belongs to the test: the cursor must move on the copy and not on page 0.
    print("elsewhere", 1);
    EXPECT_EQ(row_chars(*find_page(copy), 1).substr(0, 9), "elsewhere");
    EXPECT_EQ(row_chars(page0(), 1), std::string(80, ' '));
    EXPECT_EQ(cursor_of(page0()), (cursor_state{1, 1, 0}));
}

// No column of a page narrower than 8 is a multiple of 8: a tab there ends
// where its spaces wrap, at column 1, which is itself a tab stop. A wider
// page whose width is no multiple of 8 goes on past the wrap to column 9.
TEST_F(print_test, a_tab_on_a_page_narrower_than_8_columns_ends_at_its_wrap) {
    struct narrow_case {
        // The cases run from 1 to 7 columns, where the tab ends at the wrap, and add 9 and 83,
        // where it goes on to column 9.
        int width, start_column;
        const char* text;
        // With 1 on a 7-column page the tab fills the row and holds, and the final new line then
        // moves down one row, not two.
        int newline;
        // Two traces: on 7 columns, "\t\t" from column 6 fills 6 and 7 and holds, then the second
        // tab fills row 2 and holds at its end. On 83 columns, a tab from 81 fills 81 to 83, wraps
        // and writes eight more spaces, so the x lands in column 9 and the cursor in 10.
        cursor_state expected;
    };
    // clang-format off
    const narrow_case cases[] = {
        {.width = 1, .start_column = 1, .text = "\tx", .newline = 0,
         .expected = {.row = 2, .column = 1, .deferred = 1}},
        {.width = 2, .start_column = 1, .text = "\tx", .newline = 0,
         .expected = {.row = 2, .column = 2, .deferred = 0}},
        {.width = 5, .start_column = 3, .text = "\tx", .newline = 0,
         .expected = {.row = 2, .column = 2, .deferred = 0}},
        {.width = 7, .start_column = 1, .text = "\t", .newline = 1, .expected = {.row = 2, .column = 1, .deferred = 0}},
        {.width = 7, .start_column = 1, .text = "\t", .newline = 0, .expected = {.row = 1, .column = 7, .deferred = 1}},
        {.width = 7, .start_column = 6, .text = "\t\t", .newline = 0,
         .expected = {.row = 2, .column = 7, .deferred = 1}},
        {.width = 83, .start_column = 81, .text = "\tx", .newline = 0,
         .expected = {.row = 2, .column = 10, .deferred = 0}},
        {.width = 9, .start_column = 9, .text = "\tx", .newline = 0, .expected = {.row = 2, .column = 9, .deferred = 1}},
    };
    // clang-format on
    for (const narrow_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " columns from " + std::to_string(c.start_column));
        // Discards the page of the previous case and makes page 0 the write page again.
        set_text_mode();
        // Four rows give a window of rows 1 to 3. The expected cursors go no lower than row 2, so
        // no scroll blurs where the wrap ended.
        const std::int32_t slot = new_page(nullptr, c.width, 4, 0);
        ASSERT_GT(slot, 1);
        select_write_page(-slot);
        put_cursor(1, c.start_column);
        print(c.text, c.newline);
        // Looked up by handle, since the cursor wanted is the new page's and not page 0's.
        EXPECT_EQ(cursor_of(*find_page(-slot)), c.expected);
    }
}

// The largest pages a record can hold, 32767 columns or rows with a small
// other side: a step past the last column or row must not wrap the 16-bit
// cursor fields (a wrapped cursor would next be written through off the page).
constexpr int MOST = 32767;

struct extreme_case {
    const char* name;
    // One side is at the limit and the other is 2 or 3, which keeps the page small while still
    // leaving a row or column to wrap into.
    int width, height;
    int window_bottom;  // 0: the page's default window
    int start_row, start_column;
    std::vector<print_call> calls;
    cursor_state expected;
    // Single cells are listed in place of whole rows, because a row of the widest page has 32767
    // characters.
    std::vector<std::tuple<int, int, char>> cells;  // row, column, character
};

// The danger is the step to 32768, which a signed 16-bit field would hold as -32768. The cases
// approach it by plain characters, a tab, the cursor codes, wraps and scrolls, along columns as
// well as rows.
TEST_F(print_test, the_engine_steps_past_the_last_column_and_row_of_the_largest_pages) {
    // As long as the widest row, so one print fills it exactly and the cursor has to hold in its
    // last column.
    const std::string full_row(MOST, 'a');
    // clang-format off
    const extreme_case cases[] = {
        {.name = "a full widest row without newline holds the cursor", .width = MOST, .height = 3, .window_bottom = 0,
         .start_row = 1, .start_column = 1, .calls = {{.text = full_row, .newline = 0}},
         .expected = {.row = 1, .column = MOST, .deferred = 1}, .cells = {{1, MOST, 'a'}, {2, 1, ' '}}},
        {.name = "the next character wraps to the next row", .width = MOST, .height = 3, .window_bottom = 0,
         .start_row = 1, .start_column = 1, .calls = {{.text = full_row, .newline = 0}, {.text = "b", .newline = 0}},
         .expected = {.row = 2, .column = 2, .deferred = 0}, .cells = {{1, MOST, 'a'}, {2, 1, 'b'}}},
        {.name = "a text one longer than the widest row", .width = MOST, .height = 3, .window_bottom = 0,
         .start_row = 1, .start_column = 1, .calls = {{.text = full_row + "b", .newline = 0}},
         .expected = {.row = 2, .column = 2, .deferred = 0}, .cells = {{1, MOST, 'a'}, {2, 1, 'b'}}},
        {.name = "a full widest row with newline", .width = MOST, .height = 3, .window_bottom = 0, .start_row = 1,
         .start_column = 1, .calls = {{.text = full_row, .newline = 1}},
         .expected = {.row = 2, .column = 1, .deferred = 0}, .cells = {{2, 1, ' '}}},
        {.name = "one character in the widest row's last column", .width = MOST, .height = 3, .window_bottom = 0,
         .start_row = 1, .start_column = MOST, .calls = {{.text = "c", .newline = 0}},
         .expected = {.row = 1, .column = MOST, .deferred = 1}, .cells = {{1, MOST, 'c'}}},
        {.name = "two characters from the widest row's last column", .width = MOST, .height = 3, .window_bottom = 0,
         .start_row = 1, .start_column = MOST, .calls = {{.text = "cd", .newline = 0}},
         .expected = {.row = 2, .column = 2, .deferred = 0}, .cells = {{1, MOST, 'c'}, {2, 1, 'd'}}},
        {.name = "a tab runs to the widest row's end and holds", .width = MOST, .height = 3, .window_bottom = 0,
         .start_row = 1, .start_column = MOST - 2, .calls = {{.text = "\t", .newline = 0}},
         .expected = {.row = 1, .column = MOST, .deferred = 1}, .cells = {{1, MOST, ' '}}},
        {.name = "cursor right from the widest row's last column", .width = MOST, .height = 3, .window_bottom = 0,
         .start_row = 1, .start_column = MOST, .calls = {{.text = "\x1c", .newline = 0}},
         .expected = {.row = 2, .column = 1, .deferred = 0}, .cells = {}},
        {.name = "cursor left from column 1 to the widest row's end", .width = MOST, .height = 3, .window_bottom = 0,
         .start_row = 2, .start_column = 1, .calls = {{.text = "\x1d", .newline = 0}},
         .expected = {.row = 1, .column = MOST, .deferred = 0}, .cells = {}},
        {.name = "a wrap on the tallest page's last row scrolls", .width = 2, .height = MOST, .window_bottom = 0,
         .start_row = MOST, .start_column = 1, .calls = {{.text = "abc", .newline = 0}},
         .expected = {.row = MOST - 1, .column = 2, .deferred = 0},
         .cells = {{MOST, 1, 'a'}, {MOST, 2, 'b'}, {MOST - 1, 1, 'c'}, {MOST - 2, 1, ' '}}},
        {.name = "a new line on the tallest page's last row", .width = 2, .height = MOST, .window_bottom = 0,
         .start_row = MOST, .start_column = 2, .calls = {{.text = "", .newline = 1}},
         .expected = {.row = MOST - 1, .column = 1, .deferred = 0}, .cells = {}},
        {.name = "a window down to the tallest page's last row scrolls", .width = 2, .height = MOST,
         .window_bottom = MOST, .start_row = MOST - 1, .start_column = 1, .calls = {{.text = "abcde", .newline = 0}},
         .expected = {.row = MOST, .column = 2, .deferred = 0},
         .cells = {{MOST - 2, 1, 'a'}, {MOST - 1, 1, 'c'}, {MOST, 1, 'e'}}},
        {.name = "cursor down stops at the tallest window's bottom", .width = 2, .height = MOST, .window_bottom = MOST,
         .start_row = MOST, .start_column = 1, .calls = {{.text = "\x1f", .newline = 0}},
         .expected = {.row = MOST, .column = 1, .deferred = 0}, .cells = {}},
    };
    // clang-format on
    for (const extreme_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also drops the large page of the previous case, so these pages do not pile up.
        set_text_mode();
        // Cells of the page's own, blank at first, which is why the cases can expect a space
        // wherever nothing was written.
        const std::int32_t slot = new_page(nullptr, c.width, c.height, 0);
        ASSERT_GT(slot, 1);
        select_write_page(-slot);
        // Only the cases with a window down to the last row need this. The default ends one row
        // earlier, at 32766 on the tallest pages, where the last row would not scroll.
        if (c.window_bottom != 0) set_print_window(1, c.window_bottom, 1);
        // Placed after the window is set, so the start position holds whatever setting the window
        // does to the cursor.
        put_cursor(c.start_row, c.start_column);
        // In the case with "abcde", two columns wide, ab fills row 32766 and cd row 32767; the e
        // then scrolls both up by one and takes the last row for itself.
        for (const print_call& call : c.calls) print(call.text, call.newline);
        const screen_page& page = *find_page(-slot);
        EXPECT_EQ(cursor_of(page), c.expected);
        // Row and column count from 1, as for the cursor. Cases about movement alone have an empty
        // list and skip this loop.
        for (const auto& [row, column, character] : c.cells)
            EXPECT_EQ(static_cast<char>(cell_at(page, row, column).character), character)
                << "row " << row << ", column " << column;
        // Reaching the limit of the fields is ordinary printing and must not raise an error.
        EXPECT_EQ(pending(), 0u);
    }
}

}  // namespace
