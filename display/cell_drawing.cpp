// Cell drawing: a row's changed cells as glyph pixels in their colours, with
// eight-pixel AVX2 stores where the processor has them and rows of a colour
// cache elsewhere, and the cursor's rows over its cell.
#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "display/display.h"
#include "display/display_internal.h"

namespace snarkwobble {

namespace {

// Colour rows for the drawing without wide stores (composition_memory's
// colour_row_cache); display thread only.
const colour_rows& rows_for(colour_row_table& cache, std::uint32_t foreground_index, std::uint32_t background_index,
                            std::uint32_t foreground, std::uint32_t background) {
    const std::size_t pair = foreground_index * 8 + background_index;
    colour_rows_key& key = cache.keys[pair];
    colour_rows& rows = cache.pixels[pair];
    if (!key.built || key.foreground != foreground || key.background != background) {
        for (int bits = 0; bits < 256; ++bits)
            for (int x = 0; x < 8; ++x) rows[bits][x] = (bits & (0x80 >> x)) ? foreground : background;
        key.foreground = foreground;
        key.background = background;
        key.built = true;
    }
    return rows;
}

// Foreground and background palette indices of a drawn cell, the
// foreground hidden while blinking.
struct cell_colours {
    std::uint32_t foreground, background;
};
inline cell_colours colours_of(drawn_cell cell) {
    const std::uint32_t a = (cell >> 8) & 0xFFu;
    const std::uint32_t background = (a >> 4) & 7u;
    return {(cell & DRAWN_HIDDEN) != 0 ? background : a & 15u, background};
}

// Cell by cell, each glyph row spread to eight pixels in registers: no
// table to load from. Two neighbours that are both drawn go together, so
// each of their pixel rows is written as one 64-byte run.
#if defined(__x86_64__) && defined(__GNUC__)
struct wide_cell {
    __m256i foreground, background;
    const std::uint8_t* glyph;
};
__attribute__((target("avx2"))) inline wide_cell wide_cell_of(drawn_cell cell, const font_entry& font,
                                                              const palette_entries& palette) {
    const cell_colours colours = colours_of(cell);
    return {_mm256_set1_epi32(static_cast<int>(palette[colours.foreground])),
            _mm256_set1_epi32(static_cast<int>(palette[colours.background])),
            font.glyphs + (cell & 0xFFu) * font.rows_per_glyph + font.first_row};
}
__attribute__((target("avx2"))) inline __m256i wide_pixels(const wide_cell& cell, std::int32_t y, __m256i bits) {
    const __m256i set = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(cell.glyph[y]), bits), bits);
    return _mm256_blendv_epi8(cell.background, cell.foreground, set);
}
__attribute__((target("avx2"))) void draw_row_wide(const row_to_draw& row, const font_entry& font,
                                                   const palette_entries& palette) {
    const __m256i bits = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
    // Locals, since the stores below could alias the structures as far as the compiler knows.
    const std::size_t columns = row.columns, stride = row.stride;
    const std::int32_t height = font.height;
    const drawn_cell* const want = row.want;
    drawn_cell* const has = row.has;
    const bool every_cell = row.every_cell;
    for (std::size_t x = 0; x < columns; ++x) {
        if (!every_cell && has[x] == want[x]) continue;
        const wide_cell left = wide_cell_of(want[x], font, palette);
        has[x] = want[x];
        std::uint32_t* line = row.band + x * 8;
        if (x + 1 < columns && (every_cell || has[x + 1] != want[x + 1])) {
            const wide_cell right = wide_cell_of(want[x + 1], font, palette);
            has[x + 1] = want[x + 1];
            for (std::int32_t y = 0; y < height; ++y, line += stride) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), wide_pixels(left, y, bits));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 8), wide_pixels(right, y, bits));
            }
            ++x;
        } else {
            for (std::int32_t y = 0; y < height; ++y, line += stride)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), wide_pixels(left, y, bits));
        }
    }
}
const bool wide_stores = __builtin_cpu_supports("avx2");
#endif

}  // namespace

// Draws the cells of the row that differ from what the slot holds.
void draw_row(const row_to_draw& row, const font_entry& font, const palette_entries& palette,
              colour_row_table& colour_cache) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (font.width == 8 && wide_stores) {
        draw_row_wide(row, font, palette);
        return;
    }
#endif
    for (std::size_t x = 0; x < row.columns; ++x) {
        const drawn_cell want = row.want[x];
        if (!row.every_cell && row.has[x] == want) continue;
        row.has[x] = want;
        const cell_colours c = colours_of(want);
        const colour_rows& colours =
            rows_for(colour_cache, c.foreground, c.background, palette[c.foreground], palette[c.background]);
        const std::uint8_t* glyph = font.glyphs + (want & 0xFFu) * font.rows_per_glyph + font.first_row;
        std::uint32_t* line = row.band + x * static_cast<std::size_t>(font.width);
        for (std::int32_t y = 0; y < font.height; ++y, line += row.stride) {
            const auto& eight = colours[glyph[y]];
            if (font.width == 8)
                std::memcpy(line, eight.data(), sizeof eight);
            else  // double width: each glyph column twice
                for (int i = 0; i < 16; ++i) line[i] = eight[i / 2];
        }
    }
}

// Full-width rows of the cursor's cell, in its attribute's foreground colour.
void draw_cursor(std::uint32_t* frame, std::size_t stride, const font_entry& font, cursor_rows shape,
                 std::size_t column, std::size_t row, std::uint32_t colour) {
    std::uint32_t* cell = frame + row * font.height * stride + column * font.width;
    for (std::int32_t y = shape.first; y <= shape.last; ++y)
        std::fill_n(cell + static_cast<std::size_t>(y) * stride, font.width, colour);
}

}  // namespace snarkwobble
