#include "packaging/icon_design.h"

#include <algorithm>

namespace snarkwobble::packaging {

namespace {

constexpr int glyph_width = 8;
constexpr int glyph_height = 16;
constexpr int prompt_code = '>';

struct box {
    int left = glyph_width * 2, top = glyph_height, right = -1, bottom = -1;  // inclusive; empty at start
    void add(int x, int y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
};

bool glyph_bit(std::span<const std::uint8_t, 256 * 16> glyphs, int code, int x, int y) {
    return (glyphs[static_cast<std::size_t>(code * glyph_height + y)] >> (7 - x)) & 1;
}

// What the two text cells light up, in glyph pixels: the prompt in the first
// cell, the cursor underline across the second.
enum class ink { none, prompt, cursor };

ink text_ink(std::span<const std::uint8_t, 256 * 16> glyphs, int x, int y) {
    if (x < glyph_width) return glyph_bit(glyphs, prompt_code, x, y) ? ink::prompt : ink::none;
    return y >= cursor_first_line && y <= cursor_last_line ? ink::cursor : ink::none;
}

box ink_box(std::span<const std::uint8_t, 256 * 16> glyphs) {
    box b;
    for (int y = 0; y < glyph_height; ++y)
        for (int x = 0; x < glyph_width * 2; ++x)
            if (text_ink(glyphs, x, y) != ink::none) b.add(x, y);
    return b;
}

// Inside a size × size square with corners rounded to `radius`, shrunk by
// `inset` on every side; tested at the pixel's centre, in half pixels so
// that it stays integer.
bool inside_rounded(int x, int y, int size, int inset, int radius) {
    const int low = inset, high = size - inset;  // the shape covers [low, high)
    if (x < low || x >= high || y < low || y >= high) return false;
    const int r = std::max(0, radius - inset);
    const int cx2 = 2 * x + 1, cy2 = 2 * y + 1;
    const int left2 = 2 * (low + r), right2 = 2 * (high - r);
    const int top2 = left2, bottom2 = right2;
    const int dx = cx2 < left2 ? left2 - cx2 : cx2 > right2 ? cx2 - right2 : 0;
    const int dy = cy2 < top2 ? top2 - cy2 : cy2 > bottom2 ? cy2 - bottom2 : 0;
    return dx * dx + dy * dy <= 4 * r * r;
}

}  // namespace

icon_layout layout_for(int size, std::span<const std::uint8_t, 256 * 16> glyphs) {
    icon_layout layout;
    if (size < 16 || size % 16 != 0) return layout;
    const int unit = size / 16;
    layout.size = size;
    // Small icons give the text all the room; larger ones keep a margin.
    layout.glyph_scale = size <= 32 ? unit : unit * 3 / 4;
    layout.corner_radius = 2 * unit;
    layout.bezel_width = size <= 32 ? 0 : unit / 2;
    // Centre the lit pixels, not the cells: the cells' empty rows would pull
    // the prompt off centre.
    const int g = layout.glyph_scale;
    const box lit = ink_box(glyphs);
    layout.text_x = (size - (lit.right - lit.left + 1) * g) / 2 - lit.left * g;
    layout.text_y = (size - (lit.bottom - lit.top + 1) * g) / 2 - lit.top * g;
    return layout;
}

std::vector<std::uint32_t> draw_icon(int size, std::span<const std::uint8_t, 256 * 16> glyphs,
                                     std::span<const std::uint32_t, 16> palette) {
    const icon_layout layout = layout_for(size, glyphs);
    if (layout.size == 0) return {};
    const int g = layout.glyph_scale;

    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size * size), 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (!inside_rounded(x, y, size, 0, layout.corner_radius)) continue;
            std::uint32_t& p = pixels[static_cast<std::size_t>(y * size + x)];
            const bool bezel =
                layout.bezel_width > 0 && !inside_rounded(x, y, size, layout.bezel_width, layout.corner_radius);
            p = palette[bezel ? bezel_color : screen_color];
            const int gx = x - layout.text_x, gy = y - layout.text_y;
            if (gx < 0 || gy < 0 || gx >= 2 * glyph_width * g || gy >= glyph_height * g) continue;
            switch (text_ink(glyphs, gx / g, gy / g)) {
                case ink::prompt: p = palette[prompt_color]; break;
                case ink::cursor: p = palette[cursor_color]; break;
                case ink::none: break;
            }
        }
    }
    return pixels;
}

}  // namespace snarkwobble::packaging
