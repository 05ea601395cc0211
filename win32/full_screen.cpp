// Full screen as a borderless window over the monitor.
#include "win32/full_screen.h"

#include "platform/windows_api.h"
#include "win32/chat_window.h"
#include "win32/window_procedure.h"

namespace snarkwobble::window_system {

namespace {

// The window's style and place before full screen (window thread).
LONG_PTR windowed_style = 0;
RECT windowed_place{};
bool in_full_screen = false;

// The window over the whole of the monitor it is on now.
bool fill_monitor(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor) == 0) return false;
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    return true;
}

}  // namespace

bool enter_full_screen() {
    const HWND window = chat_window();
    if (window == nullptr || in_full_screen) return false;
    windowed_style = GetWindowLongPtrW(window, GWL_STYLE);
    GetWindowRect(window, &windowed_place);
    in_full_screen = true;
    SetWindowLongPtrW(window, GWL_STYLE, (windowed_style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
    fill_monitor(window);
    return false;
}

bool leave_full_screen(int width, int height) {
    const HWND window = chat_window();
    if (window == nullptr || !in_full_screen) return false;
    in_full_screen = false;
    SetWindowLongPtrW(window, GWL_STYLE, windowed_style);
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(windowed_style), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, windowed_place.left, windowed_place.top, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_SHOWWINDOW);
    return false;
}

void follow_screen_changes() {
    if (!display_changed.exchange(false) || !in_full_screen) return;
    if (const HWND window = chat_window(); window != nullptr) fill_monitor(window);
}

// The full screen is our own borderless window, so its state is ours to
// report: a WM_SIZE from entering it must not read as the manager ending it.
window_manager_state read_window_state() {
    const HWND window = chat_window();
    return {in_full_screen, window != nullptr && IsZoomed(window) != 0};
}

bool take_window_state(window_manager_state& state) {
    if (!window_state_changed.exchange(false)) return false;
    state = read_window_state();
    return true;
}

}  // namespace snarkwobble::window_system
