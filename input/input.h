// Keyboard and line input: key capture (key codes, held keys, the BIOS-style
// key buffer, Pause, Break and the full-screen cycle) and the line editor.
//
// Threads: key_down and key_up run on the window thread (the window's key
// hook, or FreeGLUT's key callbacks) and on the display thread (sync_lock_keys); the set
// of held keys is serialised by its own short lock. Only the window thread stores pairs in the
// key_buffer; only the program thread (read_key) takes them out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/strings.h"
#include "runtime/wake_signal.h"

namespace snarkwobble {

// The program's own modifier bits, which every front-end hands key capture
// (the window maps FreeGLUT's modifier state to them, the terminal the
// modifiers of its escape sequences). named_key, the keys beyond the
// characters, is in runtime/key_codes.h, below the X hooks that report it.
inline constexpr int MODIFIER_SHIFT = 1;
inline constexpr int MODIFIER_CTRL = 2;
inline constexpr int MODIFIER_ALT = 4;

// The 16-slot ring of (character, scan code) pairs at BIOS offsets 30..60.
// Single producer (window thread) and single consumer (program thread): the
// slot is written before the tail is released, and read before the head is.
struct key_ring {
    std::array<std::array<std::uint8_t, 2>, 16> slots{};
    std::atomic<std::uint16_t> head{30};  // next pair to read
    std::atomic<std::uint16_t> tail{30};  // next free slot
    // A pair taken: wakes the producer waiting on a full ring. The count it
    // gave up at (producer only), so that a reader busy elsewhere costs the
    // producer one wait, not one per key.
    wake_signal pair_taken;
    std::uint64_t stalled_at = UINT64_MAX;
};

// The full-screen cycle that Alt+Enter steps (window thread only).
struct display_mode_request {
    std::int32_t fullscreen_mode = 0;      // 0 window, 1 stretched, 2 aspect kept
    std::int32_t fullscreen_request = -1;  // mode asked for and not yet carried out; -1 none
    std::int32_t smooth_scaling = 0;
};

struct keyboard_state {
    key_ring key_buffer;
    display_mode_request display_mode;
    void reset();  // no key held, empty ring (head = tail = 30), windowed mode
};
extern keyboard_state keyboard;

// ---------------------------------------------------------------------------
// Key capture.
void key_down(std::int32_t code);
void key_up(std::int32_t code);
void set_one_shot_value(std::int32_t value);  // recorded beside the next added code
bool is_key_held(std::int32_t code);
// The codes held now, in order of pressing (a copy).
std::vector<std::int32_t> held_key_codes();
// Character keys as FreeGLUT delivers them (Ctrl+letter as 1..26, Delete as
// 127), with the MODIFIER_* bits held at the time.
void on_char_key(std::uint8_t key, bool pressed, int modifiers);
// A key beyond the characters, pressed or released, as any front-end names it.
void on_named_key(named_key key, bool pressed);
// One key typed whole by a front-end that sees no presses and releases (the
// terminal): the modifiers in `modifiers` (MODIFIER_* bits) that are not held
// already are pressed, then the key is pressed and released, then those
// modifiers are released. The same pair lands in the key_buffer as the window
// gives for that key with those modifiers held.
void type_key(std::int32_t code, int modifiers);
// The byte a character has in the Windows Western code page (1252), as the
// window types characters beyond ASCII; -1 for a character it lacks (C1
// controls included).
std::int32_t western_byte_of(char32_t character);
// A character as a keyboard library gives it (Unicode, Shift, Caps Lock and
// dead keys applied, Ctrl not folded in), pressed or released: it goes on as
// its Western byte, and one with no such byte types nothing.
void on_character(char32_t character, bool pressed);

// Brings the held keys in line with the lock-key toggles the host reports.
void sync_lock_keys();
// Start-up seeding from the keys the operating system reports held; it
// leaves the key buffer empty.
void seed_held_keys(const lock_key_states& locks, const held_modifiers& held);

// Program thread: the oldest pair as a temporary string of 0, 1 or 2 bytes.
runtime_string* read_key();
// Pairs waiting in the ring (0..15).
int keys_waiting();

// ---------------------------------------------------------------------------
// The line editor (program thread).
inline constexpr std::uint32_t INPUT_STRING = 0x40000000;
inline constexpr std::uint32_t INPUT_FLOAT = 0x20000000;
inline constexpr std::uint32_t INPUT_UNSIGNED = 0x10000000;
inline constexpr std::uint32_t INPUT_NOT_BYTEWISE = 0x01000000;
inline constexpr std::uint32_t INPUT_WHOLE_LINE = 0x200;
inline constexpr std::uint32_t INPUT_SIZE_MASK = 0x1FF;
inline constexpr std::uint32_t INPUT_WHOLE_LINE_REWRITTEN = 0xFFFFFE00;

// Entries 1..count are filled by the caller before each call.
struct input_tables {
    std::array<std::uint32_t, 16> input_types{};
    std::array<void*, 16> input_targets{};  // runtime_string* for strings, the variable otherwise
};
extern input_tables line_input_tables;

void line_input(std::int32_t count, std::uint8_t newline);

// Reads one signed 16-bit number at the cursor after printing the seed prompt;
// installed as the runtime's seed prompt for reseed mode 0.
std::int32_t ask_random_seed();

}  // namespace snarkwobble
