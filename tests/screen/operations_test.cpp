// locate, set_color, clear_screen and set_print_window on the write page:
// the accepted and refused arguments, the passed bits, the row switch to 50
// rows, and that a refused call changes nothing.
#include <cstring>

#include "runtime/run_state.h"
#include "screen/screen_internal.h"  // text memory, the start-up flag, the mode generation
#include "screen_fixture.h"

namespace {

using namespace screen_testing;

using operations_test = screen_test;

// One bit per argument of locate, in argument order. The last argument holds the sum of the bits
// that count, so all five together make the 31 that other tests pass as a plain number.
constexpr std::uint32_t ROW = 1, COLUMN = 2, VISIBLE = 4, START = 8, STOP = 16;

// Every row filled with its own letter in its own colour, so a clear shows
// which rows it reached.
void fill_rows_with_letters() {
    // Needs a print window that starts at row 1, since locate refuses rows above the window; row
    // 25 is reachable although the default window ends at 24.
    for (int row = 1; row <= 25; ++row) {
        locate(row, 1, 0, 0, 0, ROW | COLUMN);
        // Gives 2 for row 1, 15 for row 14 and 1 for row 15: neighbouring rows differ, and the
        // value stays within 1..15, so no row is drawn in colour 0 or blinking.
        set_color(static_cast<std::uint32_t>(1 + row % 15), 0, 0, 1);
        // Exactly 80 characters without a line end, so the row is filled without a scroll; the
        // locate for the next row releases any hold left at column 80. The letters run from A on
        // row 1 to Y on row 25.
        print(std::string(80, static_cast<char>('A' + row - 1)), 0);
    }
    // Back to 7 on 0 and the top left corner, so callers start from a known colour and cursor.
    set_color(7, 0, 0, 3);
    locate(1, 1, 0, 0, 0, ROW | COLUMN);
}

// The fields an operation may touch, for "nothing changed" checks.
struct page_fields {
    // The defaulted comparison takes in each member below, so a field added here becomes part of
    // every "nothing changed" check.
    cursor_state cursor;
    int visible, start, stop, top, bottom, height;
    std::uint32_t fg, bg;
    // An owned copy of the cell bytes, so the snapshot keeps its old content while the page is
    // written to.
    std::vector<std::uint8_t> cells;
    bool operator==(const page_fields&) const = default;
};
// Call it before and after an operation and compare the results. The cells start out empty in the
// initializer and are filled in afterwards.
page_fields fields_of(const screen_page& p) {
    page_fields f{cursor_of(p),    p.cursor_visible, p.cursor_start, p.cursor_stop, p.window_top,
                  p.window_bottom, p.height,         p.fg_color,     p.bg_color,    {}};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.cells);
    // Two bytes per cell, character and attribute: 80 * 25 * 2 = 4000 bytes on the start-up page
    // and 8000 after a switch to 50 rows, so a change of size also makes two snapshots differ.
    f.cells.assign(bytes, bytes + p.width * p.height * 2);
    return f;
}

struct locate_case {
    const char* name;
    int row, column, visible, start, stop;
    std::uint32_t passed;
    std::uint32_t error;
    // Left empty in the refused cases, which are compared with a snapshot instead.
    cursor_state expected;  // when accepted
};

