// Key codes beyond the character (0..255) and extended (scan code x 256)
// ranges: the ones the window and terminal front ends report and key
// capture takes in. Here, below both, so that each names them once.
#pragma once

#include <cstdint>

namespace snarkwobble {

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
