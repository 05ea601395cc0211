// The chat window's names and connection on Windows.
#pragma once

#include <string_view>

namespace snarkwobble::window_system {

// glutCreateWindow and glutSetWindowTitle give the window its caption as
// the bytes are (the system's ANSI code page), and the icon comes with the
// executable's resources: nothing more to put on the window.
void dress_next_window(std::string_view caption);
void name_window(std::string_view caption);
// Nothing to watch: a window that goes away ends no connection.
void watch_window_connection();

}  // namespace snarkwobble::window_system