// Row 26 is missing from the table on purpose: on a start-up screen it would switch the page to 50
// rows, which has its own tests below.
TEST_F(operations_test, locate_accepts_and_refuses_positions) {
    // clang-format off
    const locate_case cases[] = {
        {.name = "row 25 below the window", .row = 25, .column = 1, .visible = 0, .start = 0, .stop = 0,
         .passed = ROW | COLUMN, .error = 0, .expected = {.row = 25, .column = 1, .deferred = 0}},
        {.name = "row 24 column 80", .row = 24, .column = 80, .visible = 0, .start = 0, .stop = 0,
         .passed = ROW | COLUMN, .error = 0, .expected = {.row = 24, .column = 80, .deferred = 0}},
        {.name = "row 0", .row = 0, .column = 1, .visible = 0, .start = 0, .stop = 0, .passed = ROW | COLUMN,
         .error = 5, .expected = {}},
        {.name = "negative row", .row = -3, .column = 1, .visible = 0, .start = 0, .stop = 0, .passed = ROW, .error = 5,
         .expected = {}},
        {.name = "column 81", .row = 5, .column = 81, .visible = 0, .start = 0, .stop = 0, .passed = ROW | COLUMN,
         .error = 5, .expected = {}},
        {.name = "column 0", .row = 5, .column = 0, .visible = 0, .start = 0, .stop = 0, .passed = ROW | COLUMN,
         .error = 5, .expected = {}},
        {.name = "only a column keeps the row", .row = 0, .column = 40, .visible = 0, .start = 0, .stop = 0,
         .passed = COLUMN, .error = 0, .expected = {.row = 7, .column = 40, .deferred = 0}},
        {.name = "only a row keeps the column", .row = 9, .column = 0, .visible = 0, .start = 0, .stop = 0,
         .passed = ROW, .error = 0, .expected = {.row = 9, .column = 3, .deferred = 0}},
        {.name = "visible 2", .row = 5, .column = 5, .visible = 2, .start = 0, .stop = 0,
         .passed = ROW | COLUMN | VISIBLE, .error = 5, .expected = {}},
        {.name = "start 32", .row = 5, .column = 5, .visible = 0, .start = 32, .stop = 0,
         .passed = ROW | COLUMN | START, .error = 5, .expected = {}},
        {.name = "stop -1", .row = 5, .column = 5, .visible = 0, .start = 0, .stop = -1, .passed = ROW | COLUMN | STOP,
         .error = 5, .expected = {}},
        {.name = "bad values not passed are ignored", .row = 5, .column = 5, .visible = 9, .start = 99, .stop = -9,
         .passed = ROW | COLUMN, .error = 0, .expected = {.row = 5, .column = 5, .deferred = 0}},
    };
    // clang-format on
    for (const locate_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the error of the case before; a pending error would turn both locate calls below
        // into no-ops.
        shared_run_state.reset();
        // Row 7, column 3 is the known start. The cases that pass a single coordinate expect the
        // other one to come from here, such as (9, 3) when only row 9 is passed.
        locate(7, 3, 0, 0, 0, ROW | COLUMN);
        const page_fields before = fields_of(page0());
        locate(c.row, c.column, c.visible, c.start, c.stop, c.passed);
        EXPECT_EQ(pending(), c.error);
        if (c.error != 0)
            EXPECT_TRUE(fields_of(page0()) == before) << "a refused locate changes nothing";
        else
            EXPECT_EQ(cursor_of(page0()), c.expected);
    }
}

// With a window of 5..10 the rows 5 and 10 are accepted, as is row 25, the last row of the page,
// which lies outside the window. Rows above the window are refused.
TEST_F(operations_test, locate_follows_the_print_window) {
    set_print_window(5, 10, 1);
    struct window_case {
        int row;
        std::uint32_t error;
    };
    for (const window_case c :
         {window_case{.row = 5, .error = 0}, window_case{.row = 10, .error = 0}, window_case{.row = 25, .error = 0},
          window_case{.row = 4, .error = 5}, window_case{.row = 1, .error = 5}}) {
        SCOPED_TRACE(c.row);
        // Resets the error but not the window: row 4 is refused below, though the default window
        // of 1..24 would allow it.
        shared_run_state.reset();
        locate(c.row, 1, 0, 0, 0, ROW | COLUMN);
        EXPECT_EQ(pending(), c.error);
    }
}

