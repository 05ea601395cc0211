// Characters beyond ASCII as the key path stores them: the Windows-1252 byte,
// checked against the C library's own conversion (on Windows, the system's),
// and what on_character leaves in the key buffer.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <iconv.h>
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

#include "input/input.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#ifdef _WIN32
#include "tests/input/system_code_page.h"
#endif
#include "tests/input/waiting_keys.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

#ifdef _WIN32
// Windows' own conversion. Its table of the code page also gives the five
// bytes the code page leaves out (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1
// controls of the same number, which no key types and the C library's
// table leaves out; the program stores the same bytes on both systems, so
// it keeps them without a byte here too.
constexpr char32_t code_page_holes[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

class reference_converter {
public:
    bool ok() const { return true; }
    std::int32_t byte(char32_t c) {
        if (std::find(std::begin(code_page_holes), std::end(code_page_holes), c) != std::end(code_page_holes)) {
            EXPECT_EQ(testing::system_western_byte(c), static_cast<std::int32_t>(c));
            return -1;
        }
        return testing::system_western_byte(c);
    }
};
#else
// The C library's converter from UTF-32 to Windows-1252, one character at a time.
class reference_converter {
public:
    // The target encoding comes first in iconv_open. Naming the little-endian form fixes the byte
    // order, so byte() can lay out its input the same way on every machine.
    reference_converter() : converter_(iconv_open("WINDOWS-1252", "UTF-32LE")) {}
    ~reference_converter() {
        if (ok()) iconv_close(converter_);
    }
    // A failed iconv_open returns -1 cast to iconv_t, not null. The destructor asks here too, so a
    // failed open is never passed to iconv_close.
    bool ok() const { return reinterpret_cast<std::intptr_t>(converter_) != -1; }
    // -1 where the code page has no byte for `c`.
    std::int32_t byte(char32_t c) {
        // Low byte first, as UTF-32LE demands: U+20AC becomes AC 20 00 00.
        char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                      static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF)};
        char out[8] = {};
        char* in_at = in;
        char* out_at = out;
        std::size_t in_left = sizeof in, out_left = sizeof out;
        // Null buffers put the converter back in its initial state, so a character that failed
        // cannot affect the next one.
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) return -1;
        if (out_at - out != 1) return -1;
        // Going through unsigned char keeps high bytes positive: U+00E9 gives 233. With a signed
        // char, byte 255 would come back as -1 and look like a missing mapping.
        return static_cast<unsigned char>(out[0]);
    }

private:
    iconv_t converter_;
};
#endif

TEST(code_page, every_character_of_the_basic_plane_maps_as_the_c_library_maps_it) {
    reference_converter reference;
    if (!reference.ok()) GTEST_SKIP() << "no WINDOWS-1252 converter in this C library";
    int with_byte = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // not characters
        const auto expected = reference.byte(c);
        // ASSERT stops at the first mismatch, so a wrong table does not report thousands of
        // characters one by one.
        ASSERT_EQ(western_byte_of(c), expected) << "U+" << std::hex << static_cast<std::uint32_t>(c);
        if (expected >= 0) ++with_byte;
    }
    EXPECT_EQ(with_byte, 251);  // all 256 bytes but the five holes
    for (const char32_t c : {char32_t{0x1F600}, char32_t{0x10FFFF}}) EXPECT_EQ(western_byte_of(c), -1);
}

TEST(code_page, the_table_rows_the_keyboard_reaches) {
    struct row {
        char32_t character;
        std::int32_t byte;
    };
    const row rows[] = {
        {U'a', 97},       {U'\x7F', 127},   {U'\u00E9', 233}, {U'\u20AC', 128}, {U'\u0153', 156},
        {U'\u00DF', 223}, {U'\u00A0', 160}, {U'\u0109', -1},  {U'\u0081', -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(western_byte_of(r.character), r.byte) << static_cast<std::uint32_t>(r.character);
}

using typed_characters = testing::fresh_state_test;

TEST_F(typed_characters, go_on_as_their_byte_and_release_what_they_pressed) {
    struct row {
        const char* name;
        char32_t character;
        bool ctrl;
        std::vector<std::vector<int>> read;
    };
    const row rows[] = {
        {"e acute", U'\u00E9', false, {{233}}},
        {"euro sign", U'\u20AC', false, {{128}}},
        {"no byte: types nothing", U'\u0109', false, {}},
        {"Delete", U'\x7F', false, {{0, 83}}},
        {"a", U'a', false, {{97}}},
        {"Ctrl+a", U'a', true, {{1}}},
        {"Ctrl+A", U'A', true, {{1}}},
        {"Ctrl+Enter", U'\r', true, {{10}}},
        {"Ctrl with a character beyond ASCII keeps it", U'\u00E4', true, {{228}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.ctrl) key_down(KEY_LEFT_CTRL);
        on_character(r.character, true);
        on_character(r.character, false);
        if (r.ctrl) key_up(KEY_LEFT_CTRL);
        EXPECT_EQ(testing::drain_keys(), r.read);
        EXPECT_FALSE(is_key_held(std::max(western_byte_of(r.character), 0)));
        EXPECT_TRUE(held_key_codes().empty());
    }
}

}  // namespace
}  // namespace snarkwobble
