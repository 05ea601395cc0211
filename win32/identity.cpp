/*
 * Three empty functions: calling them has no effect, whatever the caption.
 */
#include "win32/identity.h"

namespace snarkwobble::window_system {

void dress_next_window(std::string_view) {}
void name_window(std::string_view) {}
void watch_window_connection() {}

}  // namespace snarkwobble::window_system
