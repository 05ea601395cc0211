/*
 * Reopens whichever of stdout and stderr has no handle onto the parent process's console.
 */
#include "win32/console.h"

#include <cstdio>

#include "platform/windows_api.h"

namespace snarkwobble::window_system {

namespace {

bool has_stream(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    // Null means no handle was set, INVALID_HANDLE_VALUE that the call failed.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void use_parent_console() {
    // Asked before AttachConsole, which can itself set these handles.
    const bool output = has_stream(STD_OUTPUT_HANDLE), errors = has_stream(STD_ERROR_HANDLE);
    if (output && errors) return;
    if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) return;  // started from no console: nowhere to write
    if (!output) (void)std::freopen("CONOUT$", "w", stdout);
    if (!errors) (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace snarkwobble::window_system
