#include "win32/identity.h"

namespace snarkwobble::platform {

void dress_next_window(std::string_view) {}
void name_window(std::string_view) {}
void watch_window_connection() {}

}  // namespace snarkwobble::platform
