// Shared inside the Wayland part: the compositor's keymap through
// libxkbcommon, and what each key event means for key capture or for a box.
// Window thread only, except read_lock_keys.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/host.h"
#include "wayland/dialog_box.h"

namespace snarkwobble::wayland {

// The keymap the compositor sent (its text, as wl_keyboard.keymap gives it);
// false when it cannot be compiled (the old one stays).
bool take_keymap(const char* text);
// wl_keyboard.modifiers.
void take_modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
// A key of the chat window (evdev number, as wl_keyboard gives it).
void chat_key(std::uint32_t key, bool pressed);
// The chat window got the keyboard with these keys down: held keys brought
// in line (those let go meanwhile released, modifiers pressed meanwhile
// pressed); it lost it: its repeat stops.
void chat_focus_gained(const std::vector<std::uint32_t>& keys_down);
void chat_focus_lost();
// wl_keyboard.repeat_info: `rate` per second (0: no repeat), after `delay_ms`.
void take_repeat_info(std::int32_t rate, std::int32_t delay_ms);
// The repeat due: repeats the held key when its time has come; the
// milliseconds until the next one, or -1 when none is due.
int run_key_repeat();

// Hands key capture the key events that waited for room in a full key ring
// (a pair taken wakes the window thread for it); the milliseconds until the
// first waiting press is dropped, or -1 when none waits.
int deliver_waiting_keys();
// A key of a box, as the box reads it.
struct box_key {
    dialog_box::key key = dialog_box::key::OTHER;
    char letter = 0;
    bool shift = false;
};
box_key box_key_of(std::uint32_t key);

// The lock toggles as the keymap's state last had them; any thread.
lock_key_states read_lock_keys();

// No key down, no repeat, no lock on; the keymap is kept. For tests.
void forget_keys();

}  // namespace snarkwobble::wayland
