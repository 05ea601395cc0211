// The keys the window and terminal front ends report and key capture takes
// in: the named keys with their extended codes, and the key codes beyond the
// character (0..255) and extended (scan code x 256) ranges. Here, below
// both, so that each names them once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace snarkwobble {

// The keys beyond the characters, in the program's own terms: each front-end
// maps its window system's names to these (the window its keysyms, and
// FreeGLUT's numbers where FreeGLUT reports keys; the terminal its escape
// sequences). Each stands for one extended key code (scan code x 256) of
// key capture's translation table.
enum class named_key : std::uint8_t {
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    left,
    up,
    right,
    down,
    page_up,
    page_down,
    home,
    end,
    insert,
    delete_key,
};
struct named_key_row {
    named_key key;
    std::int32_t code;
    const char* name;  // as the key is labelled, for messages and test output
};
// One row per key, in the order of the enumeration.
// clang-format off
inline constexpr named_key_row named_keys[] = {
    // key                    code         name
    {named_key::f1,           59 * 256,    "F1"},  // F1..F10: scan codes 59..68
    {named_key::f2,           60 * 256,    "F2"},
    {named_key::f3,           61 * 256,    "F3"},
    {named_key::f4,           62 * 256,    "F4"},
    {named_key::f5,           63 * 256,    "F5"},
    {named_key::f6,           64 * 256,    "F6"},
    {named_key::f7,           65 * 256,    "F7"},
    {named_key::f8,           66 * 256,    "F8"},
    {named_key::f9,           67 * 256,    "F9"},
    {named_key::f10,          68 * 256,    "F10"},
    {named_key::f11,          0x85 * 256,  "F11"},
    {named_key::f12,          0x86 * 256,  "F12"},
    {named_key::left,         0x4B * 256,  "Left"},
    {named_key::up,           0x48 * 256,  "Up"},
    {named_key::right,        0x4D * 256,  "Right"},
    {named_key::down,         0x50 * 256,  "Down"},
    {named_key::page_up,      0x49 * 256,  "PgUp"},
    {named_key::page_down,    0x51 * 256,  "PgDn"},
    {named_key::home,         0x47 * 256,  "Home"},
    {named_key::end,          0x4F * 256,  "End"},
    {named_key::insert,       0x52 * 256,  "Insert"},
    {named_key::delete_key,   0x53 * 256,  "Delete"},
};
// clang-format on
constexpr bool named_keys_in_order() {
    for (std::size_t k = 0; k < std::size(named_keys); ++k)
        if (static_cast<std::size_t>(named_keys[k].key) != k) return false;
    return std::size(named_keys) == static_cast<std::size_t>(named_key::delete_key) + 1;
}
static_assert(named_keys_in_order(), "a named key needs its row, in the enumeration's order");

constexpr std::int32_t key_code_of(named_key key) { return named_keys[static_cast<std::size_t>(key)].code; }
constexpr const char* key_name_of(named_key key) { return named_keys[static_cast<std::size_t>(key)].name; }

inline constexpr std::int32_t KEY_PAUSE = 100019;  // with Ctrl the key reports KEY_BREAK

// The keypad with Num Lock on: 0..9 and the decimal key (KEY_KEYPAD_0 +
// index 0..10), then / * - + and Enter.
inline constexpr std::int32_t KEY_KEYPAD_0 = 100256;
inline constexpr std::int32_t KEY_KEYPAD_DECIMAL = 100266;
inline constexpr std::int32_t KEY_KEYPAD_DIVIDE = 100267;
inline constexpr std::int32_t KEY_KEYPAD_MULTIPLY = 100268;
inline constexpr std::int32_t KEY_KEYPAD_SUBTRACT = 100269;
inline constexpr std::int32_t KEY_KEYPAD_ADD = 100270;
inline constexpr std::int32_t KEY_KEYPAD_ENTER = 100271;

inline constexpr std::int32_t KEY_CAPS_LOCK = 100296;  // named by the Break rule; nothing produces it
inline constexpr std::int32_t KEY_NUM_LOCK_ON = 100300;
inline constexpr std::int32_t KEY_CAPS_LOCK_ON = 100301;
inline constexpr std::int32_t KEY_SCROLL_LOCK = 100302;
inline constexpr std::int32_t KEY_RIGHT_SHIFT = 100303;
inline constexpr std::int32_t KEY_LEFT_SHIFT = 100304;
inline constexpr std::int32_t KEY_RIGHT_CTRL = 100305;
inline constexpr std::int32_t KEY_LEFT_CTRL = 100306;
inline constexpr std::int32_t KEY_RIGHT_ALT = 100307;
inline constexpr std::int32_t KEY_LEFT_ALT = 100308;
inline constexpr std::int32_t KEY_BREAK = 100318;

// The keypad's 0..9 and decimal keys with Num Lock off, as navigation keys
// (Insert, End, Down, PgDn, Left, centre, Right, Home, Up, PgUp, Delete).
inline constexpr std::int32_t KEY_KEYPAD_NAVIGATION_FIRST = 200000;  // + index 0..10, as KEY_KEYPAD_0
inline constexpr std::int32_t KEY_KEYPAD_NAVIGATION_LAST = 200010;

// Held-key states key capture keeps beside the keys themselves.
inline constexpr std::int32_t KEY_SCROLL_LOCK_ON = 200011;
inline constexpr std::int32_t KEY_INSERT_MODE_ON = 200012;
inline constexpr std::int32_t KEY_CODE_ZERO = 200013;  // stands for a press or release of code 0

}  // namespace snarkwobble
