// The print engine: characters stored at the write page's cursor in its
// colours, a small set of control characters, the wrap at the last column
// and the scroll of the print window.
//
// The right edge: a character that lands in the last column and ends the
// text (without a line end) holds the cursor there (deferred_newline 1)
// instead of taking the new line at once, so a full-width line leaves no
// empty line after it and the bottom-right cell of the window can be written
// without scrolling. The next text releases the hold.
//
// One print_text call stores under pages.lock for the whole call, except
// across the 250 ms pause of code 7, which sleeps with the lock released.
//
// A page may be 32767 columns wide or rows tall, the most the i16 cursor
// fields hold, so a step past the last column or row is worked out in int
// and only a position on the page is stored back.
#include <algorithm>
#include <array>

#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

namespace snarkwobble {

namespace {

// The cursor after `stored` glyphs from it along its row: moved on; or, past
// the last column, held there (the right-edge hold: the glyphs end the text
// and no line end follows) or on a new line. True when it took the new line.
bool advance_past_glyphs(screen_page& page, std::int32_t stored, bool end_of_text, bool newline) {
    // At most width + 1 for a whole row piece, which an i16 need not hold.
    const std::int32_t next_column = page.cursor_col + stored;
    if (next_column <= page.width) {
        page.cursor_col = static_cast<std::int16_t>(next_column);
        return false;
    }
    if (!newline && end_of_text) {
        page.cursor_col = static_cast<std::int16_t>(page.width);
        page.deferred_newline = 1;
        return false;
    }
    screen_detail::new_line_on(page);
    return true;
}

// One printed character: stored, then the cursor moved on, wrapped or held.
// True when it ended with a wrap to a new line.
bool print_glyph(screen_page& page, std::uint8_t character, bool last_byte, bool newline) {
    screen_detail::put_char_on(page, character);
    return advance_past_glyphs(page, 1, last_byte, newline);
}

// Spaces up to the next column 8k + 1, at least one. A held cursor cannot
// advance, and a page narrower than 8 columns has no column that is a
// multiple of 8: there a wrap ends the tab at column 1 (8 x 0 + 1), or it
// would never end. Wider pages go on past a wrap to column 9 as usual.
bool print_tab(screen_page& page, bool last_byte, bool newline) {
    const bool has_tab_stop = page.width >= TAB_WIDTH;
    for (;;) {
        const std::int32_t column_before = page.cursor_col;
        const bool wrapped = print_glyph(page, ' ', last_byte, newline);
        if (column_before % TAB_WIDTH == 0 || (wrapped && !has_tab_stop) || page.deferred_newline != 0) return wrapped;
    }
}

void cursor_home(screen_page& page) {
    page.cursor_col = 1;
    page.cursor_row = page.window_top;
}

// Moves stay on the page: right and left step over a row end without a
// scroll, and do nothing at the window's last or first cell.
void cursor_right(screen_page& page) {
    if (page.cursor_row >= page.window_bottom && page.cursor_col >= page.width) return;
    if (page.cursor_col < page.width) {
        ++page.cursor_col;
        return;
    }
    page.cursor_col = 1;
    ++page.cursor_row;  // below window_bottom here, so it stays an i16
}

void cursor_left(screen_page& page) {
    const bool inside_below_top = page.cursor_row != page.window_top && page.cursor_row <= page.window_bottom;
    if (!inside_below_top && page.cursor_col == 1) return;
    if (--page.cursor_col < 1) {
        page.cursor_col = static_cast<std::int16_t>(page.width);
        --page.cursor_row;
    }
}

void cursor_up(screen_page& page) {
    if (page.window_top < page.cursor_row && page.cursor_row <= page.window_bottom) --page.cursor_row;
}

void cursor_down(screen_page& page) {
    if (page.window_top <= page.cursor_row && page.cursor_row < page.window_bottom) ++page.cursor_row;
}

constexpr std::array<bool, 256> control_table = [] {
    std::array<bool, 256> table{};
    for (std::uint8_t c :
         {BELL, TAB, LINE_FEED, HOME, FORM_FEED, CARRIAGE_RETURN, CURSOR_RIGHT, CURSOR_LEFT, CURSOR_UP, CURSOR_DOWN})
        table[c] = true;
    return table;
}();

// A run of glyph bytes [next, end) of a text of `size` bytes, stored a row
// piece at a time: the same stores and cursor moves as print_glyph byte by
// byte, with the attribute worked out once. Needs the cursor on the page.
// True when the run's last byte ended with a wrap.
bool print_glyph_run(screen_page& page, const std::uint8_t* bytes, std::size_t next, std::size_t end, std::size_t size,
                     bool newline) {
    const std::uint8_t attribute = attribute_of(page.fg_color, page.bg_color);
    bool wrapped = false;
    while (next < end) {
        // Cells from the cursor to the row's end, counted in int: with the
        // cursor on the page it is at least 1.
        const std::int32_t cells_left = page.width - page.cursor_col + 1;
        const auto room = static_cast<std::size_t>(cells_left);
        const std::size_t count = std::min(room, end - next);
        text_cell* cell = page.cells + (page.cursor_row - 1) * page.width + page.cursor_col - 1;
        for (std::size_t i = 0; i < count; ++i) cell[i] = text_cell{bytes[next + i], attribute};
        next += count;
        wrapped = advance_past_glyphs(page, static_cast<std::int32_t>(count), next == size, newline);
    }
    return wrapped;
}

bool cursor_on_page(const screen_page& page) {
    return page.cursor_col >= 1 && page.cursor_col <= page.width && page.cursor_row >= 1 &&
           page.cursor_row <= page.height;
}

// One byte of print_text other than code 7; true when it ended with a wrap.
bool handle_byte(screen_page& page, std::uint8_t byte, bool last_byte, bool newline) {
    switch (byte) {
        case TAB: return print_tab(page, last_byte, newline);
        case LINE_FEED:
        case CARRIAGE_RETURN: screen_detail::new_line_on(page); return false;
        case HOME: cursor_home(page); return false;
        case FORM_FEED: screen_detail::clear_screen_on(page, -1, page.bg_color); return false;
        case CURSOR_RIGHT: cursor_right(page); return false;
        case CURSOR_LEFT: cursor_left(page); return false;
        case CURSOR_UP: cursor_up(page); return false;
        case CURSOR_DOWN: cursor_down(page); return false;
        default: return print_glyph(page, byte, last_byte, newline);
    }
}

// Moves the window's rows up by one in one block move and blanks its bottom
// row in the current colours.
void scroll_window_up(screen_page& page) {
    const std::size_t width = page.width;
    text_cell* const top_row = page.cells + (page.window_top - 1) * width;
    text_cell* const bottom_row = page.cells + (page.window_bottom - 1) * width;
    std::copy(top_row + width, bottom_row + width, top_row);
    std::fill_n(bottom_row, width, text_cell{32, attribute_of(page.fg_color, page.bg_color)});
}

}  // namespace

namespace screen_detail {

void put_char_on(screen_page& page, std::uint8_t character) {
    // Every writer of the cursor must keep it on the page; should one fail
    // to, nothing is stored outside the cells.
    if (page.cursor_col < 1 || page.cursor_col > page.width || page.cursor_row < 1 || page.cursor_row > page.height)
        return;
    page.cells[(page.cursor_row - 1) * page.width + page.cursor_col - 1] =
        text_cell{character, attribute_of(page.fg_color, page.bg_color)};
}

void new_line_on(screen_page& page) {
    const std::int32_t next_row = page.cursor_row + 1;
    page.cursor_col = 1;
    if (next_row <= page.window_bottom) {
        page.cursor_row = static_cast<std::int16_t>(next_row);
        return;
    }
    scroll_window_up(page);
    page.cursor_row = page.window_bottom;
}

}  // namespace screen_detail

void print_text(const runtime_string* text, std::int32_t newline) {
    if (error_pending()) return;
    const std::span<const std::uint8_t> bytes = text != nullptr ? text->view() : std::span<const std::uint8_t>{};
    const bool with_newline = newline != 0;
    std::size_t next = 0;
    bool released = false;
    bool wrapped_here = false;
    for (;;) {
        bool bell = false;
        {
            std::scoped_lock hold(pages.lock);
            screen_page* page = screen_detail::write_page_record();
            if (page == nullptr) return;
            if (!released) {
                released = true;
                if (page->deferred_newline != 0 && (!bytes.empty() || with_newline)) {
                    page->deferred_newline = 0;
                    if (!bytes.empty()) screen_detail::new_line_on(*page);
                }
            }
            while (next < bytes.size()) {
                if (!control_table[bytes[next]] && cursor_on_page(*page)) {
                    std::size_t end = next + 1;
                    while (end < bytes.size() && !control_table[bytes[end]]) ++end;
                    wrapped_here = print_glyph_run(*page, bytes.data(), next, end, bytes.size(), with_newline);
                    next = end;
                    continue;
                }
                wrapped_here = false;
                if (bytes[next] == BELL) {
                    bell = true;
                    ++next;
                    break;
                }
                wrapped_here = handle_byte(*page, bytes[next], next + 1 == bytes.size(), with_newline);
                ++next;
            }
            if (!bell) {
                if (with_newline && !wrapped_here) screen_detail::new_line_on(*page);
                return;
            }
        }
        host().sleep_ms(250);  // code 7: the lock is free while the thread waits
    }
}

void fit_before_print(const runtime_string* text) {
    std::scoped_lock hold(pages.lock);
    screen_page* page = screen_detail::write_page_record();
    if (page == nullptr || page->deferred_newline != 0 || page->cursor_col == 1) return;
    const std::int64_t length = text != nullptr ? text->length : 0;
    if (page->cursor_col + length - 1 > page->width) screen_detail::new_line_on(*page);
}

void new_line() {
    std::scoped_lock hold(pages.lock);
    if (screen_page* page = screen_detail::write_page_record()) screen_detail::new_line_on(*page);
}

void put_char(std::uint8_t character) {
    std::scoped_lock hold(pages.lock);
    if (screen_page* page = screen_detail::write_page_record()) screen_detail::put_char_on(*page, character);
}

}  // namespace snarkwobble
