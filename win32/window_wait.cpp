// The window thread's sleep on its message queue and a wake event.
#include "win32/window_wait.h"

#include "platform/windows_api.h"
#include "runtime/run_state.h"
#include "win32/key_state.h"

namespace snarkwobble::window_system {

namespace {

// Auto-reset: one wake ends one sleep, and a wake before the sleep ends the
// next one at once.
HANDLE wake_event() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

}  // namespace

void wait_for_window_events(int timeout_ms) {
    const HANDLE event = wake_event();
    // MWMO_INPUTAVAILABLE: input already in the queue, though seen before,
    // ends the wait too.
    MsgWaitForMultipleObjectsEx(event != nullptr ? 1 : 0, &event, static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (refresh_lock_keys()) shared_run_state.display_wake.notify();
}

void wake_window_thread() {
    if (const HANDLE event = wake_event(); event != nullptr) SetEvent(event);
}

bool present_window_part(int, int, int, int, int, int) { return false; }

bool can_present_window_parts() { return false; }

}  // namespace snarkwobble::window_system
