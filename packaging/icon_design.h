// The program's icon: a small dark text screen showing the ">" prompt and the
// underline cursor, drawn with the 8 x 16 text glyphs and the text palette at
// integer scale, so every size is crisp pixel art of the real screen. Shared by
// the icon generator, the test that checks the committed PNGs and the window,
// which carries the same icon.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace snarkwobble::packaging {

// The sizes desktops look for under share/icons/hicolor/<size>x<size>/apps.
inline constexpr std::array<int, 6> icon_sizes = {16, 32, 48, 64, 128, 256};
// The sizes a window carries in _NET_WM_ICON, for taskbars and Alt+Tab.
inline constexpr std::array<int, 5> window_icon_sizes = {16, 32, 48, 64, 128};

// Text palette indices the icon uses.
inline constexpr int screen_color = 0;   // black, as the chat's background
inline constexpr int bezel_color = 8;    // dark grey
inline constexpr int prompt_color = 10;  // light green
inline constexpr int cursor_color = 10;

// The cursor underline's scan lines within the 16-line cell, as the PC's
// default text cursor.
inline constexpr int cursor_first_line = 13;
inline constexpr int cursor_last_line = 14;

struct icon_layout {
    int size = 0;
    int glyph_scale = 0;  // icon pixels per glyph pixel
    int text_x = 0;       // top-left of the two text cells (">" and the cursor), in icon pixels
    int text_y = 0;
    int corner_radius = 0;
    int bezel_width = 0;  // 0: no bezel
};

// The layout of one size; all zero for a size that is not a positive
// multiple of 16.
icon_layout layout_for(int size, std::span<const std::uint8_t, 256 * 16> glyphs);

// size × size pixels, rows top to bottom, 0xAARRGGBB; outside the rounded
// screen the pixels are fully transparent (0). `glyphs` is the 8 x 16 table,
// one byte per glyph row with the most significant bit leftmost; `palette`
// holds the sixteen text colours with alpha FF. A size that is not a
// positive multiple of 16 gives an empty image.
std::vector<std::uint32_t> draw_icon(int size, std::span<const std::uint8_t, 256 * 16> glyphs,
                                     std::span<const std::uint32_t, 16> palette);

}  // namespace snarkwobble::packaging
