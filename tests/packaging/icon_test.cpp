// The committed icons: each hicolor size is present, is exactly what the
// design draws from the program's own glyph table and palette (so a stale PNG
// or a palette that drifted fails here), and shows the real ">" glyph at a
// whole-number scale, centred, in text colours only.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "display/display.h"
#include "packaging/icon_design.h"
#include "screen/screen.h"

namespace snarkwobble {
namespace {

using packaging::icon_sizes;

// Follows the icon theme layout of one directory per size: size 48 gives
// "48x48/apps/snarkwobble.png" under the icon directory.
std::string icon_path(int size) {
    const std::string s = std::to_string(size);
    return std::string(SNARKWOBBLE_ICON_DIR) + "/" + s + "x" + s + "/apps/snarkwobble.png";
}

// When ok is false only the message means anything; the size and pixels are filled in after a
// complete read.
struct decoded_png {
    bool ok = false;
    std::string message;
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;  // 0xAARRGGBB, rows top to bottom
};

// Uses libpng's simplified interface, which reports errors by return value and message, so no
// error jump has to be handled here.
decoded_png read_png(const std::string& path) {
    decoded_png result;
    png_image image{};
    // libpng checks the version before anything else and refuses an image in which it is not set.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        result.message = image.message;
        return result;
    }
    // Has to come after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. Asking for RGBA makes libpng convert whatever pixel
    // type the file uses to four bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        result.message = image.message;
        png_image_free(&image);
        return result;
    }
    result.ok = true;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    // Reorders the bytes R, G, B, A into one number with alpha on top, the form of the palette
    // entries: 12 34 56 FF becomes 0xFF123456.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        result.argb.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                              std::uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
    return result;
}

class committed_icon : public ::testing::TestWithParam<int> {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can index size() *
    // size() pixels without checking again.
    void SetUp() override {
        png = read_png(icon_path(size()));
        ASSERT_TRUE(png.ok) << icon_path(size()) << ": " << png.message;
        ASSERT_EQ(png.width, size());
        ASSERT_EQ(png.height, size());
    }
    int size() const { return GetParam(); }
    std::uint32_t at(int x, int y) const { return png.argb[static_cast<std::size_t>(y * size() + x)]; }
    decoded_png png;
};

TEST_P(committed_icon, is_what_the_design_draws_from_the_programs_tables) {
    const std::vector<std::uint32_t> expected = packaging::draw_icon(size(), vga_8x16_glyphs, standard_text_palette);
    ASSERT_EQ(expected.size(), png.argb.size());
    // Counts the differences and remembers the first, so a stale icon gives one message instead of
    // one per pixel. In a 48-pixel icon, index 100 is reported as (4, 2).
    int differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != png.argb[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0) << "first at (" << first % size() << ", " << first / size()
                            << "); redraw the icons with the icons target";
}

TEST_P(committed_icon, uses_only_text_colours_and_clear_corners) {
    for (int y = 0; y < size(); ++y) {
        for (int x = 0; x < size(); ++x) {
            const std::uint32_t p = at(x, y);
            // Only full transparency is exempt. The comparison below includes alpha, so a
            // half-transparent or blended edge pixel matches no palette entry and fails.
            if (p >> 24 == 0) continue;
            ASSERT_NE(std::find(standard_text_palette.begin(), standard_text_palette.end(), p),
                      standard_text_palette.end())
                << std::hex << p << " at (" << std::dec << x << ", " << y << ")";
        }
    }
    const int last = size() - 1;
    const std::pair<int, int> corners[] = {{0, 0}, {last, 0}, {0, last}, {last, last}};
    // The whole value must be 0, so a transparent corner may not carry a hidden colour either.
    for (auto [x, y] : corners) EXPECT_EQ(at(x, y), 0u) << "corner (" << x << ", " << y << ") is transparent";
    EXPECT_EQ(at(size() / 2, size() / 2) >> 24, 0xFFu) << "the screen itself is opaque";
}

// Reads the prompt cell back out of the image, block by block, and packs it
// the way the glyph table is packed: it must be glyph '>' itself, with every
// block one flat colour (whole-number scaling, no smoothing).
TEST_P(committed_icon, shows_the_prompt_glyph_at_whole_number_scale) {
    const packaging::icon_layout layout = packaging::layout_for(size(), vga_8x16_glyphs);
    const int g = layout.glyph_scale;
    // A scale of 0 is what layout_for gives for a size it cannot draw; the blocks below would then
    // hold no pixels.
    ASSERT_GE(g, 1);
    const std::uint32_t lit = standard_text_palette[packaging::prompt_color];
    for (int row = 0; row < 16; ++row) {
        int packed = 0;
        for (int column = 0; column < 8; ++column) {
            const int x0 = layout.text_x + column * g, y0 = layout.text_y + row * g;
            bool block_lit = false, block_dark = false;
            for (int dy = 0; dy < g; ++dy) {
                for (int dx = 0; dx < g; ++dx) {
                    const int x = x0 + dx, y = y0 + dy;
                    // Positions outside the image count as dark, so blank glyph columns may hang
                    // over the edge, while a lit one there would show up as a missing bit.
                    const bool on = x >= 0 && y >= 0 && x < size() && y < size() && at(x, y) == lit;
                    (on ? block_lit : block_dark) = true;
                }
            }
            EXPECT_FALSE(block_lit && block_dark) << "block (" << column << ", " << row << ") is not flat";
            // The leftmost column is the high bit: columns 1 and 2 lit give 0x40 | 0x20 = 0x60.
            if (block_lit) packed |= 0x80 >> column;
        }
        // Each glyph takes 16 bytes, one per row. The code of '>' is 62, so its rows are entries
        // 992 to 1007.
        EXPECT_EQ(packed, vga_8x16_glyphs['>' * 16 + row]) << "glyph row " << row;
    }
}

TEST_P(committed_icon, lit_pixels_are_centred) {
    // The bounds start inside out so that the first lit pixel sets all four. If none is found,
    // right stays at -1, which the check after the loops catches.
    int left = size(), right = -1, top = size(), bottom = -1;
    const std::uint32_t prompt = standard_text_palette[packaging::prompt_color];
    const std::uint32_t cursor = standard_text_palette[packaging::cursor_color];
    for (int y = 0; y < size(); ++y)
        for (int x = 0; x < size(); ++x)
            if (at(x, y) == prompt || at(x, y) == cursor) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "nothing lit";
    const int g = packaging::layout_for(size(), vga_8x16_glyphs).glyph_scale;
    // Compares the two side margins. In a 16-pixel icon lit from column 3 to 11 they are 3 and 4,
    // a difference of 1. One glyph pixel, g image pixels, is allowed because whole-number scaling
    // cannot always split the space evenly.
    EXPECT_LE(std::abs(left - (size() - 1 - right)), g);
    EXPECT_LE(std::abs(top - (size() - 1 - bottom)), g);
}

INSTANTIATE_TEST_SUITE_P(hicolor_sizes, committed_icon, ::testing::ValuesIn(icon_sizes),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "px"; });

// 24 and 40 are multiples of 8 but not of 16, and -16 and 0 show that the size must be positive as
// well.
TEST(icon_design, sizes_that_are_not_multiples_of_16_draw_nothing) {
    for (int size : {-16, 0, 8, 15, 24, 40}) {
        EXPECT_TRUE(packaging::draw_icon(size, vga_8x16_glyphs, standard_text_palette).empty()) << size;
        EXPECT_EQ(packaging::layout_for(size, vga_8x16_glyphs).glyph_scale, 0) << size;
    }
}

}  // namespace
}  // namespace snarkwobble
