// The cursor, colour, clear and print-window operations on the write page.
// Each validates every argument before its first store, so a call that
// raises an error leaves the page as it was; the stores happen under
// pages.lock so the display thread never copies a half-made change.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/run_state.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

namespace snarkwobble {

//                                                   red green blue
const std::array<std::uint32_t, 16> standard_text_palette = {
    0xFF000000,  //  0 black                           00  00   00
    0xFF0000AA,  //  1 blue                            00  00   AA
    0xFF00AA00,  //  2 green                           00  AA   00
    0xFF00AAAA,  //  3 cyan                            00  AA   AA
    0xFFAA0000,  //  4 red                             AA  00   00
    0xFFAA00AA,  //  5 magenta                         AA  00   AA
    0xFFAA5500,  //  6 brown                           AA  55   00
    0xFFAAAAAA,  //  7 light grey                      AA  AA   AA
    0xFF555555,  //  8 dark grey                       55  55   55
    0xFF5555FF,  //  9 light blue                      55  55   FF
    0xFF55FF55,  // 10 light green                     55  FF   55
    0xFF55FFFF,  // 11 light cyan                      55  FF   FF
    0xFFFF5555,  // 12 light red                       FF  55   55
    0xFFFF55FF,  // 13 light magenta                   FF  55   FF
    0xFFFFFF55,  // 14 yellow                          FF  FF   55
    0xFFFFFFFF,  // 15 white                           FF  FF   FF
};

namespace {

// The height switch_to_80_by_50 gives the pages, so locate turns down a larger row before it
// switches.
constexpr std::int32_t MOST_ROWS_OF_SWITCH = 50;

// Bit n of `passed` tells whether argument n, counted from 0, was supplied. For locate, passed = 5
// (binary 101) means that row and visible were given and the other values are to be ignored.
bool given(std::uint32_t passed, int bit) { return (passed & (1u << bit)) != 0; }

// Every screen page shows one cursor: its visibility and shape are shared.
template <typename Store>
void for_each_screen_page(Store store) {
    // Entry 0 marks a page number that has no record yet. The callback changes page records, so
    // locate calls this with pages.lock held.
    for (const std::int32_t slot : pages.screen_page_list)
        if (slot != 0) store(pages.page_slots[static_cast<std::size_t>(slot)]);
}

}  // namespace

namespace screen_detail {

// Takes no lock itself; clear_screen calls it with pages.lock held. The cursor goes to the top of
// the print window whatever the method, even when no cells are filled.
void clear_screen_on(screen_page& page, std::int32_t method, std::uint32_t fill_color) {
    page.cursor_row = page.window_top;
    page.cursor_col = 1;
    page.drawing_angle = 0.0;
    page.drawing_scale = 1.0;
    // Blank cells combine the page's current foreground with the fill colour; the page's own
    // bg_color stays as it is.
    const text_cell blank{32, attribute_of(page.fg_color, fill_color)};
    const auto fill_rows = [&](std::int32_t first, std::int32_t last) {
        // Rows count from 1 and `last` is included. At width 80, rows 1 to 24 are cells 0 to 1919,
        // and row 25 alone is cells 1920 to 1999.
        std::fill(page.cells + (first - 1) * page.width, page.cells + last * page.width, blank);
    };
    switch (method) {
        case NO_CLEAR_METHOD:
            // Without a method the bottom row is cleared along with the window, even when it lies
            // outside it. On 25 rows with window 5 to 10, rows 5 to 10 and row 25 are blanked and
            // the others keep their text.
            fill_rows(page.window_top, page.window_bottom);
            fill_rows(page.height, page.height);
            break;
        case CLEAR_WHOLE_PAGE: fill_rows(1, page.height); break;
        case CLEAR_PRINT_WINDOW: fill_rows(page.window_top, page.window_bottom); break;
        default:  // CLEAR_GRAPHICS_VIEWPORT
            break;
    }
}

}  // namespace screen_detail

void locate(std::int32_t row, std::int32_t column, std::int32_t visible, std::int32_t start, std::int32_t stop,
            std::uint32_t passed) {
    if (error_pending()) return;
    screen_page* page = screen_detail::write_page_record();
    if (page == nullptr) return;
    const bool row_given = given(passed, 0), column_given = given(passed, 1), visible_given = given(passed, 2),
               start_given = given(passed, 3), stop_given = given(passed, 4);

    if (row_given) {
        if (row < page->window_top) {
            raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
            return;
        }
        // The bottom row can be reached although the window ends above it: with window 1 to 24 on
        // 25 rows, row 25 passes and row 26 goes on to the start-up case.
        if (row != page->height && row > page->window_bottom) {
            // Below the window: only the untouched start-up screen may grow
            // to 50 rows to reach it, and only once.
            if (pages.startup_screen == 0) {
                raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
                return;
            }
            // Cleared before the checks below, so a refused row such as 60 also uses up the single
            // chance to grow.
            pages.startup_screen = 0;
            if (row > MOST_ROWS_OF_SWITCH || (column_given && (column < 1 || column > page->width))) {
                raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
                return;
            }
            screen_detail::switch_to_80_by_50();
            // The switch makes page 0 the write page, so the record found earlier may no longer be
            // the right one. The new window is rows 1 to 49 and row 50 is the bottom row, so the
            // row needs no second check.
            page = screen_detail::write_page_record();
            if (page == nullptr) return;
        }
    }
    const bool valid = (!column_given || (column >= 1 && column <= page->width)) &&
                       (!visible_given || visible == 0 || visible == 1) &&
                       (!start_given || (start >= 0 && start <= 31)) && (!stop_given || (stop >= 0 && stop <= 31));
    if (!valid) {
        raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
        return;
    }

    // Taken only now because switch_to_80_by_50 locks pages.lock itself and may wait for the
    // display thread, whose snapshot needs the same lock.
    std::scoped_lock hold(pages.lock);
    if (row_given) {
        page->cursor_row = static_cast<std::int16_t>(row);
        page->deferred_newline = 0;
    }
    if (column_given) {
        page->cursor_col = static_cast<std::int16_t>(column);
        page->deferred_newline = 0;
    }
    // A call that gives no position keeps a deferred newline but marks it 2, whatever nonzero
    // value it had; giving a row or a column cancels it.
    if (!row_given && !column_given && page->deferred_newline != 0) page->deferred_newline = 2;
    // Pages made by new_page or copy_page lack this flag, so their cursor look stays their own.
    const bool shared = (page->owner_flags & SCREEN_PAGE) != 0;
    if (visible_given) {
        page->cursor_visible = visible != 0 ? 1 : 0;
        if (shared) for_each_screen_page([&](screen_page& p) { p.cursor_visible = page->cursor_visible; });
    }
    if (start_given) page->cursor_start = static_cast<std::uint8_t>(start);
    if (stop_given) page->cursor_stop = static_cast<std::uint8_t>(stop);
    // Both bounds are copied even when one was given. If only start = 5 is passed and this page's
    // stop is 7, the other screen pages end up with 5 and 7.
    if ((start_given || stop_given) && shared) {
        for_each_screen_page([&](screen_page& p) {
            p.cursor_start = page->cursor_start;
            p.cursor_stop = page->cursor_stop;
        });
    }
}

void set_color(std::uint32_t foreground, std::uint32_t background, std::uint32_t /*third: unused in text mode*/,
               std::uint32_t passed) {
    if (error_pending() || passed == 0) return;
    screen_page* page = screen_detail::write_page_record();
    if (page == nullptr) return;
    const bool foreground_given = given(passed, 0), background_given = given(passed, 1);
    // The arguments are unsigned, so a negative number from the caller arrives as a huge one and
    // fails here too.
    if ((foreground_given && foreground > 31) || (background_given && background > 15)) {
        raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
        return;
    }
    std::scoped_lock hold(pages.lock);
    if (foreground_given) page->fg_color = foreground;
    if (background_given) page->bg_color = background & 7;  // 8..15 act as 0..7
}

void clear_screen(std::int32_t method, std::uint32_t fill_color, std::uint32_t passed) {
    if (error_pending()) return;
    screen_page* page = screen_detail::write_page_record();
    if (page == nullptr) return;
    const bool method_given = given(passed, 0), fill_given = given(passed, 1);
    // The method test relies on the constants being in order, with CLEAR_WHOLE_PAGE lowest and
    // CLEAR_PRINT_WINDOW highest.
    if ((fill_given && fill_color > page->color_mask) ||
        (method_given && (method < CLEAR_WHOLE_PAGE || method > CLEAR_PRINT_WINDOW))) {
        raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
        return;
    }
    std::scoped_lock hold(pages.lock);
    screen_detail::clear_screen_on(*page, method_given ? method : screen_detail::NO_CLEAR_METHOD,
                                   fill_given ? fill_color : page->bg_color);
}

void set_print_window(std::int32_t top, std::int32_t bottom, std::uint32_t passed) {
    if (error_pending()) return;
    screen_page* page = screen_detail::write_page_record();
    if (page == nullptr) return;
    const std::int32_t rows = page->height;
    // Any nonzero `passed` means that both bounds are read, so a caller must supply both or
    // neither. A window of one row, top equal to bottom, is accepted.
    if (passed != 0 && (top < 1 || top > rows || bottom < top || bottom > rows)) {
        raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
        return;
    }
    std::scoped_lock hold(pages.lock);
    // With no arguments the window becomes the whole page, bottom row included: 1 to 25 on 25
    // rows, where set_font would leave 1 to 24.
    page->window_top = static_cast<std::int16_t>(passed != 0 ? top : 1);
    page->window_bottom = static_cast<std::int16_t>(passed != 0 ? bottom : rows);
    // The old position may lie outside the new window, so the cursor restarts at its top left and
    // a deferred newline is dropped.
    page->cursor_row = page->window_top;
    page->cursor_col = 1;
    page->deferred_newline = 0;
}

cursor_fields get_write_cursor() {
    const screen_page* page = screen_detail::write_page_record();
    if (page == nullptr) return {};
    // The values are matched by position, so their order must follow cursor_fields: column before
    // row.
    return {page->cursor_col, page->cursor_row, page->deferred_newline, page->cursor_visible};
}

// Stores the fields as they come, even while an error is pending, so the caller must pass a
// position that lies on the current write page, such as one from get_write_cursor.
void set_write_cursor(const cursor_fields& cursor) {
    screen_page* page = screen_detail::write_page_record();
    if (page == nullptr) return;
    std::scoped_lock hold(pages.lock);
    page->cursor_col = cursor.cursor_col;
    page->cursor_row = cursor.cursor_row;
    page->deferred_newline = cursor.deferred_newline;
    page->cursor_visible = cursor.cursor_visible;
}

}  // namespace snarkwobble