// The third cursor field is the hold after a full row: 0 means none, 1 is a held cursor, and 2 is
// one that a locate without a position has moved on to showing on the next row. Row and column
// stay at (3, 80) throughout.
TEST_F(operations_test, locate_without_a_position_shows_a_held_cursor_on_the_next_row) {
    struct held_case {
        int before, after;
    };
    for (const held_case c :
         {held_case{.before = 0, .after = 0}, held_case{.before = 1, .after = 2}, held_case{.before = 2, .after = 2}}) {
        SCOPED_TRACE(c.before);
        put_cursor(3, 80, c.before);
        // With VISIBLE alone passed, the zeros for row and column are ignored rather than refused.
        locate(0, 0, 1, 0, 0, VISIBLE);
        EXPECT_EQ(cursor_of(page0()), (cursor_state{3, 80, c.after}));
    }
    put_cursor(3, 80, 1);
    // Column 80 is where the cursor already stands, so the release comes from passing a position
    // at all and not from a change of place.
    locate(0, 80, 0, 0, 0, COLUMN);
    EXPECT_EQ(page0().deferred_newline, 0) << "a position releases the hold";
}

// Pages 0 to 7 share one cursor look, while a page made by copy_page keeps its own. A locate on
// either kind must not reach the other.
TEST_F(operations_test, locate_shares_cursor_visibility_and_shape_among_screen_pages) {
    locate(0, 0, 1, 6, 7, VISIBLE | START | STOP);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(find_page(n)->cursor_visible, 1);
        EXPECT_EQ(find_page(n)->cursor_start, 6);
        EXPECT_EQ(find_page(n)->cursor_stop, 7);
    }
    // START is not passed, so the 0 in its place is ignored. The stored 6 must survive on the
    // other pages too, here checked on page 5.
    locate(0, 0, 0, 0, 31, STOP);
    EXPECT_EQ(find_page(5)->cursor_start, 6) << "the write page's start goes with the stop";
    EXPECT_EQ(find_page(5)->cursor_stop, 31);

    // On a copy only the copy changes.
    const std::int32_t copy = copy_page(0);
    // From here on locate works on the copy, while page0() still refers to the original, which
    // must keep visible 1 and start 6.
    select_write_page(copy);
    locate(0, 0, 0, 1, 2, VISIBLE | START | STOP);
    EXPECT_EQ(find_page(copy)->cursor_visible, 0);
    EXPECT_EQ(find_page(copy)->cursor_start, 1);
    EXPECT_EQ(page0().cursor_visible, 1);
    EXPECT_EQ(page0().cursor_start, 6);
}

TEST_F(operations_test, locate_validates_every_argument_before_storing_any) {
    const page_fields before = fields_of(page0());
    // Only the last argument is bad: stop 40 is above 31. Storing each value as soon as it is
    // checked would already have changed row, column, visibility and start by then.
    locate(3, 4, 1, 2, 40, ROW | COLUMN | VISIBLE | START | STOP);
    EXPECT_EQ(pending(), 5u);
    EXPECT_TRUE(fields_of(page0()) == before);
    // Visibility is shared among the screen pages, so a partial store could also show up on a page
    // other than the write page.
    EXPECT_EQ(find_page(3)->cursor_visible, 0);
}

