// The keyboard as libxkbcommon describes it, for the front-ends whose window
// system hands them a keymap (the X11 window, the Wayland window): what each
// physical key is to key capture (a modifier, a keypad key, Pause, a lock
// key) and what a press of it types, through dead keys and Compose, as a key
// code, a named key or a Unicode character.
//
// Each front-end keeps its own tables and calls from its window thread only.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <vector>

#include "runtime/key_codes.h"

struct xkb_compose_state;
struct xkb_compose_table;

namespace snarkwobble::keymap {

enum class key_kind : std::uint8_t {
    OTHER,            // typed through the keymap: a character or a named key
    PAUSE,            // Pause (or Break on its Ctrl level)
    SCROLL_LOCK,      // reported as the Scroll Lock key code
    LOCK,             // Caps Lock, Num Lock: their toggles are read elsewhere
    MODIFIER,         // Shift, Ctrl or Alt by the modifier mapping; `code` is its key code
    KEYPAD,           // keypad 0..9 and the decimal key; `code` is the index 0..10
    KEYPAD_OPERATOR,  // keypad / * - +; `code` is its key code
};

struct key_role {
    key_kind kind = key_kind::OTHER;
    std::int32_t code = 0;
};

// What one press gives.
struct key_result {
    enum class type : std::uint8_t { NONE, SPECIAL, CHARACTER };
    type kind = type::NONE;
    named_key key{};         // SPECIAL: which
    char32_t character = 0;  // CHARACTER: the Unicode character
};

// The modifiers a key carries by the window system's modifier mapping:
// Shift, Control, the Alt modifier (Mod1; AltGr carries another), and Caps
// or Num Lock.
struct carried_modifiers {
    bool shift = false, control = false, alt = false, lock = false;
};

// The symbols of a key on every level of the keymap's first group, which
// name the key whatever group is active.
std::vector<xkb_keysym_t> key_symbols(xkb_keymap* keymap, xkb_keycode_t key);

// What a key is, from those symbols and the modifiers it carries; earlier
// tests win: Pause or Break, Scroll Lock, Shift, Ctrl, Alt (left or right by
// the first symbol), a lock, a keypad operator, a keypad digit or decimal.
key_role role_of(const std::vector<xkb_keysym_t>& symbols, carried_modifiers carried);

// Dead keys and Compose, from the table of the environment's locale (else
// the full UTF-8 table, else C's); without any table every press types as
// it is.
class composer {
public:
    explicit composer(xkb_context* context);
    ~composer();
    composer(const composer&) = delete;
    composer& operator=(const composer&) = delete;

    // Forgets a sequence under way.
    void reset();
    // What a press of symbol `sym` types, `ctrl` and `alt` as the modifiers
    // hold them (key capture applies them itself; a shortcut drops a
    // sequence under way): a named key, the character (Ctrl with @ [ \ ] ^ _
    // gives its control code; ISO_Left_Tab is Tab), or nothing (a dead key,
    // a sequence under way or cancelled, a symbol with no character).
    key_result press(xkb_keysym_t sym, bool ctrl, bool alt);

private:
    xkb_compose_table* table_ = nullptr;
    xkb_compose_state* state_ = nullptr;
};

}  // namespace snarkwobble::keymap
