/*
 * Re-encodes Latin-1 bytes as UTF-8 in one pass.
 */
#include "platform/text.h"

namespace snarkwobble::platform {

std::string latin1_to_utf8(std::string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, 0xE9 would compare as negative and pass for ASCII.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            // For example, 0xE9 gives 0xC3 0xA9.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

}  // namespace snarkwobble::platform