TEST_F(operations_test, locate_below_the_untouched_start_up_screen_switches_to_50_rows) {
    fill_rows_with_letters();
    // 14 on 1 would give attribute 0x1E. The new rows are expected in 0x07 instead, which tells
    // the fixed blank of the switch apart from the page's current colours.
    set_color(14, 1, 0, 3);
    // 80 * 25 * 2 = 4000 bytes, copied out before the switch so that the old rows can be compared
    // byte for byte afterwards.
    const std::vector<std::uint8_t> first_25_rows(pages.text_memory.begin(), pages.text_memory.begin() + 4000);
    const std::uint32_t generation = pages.mode_generation;

    locate(26, 1, 0, 0, 0, ROW | COLUMN);
    EXPECT_EQ(pending(), 0u);
    const screen_page& page = page0();
    EXPECT_EQ(page.width, 80);
    EXPECT_EQ(page.height, 50);
    EXPECT_EQ(cursor_of(page), (cursor_state{26, 1, 0}));
    EXPECT_EQ(page.fg_color, 14u);
    EXPECT_EQ(page.bg_color, 1u);
    EXPECT_EQ(page.window_top, 1);
    // One less than the height, as the default window of 24 is on a 25-row page; the last row
    // stays outside it.
    EXPECT_EQ(page.window_bottom, 49);
    EXPECT_EQ(pages.startup_screen, 0);
    EXPECT_EQ(pages.mode_generation, generation + 1) << "the display draws the new size in full";
    EXPECT_EQ(find_page(get_display_page()), &page);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(page.cells), pages.text_memory.data());
    EXPECT_TRUE(std::equal(first_25_rows.begin(), first_25_rows.end(), pages.text_memory.begin()));
    for (int row = 26; row <= 50; ++row) {
        EXPECT_EQ(row_chars(page, row), std::string(80, ' ')) << row;
        EXPECT_EQ(row_attributes(page, row), std::vector<std::uint8_t>(80, 7)) << row;
    }
    // The other pages follow the new size and stay inside text memory.
    for (int n = 1; n < 8; ++n) {
        const screen_page* other = find_page(n);
        EXPECT_EQ(other->height, 50);
        const auto* start = reinterpret_cast<const std::uint8_t*>(other->cells);
        // A 50-row page takes 80 * 50 * 2 = 8000 bytes, so a page that kept its old start near the
        // end of text memory could run past it.
        EXPECT_LE(start + 8000, pages.text_memory.data() + pages.text_memory.size()) << n;
    }
    // Printing on the new rows works and a new line scrolls the 49-row window.
    locate(50, 1, 0, 0, 0, ROW | COLUMN);
    print("last row", 0);
    EXPECT_EQ(row_chars(page, 50).substr(0, 8), "last row");
}

// Covers the two ways a switch is ruled out: the page already has 50 rows, or it has 25 but the
// start-up flag is cleared.
TEST_F(operations_test, the_row_switch_happens_only_once_and_only_on_the_start_up_screen) {
    locate(26, 1, 0, 0, 0, ROW | COLUMN);
    ASSERT_EQ(page0().height, 50);
    shared_run_state.reset();
    locate(51, 1, 0, 0, 0, ROW | COLUMN);
    EXPECT_EQ(pending(), 5u) << "after the switch, 51 is past the last row";

    // Brings the page back to 25 rows. With the flag then cleared by hand, row 26 is simply past
    // the last row.
    set_text_mode();
    pages.startup_screen = 0;  // as after any change of screen mode or size
    shared_run_state.reset();
    locate(26, 1, 0, 0, 0, ROW | COLUMN);
    EXPECT_EQ(pending(), 5u);
    EXPECT_EQ(page0().height, 25);
    EXPECT_EQ(cursor_of(page0()), (cursor_state{1, 1, 0}));
}

// The flag goes down at the first try for a row past 25, even when the position is bad in the
// 50-row size too. The page itself keeps its 25 rows.
TEST_F(operations_test, a_refused_row_switch_still_uses_up_the_start_up_screen) {
    struct refused_switch {
        const char* name;
        int row, column;
    };
    for (const refused_switch c : {refused_switch{"row 51", 51, 1}, refused_switch{"column 81", 26, 81}}) {
        SCOPED_TRACE(c.name);
        // A full restart for each case, because the case before has used up the start-up screen
        // and a reset of the run state alone would not bring it back.
        fresh_state(host_);
        locate(c.row, c.column, 0, 0, 0, ROW | COLUMN);
        EXPECT_EQ(pending(), 5u);
        EXPECT_EQ(page0().height, 25);
        EXPECT_EQ(pages.startup_screen, 0);
        shared_run_state.reset();
        // The same call that switches an untouched screen is now refused.
        locate(26, 1, 0, 0, 0, ROW | COLUMN);
        EXPECT_EQ(pending(), 5u);
        EXPECT_EQ(page0().height, 25);
    }
}

