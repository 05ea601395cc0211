/*
 * Encodes one code point as UTF-16 and asks Windows for its code page 1252 byte, giving -1 unless
 * exactly one undefaulted byte comes back.
 */
#include "tests/input/system_code_page.h"

#include <windows.h>

namespace snarkwobble::testing {

std::int32_t system_western_byte(char32_t c) {
    wchar_t in[2];
    int in_length = 1;
    if (c >= 0x10000) {
        // U+1F600 leaves 0xF600 and becomes the pair D83D, DE00.
        in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        in_length = 2;
    } else {
        in[0] = static_cast<wchar_t>(c);
    }
    char out[4] = {};
    BOOL used_default = FALSE;
    const int written =
        WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, in, in_length, out, sizeof out, nullptr, &used_default);
    if (written != 1 || used_default) return -1;
    return static_cast<unsigned char>(out[0]);
}

}  // namespace snarkwobble::testing
