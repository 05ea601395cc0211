// Writes the program's icon as a Windows .ico file, from the same design as
// the Linux icons, with the program's own glyphs and palette:
//   make_ico <output.ico>
// Every size of the design is one 32-bit image with its alpha and the 1-bit
// mask that older readers use, which Windows reads at every size (256 too).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "display/display.h"
#include "packaging/icon_design.h"
#include "screen/screen.h"

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}

// One image as the icon resource holds it: a BITMAPINFOHEADER of twice the
// height (the colour rows, then the mask's), rows bottom up; BGRA pixels,
// then the mask with a set bit where the pixel is transparent, each mask
// row padded to 32 bits.
std::vector<std::uint8_t> icon_image(int size, const std::vector<std::uint32_t>& argb) {
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint32_t mask_stride = (n + 31) / 32 * 4;
    std::vector<std::uint8_t> out;
    put32(out, 40);
    put32(out, n);
    put32(out, 2 * n);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // BI_RGB
    put32(out, n * n * 4 + mask_stride * n);
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) put32(out, argb[static_cast<std::size_t>(y * size + x)]);
    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(mask_stride, 0);
        for (int x = 0; x < size; ++x)
            if ((argb[static_cast<std::size_t>(y * size + x)] >> 24) == 0)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ico <output.ico>\n");
        return 2;
    }
    using namespace snarkwobble;
    std::vector<std::vector<std::uint8_t>> images;
    for (const int size : packaging::icon_sizes)
        images.push_back(icon_image(size, packaging::draw_icon(size, vga_8x16_glyphs, standard_text_palette)));
    std::vector<std::uint8_t> file;
    put16(file, 0);
    put16(file, 1);  // an icon, not a cursor
    put16(file, static_cast<std::uint32_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = packaging::icon_sizes[i];
        file.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));  // 0 stands for 256
        file.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        file.push_back(0);  // no palette
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        put32(file, static_cast<std::uint32_t>(images[i].size()));
        put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