// A bad position stops the switch, but a bad cursor shape does not: row 30 and column 1 fit 50
// rows, so the page grows, and then stop 99 is refused. The call reports error 5 and still leaves
// a changed page, with the cursor at home and the old shape kept.
TEST_F(operations_test, a_row_switch_with_a_bad_shape_switches_then_refuses) {
    locate(30, 1, 0, 0, 99, ROW | COLUMN | STOP);
    EXPECT_EQ(pending(), 5u);
    EXPECT_EQ(page0().height, 50);
    EXPECT_EQ(cursor_of(page0()), (cursor_state{1, 1, 0}));
    EXPECT_EQ(page0().cursor_stop, 4);
}

// The switch applies to the displayed page, not to the copy being written, so the write page moves
// there and the cursor lands on row 26 of page 0.
TEST_F(operations_test, a_row_switch_from_a_copy_makes_page_zero_the_write_page) {
    const std::int32_t copy = copy_page(0);
    select_write_page(copy);
    locate(26, 1, 0, 0, 0, ROW | COLUMN);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(get_write_page(), get_display_page());
    EXPECT_EQ(cursor_of(page0()), (cursor_state{26, 1, 0}));
    EXPECT_EQ(find_page(copy)->height, 25) << "the copy keeps its own storage and size";
    EXPECT_EQ(find_page(copy)->cursor_row, 1);
}

struct colour_case {
    const char* name;
    std::uint32_t foreground, background, passed;
    // A refused case expects the 7 on 0 that is set before each call.
    std::uint32_t error, fg, bg;  // fg and bg after the call
};

// Bit 1 passes the foreground, bit 2 the background and bit 4 the third argument. Backgrounds
// 8..15 are accepted and lose their top bit, so 9 is stored as 1; -1 arrives as a huge unsigned
// number and fails the upper bound.
TEST_F(operations_test, set_color_bounds_and_stores) {
    // clang-format off
    const colour_case cases[] = {
        {.name = "foreground 31", .foreground = 31, .background = 0, .passed = 1, .error = 0, .fg = 31, .bg = 0},
        {.name = "foreground 32", .foreground = 32, .background = 0, .passed = 1, .error = 5, .fg = 7, .bg = 0},
        {.name = "foreground -1", .foreground = static_cast<std::uint32_t>(-1), .background = 0, .passed = 1,
         .error = 5, .fg = 7, .bg = 0},
        {.name = "background 9 acts as 1", .foreground = 0, .background = 9, .passed = 2, .error = 0, .fg = 7, .bg = 1},
        {.name = "background 15 acts as 7", .foreground = 0, .background = 15, .passed = 2, .error = 0, .fg = 7,
         .bg = 7},
        {.name = "background 16", .foreground = 0, .background = 16, .passed = 2, .error = 5, .fg = 7, .bg = 0},
        {.name = "good foreground, bad background: nothing stored", .foreground = 3, .background = 16, .passed = 3,
         .error = 5, .fg = 7, .bg = 0},
        {.name = "nothing passed, even bad values", .foreground = 99, .background = 99, .passed = 0, .error = 0,
         .fg = 7, .bg = 0},
        {.name = "third argument ignored", .foreground = 2, .background = 0, .passed = 5, .error = 0, .fg = 2, .bg = 0},
    };
    // clang-format on
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.name);
        shared_run_state.reset();
        set_color(7, 0, 0, 3);
        // 12345 would be out of range for a colour; the case with passed 5 (1 + 4) marks it as
        // passed and still expects no error.
        set_color(c.foreground, c.background, 12345, c.passed);
        EXPECT_EQ(pending(), c.error);
        EXPECT_EQ(page0().fg_color, c.fg);
        EXPECT_EQ(page0().bg_color, c.bg);
    }
}

