// Writes the program's icon in every hicolor size from the raw 8 x 16 glyph
// file: make_icons <vga-8x16.bin> <output folder>. The PNGs land in
// <output folder>/<size>x<size>/apps/snarkwobble.png and are committed, so the
// build needs neither this tool nor the glyph file.
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "packaging/icon_design.h"

namespace {

// The sixteen text colours, 0xAARRGGBB. The icon test checks them against
// the program's own palette table.
constexpr std::array<std::uint32_t, 16> text_palette = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF,
};

bool write_png(const std::filesystem::path& path, int size, const std::vector<std::uint32_t>& argb) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(argb.size() * 4);
    for (std::uint32_t p : argb) {
        rgba.push_back(static_cast<std::uint8_t>(p >> 16));
        rgba.push_back(static_cast<std::uint8_t>(p >> 8));
        rgba.push_back(static_cast<std::uint8_t>(p));
        rgba.push_back(static_cast<std::uint8_t>(p >> 24));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    const bool written = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
    if (!written) std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), image.message);
    png_image_free(&image);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons <vga-8x16.bin> <output folder>\n");
        return 2;
    }
    std::ifstream font(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(font), std::istreambuf_iterator<char>()};
    if (bytes.size() != 256 * 16) {
        std::fprintf(stderr, "make_icons: %s: expected 4096 bytes of 8 x 16 glyphs, read %zu\n", argv[1], bytes.size());
        return 1;
    }
    const std::span<const std::uint8_t, 256 * 16> glyphs(bytes.data(), 256 * 16);
    for (int size : snarkwobble::packaging::icon_sizes) {
        const std::filesystem::path folder =
            std::filesystem::path(argv[2]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "make_icons: %s: %s\n", folder.c_str(), error.message().c_str());
            return 1;
        }
        if (!write_png(folder / "snarkwobble.png", size, snarkwobble::packaging::draw_icon(size, glyphs, text_palette)))
            return 1;
    }
    return 0;
}
