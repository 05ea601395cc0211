// Caps, Num and Scroll Lock and the modifiers through GetKeyState.
#include "win32/lock_keys.h"

#include <atomic>

#include "platform/windows_api.h"
#include "win32/key_state.h"

namespace snarkwobble::window_system {

namespace {

// Bit 0 of GetKeyState is the toggle, the sign bit the key being down.
bool toggled(int virtual_key) { return (GetKeyState(virtual_key) & 1) != 0; }
bool down(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

lock_key_states read_toggles() { return {toggled(VK_SCROLL), toggled(VK_CAPITAL), toggled(VK_NUMLOCK)}; }

// Written by the window thread, read by the display thread.
std::atomic<bool> scroll_lock{false}, caps_lock{false}, num_lock{false};

}  // namespace

bool refresh_lock_keys() {
    const lock_key_states now = read_toggles();
    const bool changed = scroll_lock.exchange(now.scroll_lock) != now.scroll_lock;
    const bool caps_changed = caps_lock.exchange(now.caps_lock) != now.caps_lock;
    const bool num_changed = num_lock.exchange(now.num_lock) != now.num_lock;
    return changed || caps_changed || num_changed;
}

lock_key_states read_lock_keys_now() { return {scroll_lock.load(), caps_lock.load(), num_lock.load()}; }

// On the window thread before its window exists: its input state is the
// keyboard's as the thread's first GetKeyState finds it.
startup_key_state read_startup_key_state() {
    refresh_lock_keys();
    startup_key_state result;
    result.locks = read_lock_keys_now();
    result.scroll_lock_down = down(VK_SCROLL);
    result.left_shift = down(VK_LSHIFT);
    result.right_shift = down(VK_RSHIFT);
    result.left_ctrl = down(VK_LCONTROL);
    result.right_ctrl = down(VK_RCONTROL);
    result.left_alt = down(VK_LMENU);
    result.right_alt = down(VK_RMENU);
    return result;
}

}  // namespace snarkwobble::window_system