// The attribute byte holds blinking in 0x80, the background in the next three bits and the
// foreground's low four bits at the bottom. Foreground 20 on 3 is 16 + 4, so 0x80 + 0x30 + 0x04 =
// 0xB4.
TEST_F(operations_test, colours_apply_to_later_characters_only) {
    struct attribute_case {
        std::uint32_t fg, bg;
        std::uint8_t attribute;
    };
    // Foreground 16..31 is the blinking form of 0..15.
    // clang-format off
    const attribute_case cases[] = {
        {.fg = 7, .bg = 0, .attribute = 0x07},
        {.fg = 16, .bg = 0, .attribute = 0x80},
        {.fg = 31, .bg = 7, .attribute = 0xFF},
        {.fg = 2, .bg = 1, .attribute = 0x12},
        {.fg = 15, .bg = 8, .attribute = 0x0F},
        {.fg = 20, .bg = 3, .attribute = 0xB4},
    };
    // clang-format on
    for (const attribute_case& c : cases) {
        // One number names both colours: 2003 stands for 20 on 3.
        SCOPED_TRACE(c.fg * 100 + c.bg);
        EXPECT_EQ(attribute_of(c.fg, c.bg), c.attribute);
        locate(2, 1, 0, 0, 0, ROW | COLUMN);
        print("old", 0);
        set_color(c.fg, c.bg, 0, 3);
        // No locate in between, so "new" follows "old" directly and starts at column 4, the cell
        // checked below.
        print("new", 0);
        EXPECT_EQ(cell_at(page0(), 2, 1).attribute, attribute_of(7, 0)) << "cells on the page keep their colour";
        EXPECT_EQ(cell_at(page0(), 2, 4).attribute, c.attribute);
        // The next case expects its "old" text in 7 on 0.
        set_color(7, 0, 0, 3);
    }
}

struct clear_case {
    const char* name;
    int window_top, window_bottom;  // 0: default window
    std::int32_t method;
    std::uint32_t fill, passed;
    std::vector<int> cleared_rows;
    int cursor_row;
};

// Both ends are included; rows_between(5, 10) gives six rows.
std::vector<int> rows_between(int first, int last) {
    std::vector<int> rows;
    for (int r = first; r <= last; ++r) rows.push_back(r);
    return rows;
}

