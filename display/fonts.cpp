// The built-in fonts: which glyph table and rows each font number draws from.
#include <array>
#include <cstdint>

#include "display/display.h"
#include "display/display_internal.h"

namespace snarkwobble {

namespace {

const std::array<font_entry, 6> font_table = {{
    //  font  width height glyphs                   rows first
    {8, 8, 8, cga_8x8_glyphs.data(), 8, 0},
    {9, 16, 8, cga_8x8_glyphs.data(), 8, 0},
    {14, 8, 14, vga_8x16_glyphs.data(), 16, 1},
    {15, 16, 14, vga_8x16_glyphs.data(), 16, 1},
    {16, 8, 16, vga_8x16_glyphs.data(), 16, 0},
    {17, 16, 16, vga_8x16_glyphs.data(), 16, 0},
}};

}  // namespace

const font_entry* find_font(std::int32_t font) {
    for (const auto& entry : font_table)
        if (entry.font == font) return &entry;
    return nullptr;
}

font_metrics metrics_of_font(std::int32_t font) {
    const font_entry* entry = find_font(font);
    if (entry == nullptr) return {};
    return {entry->width, entry->height};
}

}  // namespace snarkwobble
