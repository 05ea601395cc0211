// The icon and the version information compiled into the Windows program,
// read back from the .exe as Windows reads them (the icon group, Windows'
// own choice of an image for a size and its decoder; the version resource
// through GetFileVersionInfo) and compared with the icon design and the
// project's version.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "display/display.h"
#include "packaging/icon_design.h"
#include "screen/screen.h"

namespace {

using namespace snarkwobble;

// The build gives the program as a path of this machine's; Wine's Z: drive
// is its root.
std::string program_path() {
    // The path comes from the build as a macro. An absolute Unix path such as /build/a.exe becomes
    // Z:\build\a.exe, while one that begins with a drive letter gets no prefix and has only its
    // slashes turned.
    std::string path = SNARKWOBBLE_RESOURCE_PROGRAM;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

#pragma pack(push, 2)
// Two-byte packing makes these structs match the bytes of the resource, so they can be filled by
// memcpy: 6 bytes here and 14 for each entry.
struct group_header {
    WORD reserved, type, count;
};
// With default alignment this would be padded to 16 bytes, and both the size check and the step
// from entry to entry would go wrong.
struct group_entry {
    BYTE width, height, colors, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Opens the program afresh for each test and hands out copies of its resources by name and type.
class program_resources : public ::testing::Test {
protected:
    void SetUp() override {
        // Mapped as data, the program's code does not run and its imports are not loaded; the
        // handle serves for resource lookups.
        module = LoadLibraryExA(program_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << program_path() << ": error " << GetLastError();
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when there is no module to free.
        if (module != nullptr) FreeLibrary(module);
    }
    // A resource's bytes; none when the program has no such resource.
    std::vector<std::uint8_t> resource(LPCSTR name, LPCSTR type) const {
        HRSRC found = FindResourceA(module, name, type);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(module, found);
        // The pointer leads into the mapped module and needs no unlocking or freeing, but it dies
        // with the module, hence the copy returned.
        const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
        return {bytes, bytes + SizeofResource(module, found)};
    }
    HMODULE module = nullptr;
};

std::vector<std::uint32_t> design(int size) {
    return packaging::draw_icon(size, vga_8x16_glyphs, standard_text_palette);
}

// Rows top down, 0xAARRGGBB, from an icon image as the resource holds it.
std::vector<std::uint32_t> decoded(const std::vector<std::uint8_t>& image, int size, std::vector<bool>& masked) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(header.biWidth, size);
    EXPECT_EQ(header.biHeight, 2 * size);  // colour rows, then the mask's
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    const std::size_t n = static_cast<std::size_t>(size);
    // Mask rows hold one bit per pixel, padded to whole 32-bit words: size 16 gives 47 / 32 * 4 =
    // 4 bytes, size 48 gives 79 / 32 * 4 = 8.
    const std::size_t mask_stride = (n + 31) / 32 * 4;
    EXPECT_EQ(image.size(), header.biSize + n * n * 4 + mask_stride * n);
    std::vector<std::uint32_t> pixels(n * n);
    masked.assign(n * n, false);
    // The EXPECTs above do not stop the function, so this keeps the loop from reading past a short
    // image. The caller still gets n * n pixels, all zero and unmasked.
    if (image.size() < header.biSize + n * n * 4 + mask_stride * n) return pixels;
    const std::uint8_t* colour = image.data() + header.biSize;
    const std::uint8_t* mask = colour + n * n * 4;
    for (std::size_t y = 0; y < n; ++y)
        for (std::size_t x = 0; x < n; ++x) {
            const std::size_t from = (n - 1 - y) * n + x;  // bottom up
            // The bytes lie as blue, green, red, alpha, which a little-endian load turns into
            // 0xAARRGGBB.
            std::memcpy(&pixels[y * n + x], colour + from * 4, 4);
            // The leftmost pixel is the highest bit of its byte: x = 10 is tested in byte 1 with
            // 0x80 >> 2 = 0x20.
            masked[y * n + x] = (mask[(n - 1 - y) * mask_stride + x / 8] & (0x80u >> (x % 8))) != 0;
        }
    return pixels;
}

TEST_F(program_resources, the_icon_group_holds_every_size_of_the_design_as_drawn) {
    // The cast lets the type constant fit the ANSI call whether or not UNICODE is defined.
    const auto group = resource("GLUT_ICON", reinterpret_cast<LPCSTR>(RT_GROUP_ICON));
    ASSERT_GE(group.size(), sizeof(group_header)) << "no icon group GLUT_ICON, which FreeGLUT gives its windows";
    group_header header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    // The size must match exactly, so the loop's copies stay inside the group: three images make 6
    // + 3 * 14 = 48 bytes.
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(group_entry));
    std::set<int> sizes;
    for (int i = 0; i < header.count; ++i) {
        group_entry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof(group_entry), sizeof entry);
        // A byte cannot hold 256, so the format writes that size as 0.
        const int size = entry.width == 0 ? 256 : entry.width;
        SCOPED_TRACE("size " + std::to_string(size));
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.bit_count, 32);
        sizes.insert(size);
        // The group holds only descriptions; each image is a resource of its own, found by the
        // number in its entry.
        const auto image = resource(MAKEINTRESOURCEA(entry.id), reinterpret_cast<LPCSTR>(RT_ICON));
        ASSERT_EQ(image.size(), entry.bytes);
        std::vector<bool> masked;
        const auto pixels = decoded(image, size, masked);
        const auto expected = design(size);
        ASSERT_EQ(pixels.size(), expected.size());
        // Differences are counted, so a wrong image gives one failure and not up to 65536 of them
        // at size 256.
        std::size_t wrong = 0, wrong_mask = 0;
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            wrong += pixels[p] != expected[p];
            // A mask bit must be set exactly where the design's alpha is 0; a partly transparent
            // pixel must have it clear.
            wrong_mask += masked[p] != ((expected[p] >> 24) == 0);
        }
        EXPECT_EQ(wrong, 0u) << "pixels that differ from the design";
        EXPECT_EQ(wrong_mask, 0u) << "mask bits that differ from the design's transparency";
    }
    // Compared as sets, so the order of the entries in the group does not matter, but a missing or
    // additional size fails.
    const std::set<int> design_sizes(packaging::icon_sizes.begin(), packaging::icon_sizes.end());
    EXPECT_EQ(sizes, design_sizes);
}

