// What the composition's files share and nobody else sees: the built-in
// fonts' entries, and the cell drawing that composition calls for each row
// that changed and for the cursor. Display thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "display/display.h"

namespace snarkwobble {

// Where a font number takes its glyph rows from.
struct font_entry {
    std::int32_t font;
    std::int32_t width, height;   // cell size in pixels
    const std::uint8_t* glyphs;   // packed table, one byte per glyph row
    std::int32_t rows_per_glyph;  // stride of the table
    std::int32_t first_row;       // fonts 14 and 15 skip the top row of the 8 x 16 glyphs
};

// The entry of a built-in font (8, 9, 14, 15, 16, 17); nullptr for others.
const font_entry* find_font(std::int32_t font);

using palette_entries = std::array<std::uint32_t, 256>;

// A row of cells to bring up to date: the cells as they must show and as
// the slot's pixels show them (updated here), and where the row's pixels are.
struct row_to_draw {
    const drawn_cell* want;
    drawn_cell* has;
    std::size_t columns;
    bool every_cell;  // what the slot holds is unknown
    std::uint32_t* band;
    std::size_t stride;
};

// Draws the cells of the row that differ from what the slot holds (all of
// them when its record is unknown), each as its glyph in its colours.
void draw_row(const row_to_draw& row, const font_entry& font, const palette_entries& palette,
              colour_row_table& colour_cache);

// Full-width rows of the cursor's cell, in `colour`.
void draw_cursor(std::uint32_t* frame, std::size_t stride, const font_entry& font, cursor_rows shape,
                 std::size_t column, std::size_t row, std::uint32_t colour);

}  // namespace snarkwobble
