// Characters beyond ASCII as the single byte the window types for them: their
// value in the Windows Western code page.
#include <array>
#include <utility>

#include "input/input.h"

namespace snarkwobble {

namespace {

// Bytes 0x80..0x9F of code page 1252 and the characters they stand for
// (the Unicode mapping table for the code page; 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D are undefined there). Latin-1 gives the rest directly.
// clang-format off
constexpr std::array<std::pair<char32_t, std::uint8_t>, 27> upper_half = {{
    // character  byte
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
}};
// clang-format on

}  // namespace

std::int32_t western_byte_of(char32_t character) {
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<std::int32_t>(character);
    for (const auto& [from, byte] : upper_half)
        if (from == character) return byte;
    return -1;
}

}  // namespace snarkwobble