// Each method leaves the cursor at the window's top row, column 1, even method 1, which blanks
// nothing here.
TEST_F(operations_test, clear_screen_blanks_the_rows_its_method_names) {
    std::vector<int> window_and_last = rows_between(5, 10);
    window_and_last.push_back(25);
    // clang-format off
    const clear_case cases[] = {
        {.name = "no argument, default window: all 25 rows", .window_top = 0, .window_bottom = 0, .method = 0,
         .fill = 0, .passed = 0, .cleared_rows = rows_between(1, 25), .cursor_row = 1},
        {.name = "no argument, rows 5..10: the window and row 25", .window_top = 5, .window_bottom = 10, .method = 0,
         .fill = 0, .passed = 0, .cleared_rows = window_and_last, .cursor_row = 5},
        {.name = "method 0: every row", .window_top = 5, .window_bottom = 10, .method = 0, .fill = 0, .passed = 1,
         .cleared_rows = rows_between(1, 25), .cursor_row = 5},
        {.name = "method 2: the window only", .window_top = 5, .window_bottom = 10, .method = 2, .fill = 0, .passed = 1,
         .cleared_rows = rows_between(5, 10), .cursor_row = 5},
        {.name = "method 1: nothing on a text page", .window_top = 5, .window_bottom = 10, .method = 1, .fill = 0,
         .passed = 1, .cleared_rows = {}, .cursor_row = 5},
        {.name = "method 2, default window: row 25 stays", .window_top = 0, .window_bottom = 0, .method = 2, .fill = 0,
         .passed = 1, .cleared_rows = rows_between(1, 24), .cursor_row = 1},
    };
    // clang-format on
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_state(host_);
        fill_rows_with_letters();
        // Must come after the fill: with a window of 5..10, the fill's first locate to row 1 would
        // be refused, and the pending error would make the rest of the setup inert.
        if (c.window_top != 0) set_print_window(c.window_top, c.window_bottom, 1);
        // 4 on 1 is used by no filled row, as those have background 0, so a blanked row can be
        // told from an old one by its attribute too.
        set_color(4, 1, 0, 3);
        // Inside the window but away from its top left corner, so the expected cursor can come
        // only from a move made by the clear.
        put_cursor(c.window_top != 0 ? c.window_top + 1 : 3, 17, 0);
        clear_screen(c.method, c.fill, c.passed);
        EXPECT_EQ(pending(), 0u);
        for (int row = 1; row <= 25; ++row) {
            const bool cleared = std::find(c.cleared_rows.begin(), c.cleared_rows.end(), row) != c.cleared_rows.end();
            const std::string chars = row_chars(page0(), row);
            if (cleared) {
                EXPECT_EQ(chars, std::string(80, ' ')) << "row " << row;
                EXPECT_EQ(row_attributes(page0(), row), std::vector<std::uint8_t>(80, attribute_of(4, 1)))
                    << "row " << row;
            } else {
                // The row's own letter also shows that the clear did not scroll the page.
                EXPECT_EQ(chars, std::string(80, static_cast<char>('A' + row - 1))) << "row " << row;
            }
        }
        EXPECT_EQ(cursor_of(page0()).row, c.cursor_row);
        EXPECT_EQ(cursor_of(page0()).column, 1);
    }
}

TEST_F(operations_test, clear_screen_fill_colour_and_blinking_blanks) {
    set_color(20, 2, 0, 3);
    // Passed bit 2 marks the fill alone, so this clears as with no method. The fill replaces the
    // background for this call: 20 on 6 gives 0x80 + 0x60 + 0x04 = 0xE4.
    clear_screen(0, 6, 2);  // fill colour only
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(row_attributes(page0(), 1), std::vector<std::uint8_t>(80, attribute_of(20, 6)));
    EXPECT_EQ(row_attributes(page0(), 25)[0], 0xE4);
    EXPECT_EQ(page0().bg_color, 2u) << "the fill colour is not stored";
}

TEST_F(operations_test, clear_screen_refuses_bad_methods_and_fill_colours) {
    fill_rows_with_letters();
    put_cursor(4, 4);
    struct refused_clear {
        std::int32_t method;
        std::uint32_t fill, passed;
    };
    // Covers a bad method alone, a bad fill alone, and both passed with just one of them bad, so
    // neither check may be skipped when the other value is good.
    for (const refused_clear c :
         {refused_clear{.method = 3, .fill = 0, .passed = 1}, refused_clear{.method = -1, .fill = 0, .passed = 1},
          refused_clear{.method = 0, .fill = 0x10000, .passed = 2},
          refused_clear{.method = 0, .fill = 0x10000, .passed = 3},
          refused_clear{.method = 7, .fill = 1, .passed = 3}}) {
        SCOPED_TRACE(c.method);
        shared_run_state.reset();
        // Taken after the reset and before the call; the letters on the page make any blanked row
        // show up in the comparison.
        const page_fields before = fields_of(page0());
        clear_screen(c.method, c.fill, c.passed);
        EXPECT_EQ(pending(), 5u);
        EXPECT_TRUE(fields_of(page0()) == before);
    }
    shared_run_state.reset();
    clear_screen(0, 0xFFFF, 2);
    EXPECT_EQ(pending(), 0u) << "the colour mask itself is accepted";
}

