// Text as window systems take it: the runtime's captions are Latin-1 bytes,
// their title properties and requests UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace snarkwobble::platform {

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view text);

}  // namespace snarkwobble::platform