// What a window's title bar and the taskbar get: Windows picks the image for
// the size it asks for and decodes it itself.
TEST_F(program_resources, windows_picks_and_decodes_the_design_for_each_size_it_asks_for) {
    // (Windows takes the bytes as writable, as it does the image's below.)
    auto group = resource("GLUT_ICON", reinterpret_cast<LPCSTR>(RT_GROUP_ICON));
    ASSERT_FALSE(group.empty());
    for (const int size : packaging::icon_sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Returns the number of the chosen RT_ICON resource, or 0 when the group cannot be used.
        const int id = LookupIconIdFromDirectoryEx(group.data(), TRUE, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(id, 0);
        auto image = resource(MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_ICON));
        HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE, 0x00030000, size,
                                              size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        // GetIconInfo makes new colour and mask bitmaps that belong to the caller, so they are
        // deleted below apart from the icon.
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        ASSERT_NE(GetObjectA(info.hbmColor, sizeof bitmap, &bitmap), 0);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
        BITMAPINFO request{};
        request.bmiHeader.biSize = sizeof request.bmiHeader;
        request.bmiHeader.biWidth = size;
        request.bmiHeader.biHeight = -size;  // top down
        request.bmiHeader.biPlanes = 1;
        request.bmiHeader.biBitCount = 32;
        request.bmiHeader.biCompression = BI_RGB;
        // Rows of 32-bit pixels need no padding, so size * size values are just what GetDIBits
        // writes.
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
        HDC dc = GetDC(nullptr);
        const int rows = GetDIBits(dc, info.hbmColor, 0, size, pixels.data(), &request, DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
        EXPECT_EQ(rows, size);
        const auto expected = design(size);
        std::size_t wrong = 0;
        // Whole values are compared, so the alpha must survive Windows' decoding as well as the
        // colours.
        for (std::size_t p = 0; p < pixels.size(); ++p) wrong += pixels[p] != expected[p];
        EXPECT_EQ(wrong, 0u) << "pixels that differ from the design";
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

// Looks up one named string in the version block. A missing one comes back as "(none)", so the
// caller's comparison fails with a readable value.
std::string version_string(const std::vector<char>& block, const char* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || value == nullptr) return "(none)";
    // The value points into the block; the returned string is a copy and does not depend on it.
    return static_cast<const char*>(value);
}

// Works from the file's path alone, so it needs neither the fixture nor a loaded module.
TEST(program_version, the_version_resource_gives_the_project_version) {
    const std::string path = program_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << path << ": no version information (error " << GetLastError() << ")";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    // Set by the root query below to point into block, which must stay alive and unresized while
    // it is used.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each 32-bit half packs two 16-bit numbers: version 1.2.3 has 0x00010002 in the MS half and 3
    // in the high word of the LS half.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), SNARKWOBBLE_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), SNARKWOBBLE_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), SNARKWOBBLE_VERSION_PATCH);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_NE(fixed->dwFileFlags & VS_FF_PRERELEASE, 0u) << "a beta";
    EXPECT_EQ(version_string(block, "FileVersion"), SNARKWOBBLE_VERSION);
    // Only the product version's text carries the suffix: for 1.2.3 the file version reads "1.2.3"
    // and this one "1.2.3 beta".
    EXPECT_EQ(version_string(block, "ProductVersion"), std::string(SNARKWOBBLE_VERSION) + " beta");
    EXPECT_EQ(version_string(block, "ProductName"), "snarkwobble simulator");
    EXPECT_EQ(version_string(block, "FileDescription"), "snarkwobble simulator");
    EXPECT_EQ(version_string(block, "OriginalFilename"), "snarkwobble.exe");
}

}  // namespace