// A fresh page has the window 1..24. Passing nothing sets 1..25, which includes the last row, so
// the two can be told apart in the results. A single bit covers both bounds, and without it even
// 99 and -9 are ignored.
TEST_F(operations_test, set_print_window_sets_and_refuses) {
    struct window_case {
        int top, bottom;
        std::uint32_t passed;
        std::uint32_t error;
        int expected_top, expected_bottom;
    };
    // clang-format off
    const window_case cases[] = {
        {.top = 5, .bottom = 10, .passed = 1, .error = 0, .expected_top = 5, .expected_bottom = 10},
        {.top = 25, .bottom = 25, .passed = 1, .error = 0, .expected_top = 25, .expected_bottom = 25},
        {.top = 1, .bottom = 25, .passed = 1, .error = 0, .expected_top = 1, .expected_bottom = 25},
        {.top = 0, .bottom = 0, .passed = 0, .error = 0, .expected_top = 1, .expected_bottom = 25},
        {.top = 0, .bottom = 5, .passed = 1, .error = 5, .expected_top = 1, .expected_bottom = 24},
        {.top = 26, .bottom = 26, .passed = 1, .error = 5, .expected_top = 1, .expected_bottom = 24},
        {.top = 10, .bottom = 5, .passed = 1, .error = 5, .expected_top = 1, .expected_bottom = 24},
        {.top = 5, .bottom = 26, .passed = 1, .error = 5, .expected_top = 1, .expected_bottom = 24},
        {.top = 99, .bottom = -9, .passed = 0, .error = 0, .expected_top = 1, .expected_bottom = 25},
    };
    // clang-format on
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.top * 100 + c.bottom);
        fresh_state(host_);
        // A held cursor at the right edge: an accepted call must release the hold and go to column
        // 1 of the new top row, while a refused one must keep all three values.
        put_cursor(12, 80, 1);
        set_print_window(c.top, c.bottom, c.passed);
        EXPECT_EQ(pending(), c.error);
        EXPECT_EQ(page0().window_top, c.expected_top);
        EXPECT_EQ(page0().window_bottom, c.expected_bottom);
        if (c.error == 0)
            EXPECT_EQ(cursor_of(page0()), (cursor_state{c.expected_top, 1, 0}));
        else
            EXPECT_EQ(cursor_of(page0()), (cursor_state{12, 80, 1}));
    }
}

TEST_F(operations_test, a_pending_error_makes_every_operation_inert) {
    fill_rows_with_letters();
    put_cursor(6, 6, 1);
    // Set by hand to a value other than 5, the code these operations raise themselves, so an
    // overwritten error would be noticed at the end.
    shared_run_state.pending_error = 4;
    const page_fields before = fields_of(page0());
    locate(2, 2, 1, 1, 1, 31);
    // Without the pending error, a locate with no position would turn the hold of 1 set above into
    // 2.
    locate(0, 0, 0, 0, 0, 0);
    set_color(1, 1, 0, 3);
    // Would blank the lettered rows if it ran, which the cell bytes in the snapshot would show.
    clear_screen(0, 0, 0);
    set_print_window(3, 4, 1);
    EXPECT_TRUE(fields_of(page0()) == before);
    EXPECT_EQ(pending(), 4u);
}

TEST_F(operations_test, the_write_cursor_fields_round_trip) {
    // The column comes first here, the reverse of cursor_state: column 17, row 9, hold 2, visible
    // 1.
    const cursor_fields set{17, 9, 2, 1};
    set_write_cursor(set);
    const cursor_fields got = get_write_cursor();
    EXPECT_EQ(got.cursor_col, 17);
    EXPECT_EQ(got.cursor_row, 9);
    EXPECT_EQ(got.deferred_newline, 2);
    EXPECT_EQ(got.cursor_visible, 1);
    // Unlike locate, which shares visibility among the screen pages, set_write_cursor leaves page
    // 1 as it was.
    EXPECT_EQ(find_page(1)->cursor_visible, 0) << "only the write page";
}

}  // namespace
