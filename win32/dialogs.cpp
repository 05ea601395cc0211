// Message boxes with MessageBoxA, straight from the thread that asks.
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/dialog.h"
#include "platform/os_host.h"
#include "platform/windows_api.h"
#include "runtime/run_state.h"
#include "win32/chat_window.h"
#include "win32/lock_keys.h"
#include "win32/window_system.h"

namespace snarkwobble::window_system {

namespace {

constexpr UINT STOP_POLL_MS = 50;
// A box asked for while the chat window is still being made waits this long
// for it, so that it belongs to the window like every other box.
constexpr int OWNER_WAIT_MS = 2000;
constexpr int OWNER_POLL_MS = 10;

std::atomic<bool> window_coming{false};  // set at start-up, before other threads

// The box of this thread taken down by the stop: its answer is BOX_FAILED.
BOOL CALLBACK end_box(HWND window, LPARAM) {
    char name[16] = {};
    if (GetClassNameA(window, name, sizeof name) > 0 && std::string(name) == "#32770") EndDialog(window, BOX_FAILED);
    return TRUE;
}

// Runs inside the box's own message loop, on the thread that shows it.
void CALLBACK watch_stop(HWND, UINT, UINT_PTR, DWORD) {
    if (shared_run_state.stop_requested.load() != 0) EnumThreadWindows(GetCurrentThreadId(), end_box, 0);
}

// What the box had to say goes to standard error when no box appears.
void tell_unshown(const platform::message_box_layout& layout) {
    std::string line = "snarkwobble simulator: no box could be shown: " + layout.caption + "\n  ";
    for (const char c : layout.text) line += c == '\n' ? std::string("\n  ") : std::string(1, c);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Owned by the chat window, so the box stays above it and the window takes
// no keys while it is up; the stop (the display thread ending the process)
// takes the box down, as the thread that waits in it must park.
int show_box(const platform::message_box_layout& layout) {
    if (shared_run_state.stop_requested.load() != 0) return BOX_FAILED;
    for (int waited = 0; window_coming.load() && chat_window() == nullptr && waited < OWNER_WAIT_MS;
         waited += OWNER_POLL_MS)
        Sleep(OWNER_POLL_MS);
    const UINT_PTR timer = SetTimer(nullptr, 0, STOP_POLL_MS, watch_stop);
    const int answer = MessageBoxA(chat_window(), layout.text.c_str(), layout.caption.c_str(), layout.flags);
    if (timer != 0) KillTimer(nullptr, timer);
    if (answer == BOX_FAILED && shared_run_state.stop_requested.load() == 0) tell_unshown(layout);
    return answer;
}

}  // namespace

void attach_win32_window_system() {
    window_coming.store(true);
    platform::attach_window_system({show_box, read_lock_keys_now});
}

}  // namespace snarkwobble::window_system
