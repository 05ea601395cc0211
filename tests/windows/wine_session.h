// The Wine session of the tests' own prefix, shared by the suites that drive
// the Windows program under Wine.
#pragma once

#include <cstdlib>
#include <string>

namespace snarkwobble::testing {

// Ends Wine's server and system programs, which outlive the program by a few
// seconds and hold the display they started on, and waits until they are
// gone: a program started while the old server is still going down never
// shows its window.
inline void end_wine_session(const std::string& prefix) {
    const std::string command = "WINEPREFIX=" + prefix + " sh -c 'wineserver -k; wineserver -w' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
}

}  // namespace snarkwobble::testing
