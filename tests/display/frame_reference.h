// Test helpers for frame composition: page snapshots built by hand, and a
// reference renderer that draws a whole page pixel by pixel in the plainest
// way, straight from the glyph bits, the palette and the blink and cursor
// rules, sharing no code with the composer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/display.h"

namespace snarkwobble::testing {

// Colours 0..15 as the screen's standard text palette lists them.
inline std::array<std::uint32_t, 256> text_palette() {
    const std::uint32_t rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                   0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    std::array<std::uint32_t, 256> palette{};
    for (int i = 0; i < 16; ++i) palette[i] = 0xFF000000u | rgb[i];
    return palette;
}

// The display page as set up at start-up: 80 x 25 spaces in light grey on
// black, cursor hidden at (1, 1) with shape 4..4.
inline display_snapshot startup_snapshot() {
    display_snapshot page;
    page.width = 80;
    page.height = 25;
    page.mode = 0;
    page.font = 16;
    page.cells.assign(80 * 25, text_cell{32, 7});
    page.palette = text_palette();
    return page;
}

inline text_cell& cell(display_snapshot& page, int row, int column) {  // 1-based, as the screen counts
    return page.cells[static_cast<std::size_t>((row - 1) * page.width + (column - 1))];
}

struct reference_font {
    int width, height;
    const std::uint8_t* glyphs;
    int rows_per_glyph, first_row;
};
inline std::optional<reference_font> reference_font_of(int font) {
    switch (font) {
        case 8: return reference_font{8, 8, cga_8x8_glyphs.data(), 8, 0};
        case 9: return reference_font{16, 8, cga_8x8_glyphs.data(), 8, 0};
        case 14: return reference_font{8, 14, vga_8x16_glyphs.data(), 16, 1};
        case 15: return reference_font{16, 14, vga_8x16_glyphs.data(), 16, 1};
        case 16: return reference_font{8, 16, vga_8x16_glyphs.data(), 16, 0};
        case 17: return reference_font{16, 16, vga_8x16_glyphs.data(), 16, 0};
        default: return std::nullopt;
    }
}

// The cursor's rows written as the shape rules read, one test after another.
inline bool reference_cursor_covers(int S, int E, int H, int row) {
    const int B = H - 1 == 15 ? 14 : H - 1;
    int first, last;
    if (E == 0 && S != 0) return false;
    // clang-format off
    if (E == 0 && S == 0) first = last = 0;
    else if (0 < E && E < S) first = E, last = H - 1;
    else if (S == E && S <= 3) first = last = S;
    else if (S == E) first = last = B;
    else if (S >= 3 && E == S + 1) first = B - 1, last = B;
    else if (S >= 3 && E == S + 2) first = B - 2, last = B;
    else if (S >= 3) first = H - H / 2, last = H - 1;
    else if (S == 2 && E == 3) first = 2, last = 3;
    else if (S == 2 && E == 4) first = B - 2, last = B;
    else if (S == 2) first = 2, last = H - 1;
    else if (E <= 3) first = S, last = E;
    else first = S, last = H - 1;
    // clang-format on
    if (first >= H) return false;
    return row >= first && row <= last;
}

struct reference_image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// The whole page drawn one pixel at a time, with blink phase `phase`.
inline reference_image reference_render(const display_snapshot& page, int phase) {
    const reference_font font = reference_font_of(page.font).value();
    reference_image image;
    image.width = page.width * font.width;
    image.height = page.height * font.height;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    int cursor_x = page.cursor_col - 1, cursor_y = page.cursor_row - 1;
    if (page.deferred_newline == 2 && cursor_y < page.height - 1) cursor_x = 0, cursor_y += 1;
    const int scale = font.width / 8;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int column = x / font.width, row = y / font.height;
            const int glyph_x = (x % font.width) / scale, glyph_y = y % font.height;
            const text_cell c = page.cells[static_cast<std::size_t>(row * page.width + column)];
            const int foreground = c.attribute & 15, background = (c.attribute >> 4) & 7;
            const bool blink_hidden = (c.attribute & 128) != 0 && phase == 1;
            const std::uint8_t bits = font.glyphs[c.character * font.rows_per_glyph + font.first_row + glyph_y];
            const bool lit = ((bits >> (7 - glyph_x)) & 1) != 0 && !blink_hidden;
            std::uint32_t colour = page.palette[lit ? foreground : background];
            if (page.cursor_visible != 0 && phase == 1 && column == cursor_x && row == cursor_y &&
                reference_cursor_covers(page.cursor_start, page.cursor_stop, font.height, glyph_y))
                colour = page.palette[foreground];
            image.pixels[static_cast<std::size_t>(y) * image.width + x] = colour;
        }
    }
    return image;
}

// The frame the renderer would show now, by the pool's own choice; null
// before the first frame.
inline const software_frame* newest_frame() {
    std::scoped_lock hold(frames.lock);
    const std::int32_t newest = snarkwobble::newest_frame(frames);
    return newest < 0 ? nullptr : &frames.slots[static_cast<std::size_t>(newest)];
}

// Pixel-by-pixel comparison, reporting the first differing pixel by position.
inline ::testing::AssertionResult frame_matches(const software_frame* frame, const reference_image& expected) {
    if (frame == nullptr) return ::testing::AssertionFailure() << "no frame";
    if (frame->width != expected.width || frame->height != expected.height)
        return ::testing::AssertionFailure() << "frame " << frame->width << "x" << frame->height << ", expected "
                                             << expected.width << "x" << expected.height;
    int differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i)
        if (frame->pixels[i] != expected.pixels[i] && differing++ == 0) first = i;
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ; first at x=" << first % expected.width
                                         << " y=" << first / expected.width << std::hex << ": 0x"
                                         << frame->pixels[first] << " instead of 0x" << expected.pixels[first];
}

// Rows of the cell at (row, column), 1-based, that are entirely `colour`.
inline std::vector<int> rows_of_colour(const software_frame& frame, int row, int column, int cell_width,
                                       int cell_height, std::uint32_t colour) {
    std::vector<int> rows;
    for (int y = 0; y < cell_height; ++y) {
        bool all = true;
        for (int x = 0; x < cell_width; ++x) {
            const std::size_t at =
                static_cast<std::size_t>(((row - 1) * cell_height + y)) * frame.width + (column - 1) * cell_width + x;
            all = all && frame.pixels[at] == colour;
        }
        if (all) rows.push_back(y);
    }
    return rows;
}

}  // namespace snarkwobble::testing
