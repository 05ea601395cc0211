// The server's keymap as the key hook reads it: what each physical key is
// (a modifier by the modifier mapping, a keypad key, Pause, a lock key) and
// what a press of it types, through libxkbcommon with dead keys and Compose.
// Kept on a connection of its own, so keymap changes can be followed from
// inside the hook without an Xlib call on FreeGLUT's connection.
//
// Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "keymap/keymap.h"
#include "runtime/key_codes.h"

namespace snarkwobble::platform {

// What each key is and what a press gives, as the Wayland window has them too.
using keymap::key_kind;
using keymap::key_result;
using keymap::key_role;

class keyboard_map {
public:
    static constexpr int KEYCODES = 256;

    keyboard_map();
    ~keyboard_map();
    keyboard_map(const keyboard_map&) = delete;
    keyboard_map& operator=(const keyboard_map&) = delete;

    // Opens the connection to `display_name` and reads the keymap and the
    // Compose table; false when the server lacks the keyboard extension.
    bool open(const char* display_name);
    // Reads the keymap again when the server announced a change since the
    // last call (a new layout, a changed modifier mapping).
    void follow_changes();

    const key_role& role(unsigned keycode) const { return roles_[keycode & 0xFF]; }
    // True when `state` (a key event's) has Num Lock on.
    bool num_lock(unsigned state) const { return (state & num_lock_mask_) != 0; }
    // A press with the key event's modifier and group state.
    key_result press(unsigned keycode, unsigned state);
    // Forgets a dead key or Compose sequence in progress.
    void reset_compose();

private:
    struct library;
    void read_keymap();
    keymap::carried_modifiers carried(unsigned mods) const;
    std::unique_ptr<library> library_;
    std::array<key_role, KEYCODES> roles_{};
    unsigned num_lock_mask_ = 0;
};

}  // namespace snarkwobble::platform
