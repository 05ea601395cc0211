// Windows' own conversion to code page 1252, in a file of its own: <windows.h>
// defines IDYES, MB_OK and their kin as macros, which the runtime's names
// would meet.
#pragma once

#include <cstdint>

namespace snarkwobble::testing {

// WideCharToMultiByte's byte for `c` in code page 1252 with no best-fit
// substitute, or -1 where it has none.
std::int32_t system_western_byte(char32_t c);

}  // namespace snarkwobble::testing
