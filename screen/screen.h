// The text screen: screen pages and their cells, the page store with its
// handles and text memory, the cursor and colour operations, the print engine,
// and the snapshot through which the display thread reads the display page.
//
// The program thread is the only writer of pages. Every operation that writes
// a page holds the store's short lock while it stores; take_display_snapshot
// holds the same lock while it copies, so a snapshot is always one moment of
// the display page and no write ever waits for a frame to be drawn.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/strings.h"

namespace snarkwobble {

struct text_cell {
    std::uint8_t character = 32;
    std::uint8_t attribute = 7;  // bits 0-3 foreground, 4-6 background, 7 blink
};
static_assert(sizeof(text_cell) == 2);

// attribute = ((bg AND 7) x 16) + ((fg AND 16) x 8) + (fg AND 15)
constexpr std::uint8_t attribute_of(std::uint32_t fg_color, std::uint32_t bg_color) {
    return static_cast<std::uint8_t>(((bg_color & 7u) << 4) + ((fg_color & 16u) << 3) + (fg_color & 15u));
}

// owner_flags bits
inline constexpr std::uint32_t OWNS_PALETTE = 1u << 0;
inline constexpr std::uint32_t SCREEN_PAGE = 1u << 1;  // one of the numbered pages of the screen
inline constexpr std::uint32_t OWNS_CELLS = 1u << 2;

// The text-mode fields of a page record (graphics-only fields are left out).
struct screen_page {
    std::uint8_t valid = 0;
    std::uint8_t is_text = 1;
    std::uint8_t is_console = 0;
    std::uint16_t width = 80;
    std::uint16_t height = 25;
    std::uint8_t bytes_per_cell = 2;
    std::uint8_t bits_per_cell = 16;
    std::uint32_t color_mask = 0xFFFF;
    std::int16_t mode = 0;
    std::uint32_t fg_color = 7;
    std::uint32_t bg_color = 0;
    std::uint32_t draw_color = 7;
    std::int32_t font = 16;
    std::int16_t window_top = 1;
    std::int16_t window_bottom = 24;
    std::int16_t cursor_col = 1;
    std::int16_t cursor_row = 1;
    std::uint8_t cursor_visible = 0;
    std::uint8_t cursor_start = 4;
    std::uint8_t cursor_stop = 4;
    text_cell* cells = nullptr;  // width x height, row-major
    std::uint32_t owner_flags = 0;
    std::uint32_t* palette = nullptr;  // 256 entries 0xAARRGGBB
    std::int32_t transparent_color = -1;
    // 0 none; 1 the cursor is held at the last column after a print; 2 held,
    // and the display draws the cursor at column 1 of the next row.
    std::uint8_t deferred_newline = 0;
    std::uint8_t print_mode = 3;
    double drawing_angle = 0.0;
    double drawing_scale = 1.0;
};

// The standard palette entries 0..15 as 0xAARRGGBB (alpha FF).
extern const std::array<std::uint32_t, 16> standard_text_palette;

// ---------------------------------------------------------------------------
// The display pause, while the program thread rebuilds the screen (the row
// switch of locate): the program thread asks, the display thread answers and
// then draws nothing until the program thread sets DISPLAY_RUNNING again.
enum display_pause_state : std::uint8_t {
    DISPLAY_RUNNING = 0,
    DISPLAY_PAUSE_ASKED = 1,
    DISPLAY_PAUSE_ANSWERED = 2,
};
extern std::atomic<std::uint8_t> display_pause;

// Discards every page and sets up text mode 0 afresh (start-up and tests).
void set_text_mode();

// Page operations; arguments are page numbers (>= 0) or page handles (< 0).
std::int32_t new_page(std::uint8_t* storage, std::int32_t width, std::int32_t height, std::int32_t mode);
void select_write_page(std::int32_t page);
void select_read_page(std::int32_t page);
std::int32_t get_write_page();
std::int32_t get_read_page();
std::int32_t get_display_page();
std::int32_t copy_page(std::int32_t page);
void copy_page_cells(std::int32_t source, std::int32_t destination);
void free_page(std::int32_t handle);

// Screen operations on the write page. `passed` has bit 0 for the first
// optional argument, bit 1 for the second, and so on.
void locate(std::int32_t row, std::int32_t column, std::int32_t visible, std::int32_t start, std::int32_t stop,
            std::uint32_t passed);
void set_color(std::uint32_t foreground, std::uint32_t background, std::uint32_t third, std::uint32_t passed);
// clear_screen's methods; without one (bit 0 of `passed` clear) it clears
// the print window and the bottom row, even outside the window.
enum clear_method : std::int32_t {
    CLEAR_WHOLE_PAGE = 0,
    CLEAR_GRAPHICS_VIEWPORT = 1,  // nothing on a text page
    CLEAR_PRINT_WINDOW = 2,
};
void clear_screen(std::int32_t method, std::uint32_t fill_color, std::uint32_t passed);
void set_print_window(std::int32_t top, std::int32_t bottom, std::uint32_t passed);

// The control characters of the print engine and the line editor. The print
// engine acts on all but BACKSPACE, which it stores as a glyph like any other
// byte; the line editor takes them as keys.
enum control_character : std::uint8_t {
    BELL = 7,  // printed, a 250 ms pause
    BACKSPACE = 8,
    TAB = 9,
    LINE_FEED = 10,
    HOME = 11,
    FORM_FEED = 12,
    CARRIAGE_RETURN = 13,
    CURSOR_RIGHT = 28,
    CURSOR_LEFT = 29,
    CURSOR_UP = 30,
    CURSOR_DOWN = 31,
};
// TAB's stops: one every 8 columns, in a printed text and in a typed line.
inline constexpr std::int32_t TAB_WIDTH = 8;

// The print engine, on the write page.
void print_text(const runtime_string* text, std::int32_t newline);
void fit_before_print(const runtime_string* text);
void new_line();
void put_char(std::uint8_t character);

// The cursor fields the line editor saves, sets and restores on the write page.
struct cursor_fields {
    std::int16_t cursor_col = 1;
    std::int16_t cursor_row = 1;
    std::uint8_t deferred_newline = 0;
    std::uint8_t cursor_visible = 0;
};
cursor_fields get_write_cursor();
void set_write_cursor(const cursor_fields& cursor);

// Read access for tests and tools (program thread): the record of a page
// number or handle, or null.
const screen_page* find_page(std::int32_t page);
text_cell cell_at(const screen_page& page, std::int32_t row, std::int32_t column);  // 1-based

// ---------------------------------------------------------------------------
// What the display thread reads of the display page, copied in one go.
struct display_snapshot {
    std::int32_t width = 0, height = 0;
    std::int16_t mode = 0;
    std::int32_t font = 16;
    std::vector<text_cell> cells;  // width x height; grows only
    std::array<std::uint32_t, 256> palette{};
    std::int16_t cursor_col = 1, cursor_row = 1;
    std::uint8_t cursor_visible = 0, cursor_start = 4, cursor_stop = 4;
    std::uint8_t deferred_newline = 0;
    std::uint32_t mode_generation = 0;
};
// Any thread. False when there is no display page yet.
bool take_display_snapshot(display_snapshot& out);

}  // namespace snarkwobble
