// Key capture: window key reports become PC BIOS style (character, scan code)
// pairs in the key buffer, after Pause, Break, resume and the full-screen cycle
// have taken what is theirs. The queue of raw key events, the scan-code queue,
// the BIOS shift bytes and the key traps are not kept: nothing here reads them.
#include <algorithm>
#include <cassert>
#include <optional>
#include <string_view>
#include <utility>

#include "input/input.h"
#include "input/input_internal.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"

namespace snarkwobble {

keyboard_state keyboard;

namespace input_detail {
held_key_set held_keys;
}  // namespace input_detail

using input_detail::held_key_set;
using input_detail::held_keys;

namespace {

// ---------------------------------------------------------------------------
// The translation table: 528 rows of ten values. Rows 0..255 are character
// codes, 256 + s the extended key of scan code s, 512..527 the keypad.
// Column 0 is the row's key identity, 1 the PC scan code, then the value with:
enum column : int {
    IDENTITY = 0,
    SCAN = 1,
    PLAIN = 2,
    SHIFT = 3,
    CTRL = 4,
    ALT = 5,
    NUM_LOCK = 6,
    NUM_LOCK_SHIFT = 9,
};
// A value with a bit of 0xFF00 is an extended result (0, value / 256); 0 is
// swallowed; anything else is a character stored with the row's scan code.
constexpr std::int32_t EXTENDED_MASK = 0xFF00;
// The pair (0, scan) as one value: an extended result, and the key code of
// the extended key with that scan code.
constexpr std::int32_t scan_pair(std::int32_t scan) { return scan * 256; }

using table_row = std::array<std::int32_t, 10>;
using translation_table = std::array<table_row, 528>;
constexpr std::int32_t FIRST_KEYPAD_ROW = 512;

struct character_pair_row {  // both characters of one key share scan, Ctrl and Alt
    char unshifted, shifted;
    std::int32_t scan, ctrl, alt;
};
// clang-format off
constexpr character_pair_row character_pairs[] = {
    // keys      scan Ctrl             Alt
    {'a',   'A', 30,  1,               scan_pair(0x1E)}, {'b',   'B', 48,  2,               scan_pair(0x30)},
    {'c',   'C', 46,  3,               scan_pair(0x2E)}, {'d',   'D', 32,  4,               scan_pair(0x20)},
    {'e',   'E', 18,  5,               scan_pair(0x12)}, {'f',   'F', 33,  6,               scan_pair(0x21)},
    {'g',   'G', 34,  7,               scan_pair(0x22)}, {'h',   'H', 35,  8,               scan_pair(0x23)},
    {'i',   'I', 23,  9,               scan_pair(0x17)}, {'j',   'J', 36,  10,              scan_pair(0x24)},
    {'k',   'K', 37,  11,              scan_pair(0x25)}, {'l',   'L', 38,  12,              scan_pair(0x26)},
    {'m',   'M', 50,  13,              scan_pair(0x32)}, {'n',   'N', 49,  14,              scan_pair(0x31)},
    {'o',   'O', 24,  15,              scan_pair(0x18)}, {'p',   'P', 25,  16,              scan_pair(0x19)},
    {'q',   'Q', 16,  17,              scan_pair(0x10)}, {'r',   'R', 19,  18,              scan_pair(0x13)},
    {'s',   'S', 31,  19,              scan_pair(0x1F)}, {'t',   'T', 20,  20,              scan_pair(0x14)},
    {'u',   'U', 22,  21,              scan_pair(0x16)}, {'v',   'V', 47,  22,              scan_pair(0x2F)},
    {'w',   'W', 17,  23,              scan_pair(0x11)}, {'x',   'X', 45,  24,              scan_pair(0x2D)},
    {'y',   'Y', 21,  25,              scan_pair(0x15)}, {'z',   'Z', 44,  26,              scan_pair(0x2C)},
    {'1',   '!', 2,   0,               scan_pair(0x78)}, {'2',   '@', 3,   scan_pair(0x03), scan_pair(0x79)},
    {'3',   '#', 4,   0,               scan_pair(0x7A)}, {'4',   '$', 5,   0,               scan_pair(0x7B)},
    {'5',   '%', 6,   0,               scan_pair(0x7C)}, {'6',   '^', 7,   30,              scan_pair(0x7D)},
    {'7',   '&', 8,   0,               scan_pair(0x7E)}, {'8',   '*', 9,   0,               scan_pair(0x7F)},
    {'9',   '(', 10,  0,               scan_pair(0x80)}, {'0',   ')', 11,  0,               scan_pair(0x81)},
    {'-',   '_', 12,  31,              scan_pair(0x82)}, {'=',   '+', 13,  0,               scan_pair(0x83)},
    {'[',   '{', 26,  27,              scan_pair(0x1A)}, {'\\',  '|', 43,  28,              scan_pair(0x2B)},
    {']',   '}', 27,  29,              scan_pair(0x1B)}, {';',   ':', 39,  0,               scan_pair(0x27)},
    {'\'',  '"', 40,  0,               scan_pair(0x28)}, {'`',   '~', 41,  0,               scan_pair(0x29)},
    {',',   '<', 51,  0,               scan_pair(0x33)}, {'.',   '>', 52,  0,               scan_pair(0x34)},
    {'/',   '?', 53,  0,               scan_pair(0x35)},
};

struct control_row {  // keys whose Shift value differs from their character
    std::int32_t character, scan, plain, shift, ctrl, alt;
};
constexpr control_row control_rows[] = {
    // char scan plain Shift            Ctrl             Alt
    {8,     14,  8,    8,               127,             scan_pair(0x0E)},  // Backspace
    {9,     15,  9,    scan_pair(0x0F), scan_pair(0x94), 0},                // Tab
    {13,    28,  13,   13,              10,              0},                // Enter
    {27,    1,   27,   27,              27,              0},                // Esc
    {32,    57,  32,   32,              32,              0},                // Space
};

struct extended_row {
    std::int32_t scan, scan_column, plain, shift, ctrl, alt;
};
constexpr extended_row extended_rows[] = {
    // scan col 1 plain            Shift            Ctrl             Alt
    {133,   87,   scan_pair(0x85), scan_pair(0x85), scan_pair(0x89), scan_pair(0x8B)},  // F11
    {134,   88,   scan_pair(0x86), scan_pair(0x86), scan_pair(0x8A), scan_pair(0x8C)},  // F12
    {71,    71,   scan_pair(0x47), scan_pair(0x47), scan_pair(0x77), scan_pair(0x97)},  // Home
    {72,    72,   scan_pair(0x48), scan_pair(0x48), scan_pair(0x8D), scan_pair(0x98)},  // Up
    {73,    73,   scan_pair(0x49), scan_pair(0x49), scan_pair(0x84), scan_pair(0x99)},  // PgUp
    {75,    75,   scan_pair(0x4B), scan_pair(0x4B), scan_pair(0x73), scan_pair(0x9B)},  // Left
    {77,    77,   scan_pair(0x4D), scan_pair(0x4D), scan_pair(0x74), scan_pair(0x9D)},  // Right
    {79,    79,   scan_pair(0x4F), scan_pair(0x4F), scan_pair(0x75), scan_pair(0x9F)},  // End
    {80,    80,   scan_pair(0x50), scan_pair(0x50), scan_pair(0x91), scan_pair(0xA0)},  // Down
    {81,    81,   scan_pair(0x51), scan_pair(0x51), scan_pair(0x76), scan_pair(0xA1)},  // PgDn
    {82,    82,   scan_pair(0x52), scan_pair(0x52), scan_pair(0x92), scan_pair(0xA2)},  // Insert
    {83,    83,   scan_pair(0x53), scan_pair(0x53), scan_pair(0x93), scan_pair(0xA3)},  // Delete
};

// Rows 512..527. Rows 512..522 serve both keypad digits typed with Num Lock
// (codes 100256..100266, columns 6 and 9) and the navigation keys typed
// without it (200000..200010, columns 2 to 5).
struct keypad_row {
    std::int32_t identity, scan, plain, shift, ctrl, alt, num_lock, num_lock_shift;
};
constexpr keypad_row keypad_rows[] = {
    // identity scan plain            Shift Ctrl             Alt              NumLock NumLock+Shift
    {100256,    82,  scan_pair(0x52), '0',  scan_pair(0x92), 0,               '0',    scan_pair(0x52)},  // 0 / Insert
    {100257,    79,  scan_pair(0x4F), '1',  scan_pair(0x75), 0,               '1',    scan_pair(0x4F)},  // 1 / End
    {100258,    80,  scan_pair(0x50), '2',  scan_pair(0x91), 0,               '2',    scan_pair(0x50)},  // 2 / Down
    {100259,    81,  scan_pair(0x51), '3',  scan_pair(0x76), 0,               '3',    scan_pair(0x51)},  // 3 / PgDn
    {100260,    75,  scan_pair(0x4B), '4',  scan_pair(0x73), 0,               '4',    scan_pair(0x4B)},  // 4 / Left
    {100261,    76,  scan_pair(0x4C), '5',  scan_pair(0x8F), 0,               '5',    scan_pair(0x4C)},  // 5 / centre
    {100262,    77,  scan_pair(0x4D), '6',  scan_pair(0x74), 0,               '6',    scan_pair(0x4D)},  // 6 / Right
    {100263,    71,  scan_pair(0x47), '7',  scan_pair(0x77), 0,               '7',    scan_pair(0x47)},  // 7 / Home
    {100264,    72,  scan_pair(0x48), '8',  scan_pair(0x8D), 0,               '8',    scan_pair(0x48)},  // 8 / Up
    {100265,    73,  scan_pair(0x49), '9',  scan_pair(0x84), 0,               '9',    scan_pair(0x49)},  // 9 / PgUp
    {100266,    83,  scan_pair(0x53), '.',  scan_pair(0x93), 0,               '.',    scan_pair(0x53)},  // . / Delete
    {100267,    53,  '/',             '/',  scan_pair(0x95), scan_pair(0xA4), 0,      0},                // /
    {100268,    55,  '*',             '*',  scan_pair(0x96), scan_pair(0x37), 0,      0},                // *
    {100269,    74,  '-',             '-',  scan_pair(0x8E), scan_pair(0x4A), 0,      0},                // -
    {100270,    78,  '+',             '+',  scan_pair(0x90), scan_pair(0x4E), 0,      0},                // +
    {100271,    28,  13,              13,   10,              scan_pair(0xA6), 0,      0},                // Enter
};
// clang-format on
static_assert(keypad_rows[0].identity == KEY_KEYPAD_0 && keypad_rows[10].identity == KEY_KEYPAD_DECIMAL);
static_assert(keypad_rows[11].identity == KEY_KEYPAD_DIVIDE && std::size(keypad_rows) == 16 &&
              keypad_rows[15].identity == KEY_KEYPAD_ENTER);

constexpr translation_table build_translation_table() {
    translation_table table{};
    for (std::int32_t code = 0; code < 256; ++code) table[code][IDENTITY] = code;
    for (std::int32_t scan = 0; scan < 256; ++scan) table[256 + scan][IDENTITY] = scan_pair(scan);
    for (const auto& key : character_pairs) {
        for (const char ch : {key.unshifted, key.shifted}) {
            auto& row = table[static_cast<std::uint8_t>(ch)];
            row[SCAN] = key.scan;
            row[PLAIN] = row[SHIFT] = static_cast<std::uint8_t>(ch);
            row[CTRL] = key.ctrl;
            row[ALT] = key.alt;
        }
    }
    for (const auto& key : control_rows) {
        auto& row = table[key.character];
        row[SCAN] = key.scan;
        row[PLAIN] = key.plain;
        row[SHIFT] = key.shift;
        row[CTRL] = key.ctrl;
        row[ALT] = key.alt;
    }
    // F1..F10 count up together: Shift adds 25, Ctrl 35 and Alt 45.
    for (std::int32_t scan = 59; scan <= 68; ++scan) {
        auto& row = table[256 + scan];
        row[SCAN] = scan;
        row[PLAIN] = scan_pair(scan);
        row[SHIFT] = scan_pair(scan + 25);
        row[CTRL] = scan_pair(scan + 35);
        row[ALT] = scan_pair(scan + 45);
    }
    for (const auto& key : extended_rows) {
        auto& row = table[256 + key.scan];
        row[SCAN] = key.scan_column;
        row[PLAIN] = key.plain;
        row[SHIFT] = key.shift;
        row[CTRL] = key.ctrl;
        row[ALT] = key.alt;
    }
    for (std::size_t k = 0; k < std::size(keypad_rows); ++k) {
        const auto& key = keypad_rows[k];
        table[FIRST_KEYPAD_ROW + k] = {key.identity, key.scan,     key.plain, key.shift, key.ctrl,
                                       key.alt,      key.num_lock, 0,         0,         key.num_lock_shift};
    }
    return table;
}

constexpr translation_table key_translation_table = build_translation_table();
static_assert(key_translation_table['a'][ALT] == 0x1E00);
static_assert(key_translation_table[256 + 68][ALT] == scan_pair(0x71));

constexpr std::int32_t KEY_INSERT = scan_pair(82);
constexpr std::int32_t KEY_ENTER = 13;

// ---------------------------------------------------------------------------
// held_keys helpers; the caller holds held_keys.lock.
bool contains(const held_key_set& set, std::int32_t code) {
    return std::find(set.codes.begin(), set.codes.end(), code) != set.codes.end();
}
void add(held_key_set& set, std::int32_t code) {
    if (!contains(set, code)) {
        set.codes.push_back(code);
        set.one_shot_values.push_back(set.one_shot);
    }
    set.one_shot = 0;
}
void remove(held_key_set& set, std::int32_t code) {
    auto it = std::find(set.codes.begin(), set.codes.end(), code);
    if (it == set.codes.end()) return;
    const auto index = it - set.codes.begin();
    set.codes.erase(it);
    set.one_shot_values.erase(set.one_shot_values.begin() + index);
}
void toggle(held_key_set& set, std::int32_t code) {
    if (contains(set, code))
        remove(set, code);
    else
        add(set, code);
}

// The keypad code that a character or navigation code also counts as.
std::int32_t keypad_equivalent(std::int32_t code) {
    switch (code) {
        case KEY_ENTER: return KEY_KEYPAD_ENTER;
        case '*': return KEY_KEYPAD_MULTIPLY;
        case '+': return KEY_KEYPAD_ADD;
        case '-': return KEY_KEYPAD_SUBTRACT;
        case '.': return KEY_KEYPAD_DECIMAL;
        case '/': return KEY_KEYPAD_DIVIDE;
        default: break;
    }
    if (code >= '0' && code <= '9') return KEY_KEYPAD_0 + (code - '0');
    constexpr std::int32_t navigation_scans[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73, 83};
    if (code >= 256 && code <= 65535 && (code & 0xFF) == 0) {
        for (std::int32_t k = 0; k < 11; ++k)
            if (code / 256 == navigation_scans[k]) return KEY_KEYPAD_NAVIGATION_FIRST + k;
    }
    return 0;
}

bool held(const held_key_set& set, std::int32_t code) {
    if (contains(set, code)) return true;
    const std::int32_t equivalent = keypad_equivalent(code);
    return equivalent != 0 && contains(set, equivalent);
}

bool shift_held(const held_key_set& set) { return held(set, KEY_RIGHT_SHIFT) || held(set, KEY_LEFT_SHIFT); }
bool ctrl_held(const held_key_set& set) { return held(set, KEY_RIGHT_CTRL) || held(set, KEY_LEFT_CTRL); }
bool alt_held(const held_key_set& set) { return held(set, KEY_RIGHT_ALT) || held(set, KEY_LEFT_ALT); }

// ---------------------------------------------------------------------------
// The ring. Offsets run 30..60 in steps of 2; slot k is at offset 30 + 2k.
constexpr std::uint16_t RING_FIRST = 30;
constexpr std::uint16_t RING_END = 62;
// Long enough for a reader that was woken to be scheduled on a loaded
// machine; paid once per stall of the reader.
constexpr int FULL_RING_WAIT_MS = 50;

std::uint16_t advance(std::uint16_t offset) {
    const auto next = static_cast<std::uint16_t>(offset + 2);
    return next == RING_END ? RING_FIRST : next;
}
std::array<std::uint8_t, 2>& slot_at(key_ring& ring, std::uint16_t offset) {
    return ring.slots[(offset - RING_FIRST) / 2];
}

// The window thread hands keys over in bursts (all that queued while it
// drew or was not scheduled), faster than a reader at work takes them: on a
// full ring it waits a little for a slot before the pair is dropped. Once a
// wait runs out the reader is busy elsewhere, and pairs drop at once again,
// as from a full keyboard buffer, until it takes one.
// A take moves the head before it counts, so the count can still move for a
// take the head already showed; that wait is not the reader's answer, and
// one more waits for its next take (one reader: one late count at most).
bool room_for(key_ring& ring, std::uint16_t next) {
    std::uint64_t seen = ring.pair_taken.value();
    if (next != ring.head.load(std::memory_order_acquire)) return true;
    if (seen == ring.stalled_at || shared_run_state.stop_requested.load() != 0) return false;
    for (int wait = 0; wait < 2; ++wait) {
        const std::uint64_t counted = host().wait_for(ring.pair_taken, seen, FULL_RING_WAIT_MS);
        if (next != ring.head.load(std::memory_order_acquire)) return true;
        if (counted == seen) break;  // the bound passed
        seen = counted;
    }
    ring.stalled_at = seen;
    return false;
}

// A pair a press gives, stored once the held-key lock is let go.
struct key_pair {
    std::uint8_t character = 0, scan = 0;
};
using pair_to_store = std::optional<key_pair>;

// Producer side (window thread). The slot is written before the tail is
// released; the head is acquired so the reader is done with a slot before it
// is reused.
void store_pair(key_pair pair) {
    key_ring& ring = keyboard.key_buffer;
    const std::uint16_t tail = ring.tail.load(std::memory_order_relaxed);
    const std::uint16_t next = advance(tail);
    if (!room_for(ring, next)) return;  // full: dropped
    auto& slot = slot_at(ring, tail);
    slot[0] = pair.character;
    slot[1] = pair.scan;
    ring.tail.store(next, std::memory_order_release);
    shared_run_state.program_wake.notify();
}

// The pair of the table value v of a row whose scan code is `scan`.
pair_to_store pair_of_value(std::int32_t v, std::int32_t scan) {
    if (v == 0) return std::nullopt;  // swallowed
    if ((v & EXTENDED_MASK) != 0) return key_pair{0, static_cast<std::uint8_t>(v / 256)};
    return key_pair{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(scan)};
}

pair_to_store translate_character(const held_key_set& set, std::int32_t code) {
    const table_row& row = key_translation_table[code];
    if (row[SCAN] == 0) return key_pair{static_cast<std::uint8_t>(code), 0};
    int col = PLAIN;  // later tests win: Alt beats Ctrl beats Shift
    if (shift_held(set)) col = SHIFT;
    if (ctrl_held(set)) col = CTRL;
    if (alt_held(set)) col = ALT;
    return pair_of_value(row[col], row[SCAN]);
}

pair_to_store translate_extended(held_key_set& set, std::int32_t code, std::int32_t row_index, bool num_lock_digit,
                                 bool insert_repeat) {
    const table_row& row = key_translation_table[row_index];
    if (row[PLAIN] == 0)
        return key_pair{0, static_cast<std::uint8_t>(row_index < FIRST_KEYPAD_ROW ? code / 256 : row[SCAN])};
    const bool shift = shift_held(set), ctrl = ctrl_held(set), alt = alt_held(set);
    int col = PLAIN;
    if (shift) col = SHIFT;
    if (num_lock_digit) col = shift ? NUM_LOCK_SHIFT : NUM_LOCK;
    if (ctrl) col = CTRL;
    if (alt) col = ALT;
    if (code == KEY_INSERT && !insert_repeat && !shift && !ctrl && !alt) toggle(set, KEY_INSERT_MODE_ON);
    return pair_of_value(row[col], row[SCAN]);
}

// Alt+Enter, after the pause keys: steps window → stretched → aspect kept, each
// first without and then with smoothing.
void cycle_full_screen() {
    display_mode_request& mode = keyboard.display_mode;
    std::int32_t m = mode.fullscreen_request;
    if (m == -1) m = mode.fullscreen_mode;
    if (m == 2 && mode.smooth_scaling == 1) {
        m = 0;
    } else if (mode.smooth_scaling == 0 && m != 0) {
        mode.smooth_scaling = 1;
    } else {
        m += 1;
        mode.smooth_scaling = 0;
    }
    // Back at the mode in effect before an earlier request was carried out:
    // that request is withdrawn, or the next press would start from it again
    // and a burst of presses would stick on it.
    mode.fullscreen_request = m != mode.fullscreen_mode ? m : -1;
}

std::array<char, 256> make_byte_values() {
    std::array<char, 256> values{};
    for (int b = 0; b < 256; ++b) values[b] = static_cast<char>(b);
    return values;
}
// Static bytes for read_key's results, which are read-only views.
const std::array<char, 256> byte_values = make_byte_values();

runtime_string* one_byte(std::uint8_t b) { return new_literal(std::string_view(&byte_values[b], 1)); }

}  // namespace

void keyboard_state::reset() {
    {
        std::scoped_lock guard(held_keys.lock);
        held_keys.codes.clear();
        held_keys.one_shot_values.clear();
        held_keys.one_shot = 0;
    }
    key_buffer.slots = {};
    key_buffer.head.store(RING_FIRST);
    key_buffer.tail.store(RING_FIRST);
    key_buffer.stalled_at = UINT64_MAX;
    display_mode = {};
}

void set_one_shot_value(std::int32_t value) {
    std::scoped_lock guard(held_keys.lock);
    held_keys.one_shot = value;
}

bool is_key_held(std::int32_t code) {
    std::scoped_lock guard(held_keys.lock);
    return held(held_keys, code);
}

std::vector<std::int32_t> held_key_codes() {
    std::scoped_lock guard(held_keys.lock);
    return held_keys.codes;
}

namespace {

// What a press asks for beyond the held keys: a pair to store, and whether
// it changed what the window thread shows (a full-screen step, the end of a
// pause), which must wake that thread: the press may have been read inside
// one of its own X calls, after which it would sleep on.
struct press_outcome {
    pair_to_store pair;
    bool window_changed = false;
};

// The press itself; the caller holds held_keys.lock.
press_outcome press(held_key_set& set, std::int32_t code) {
    const bool insert_repeat = code == KEY_INSERT && contains(set, code);
    const bool scroll_repeat = code == KEY_SCROLL_LOCK && contains(set, code);
    add(set, code);

    const bool ctrl = held(set, KEY_RIGHT_CTRL) || held(set, KEY_LEFT_CTRL);
    if (code == KEY_BREAK || ((code == KEY_SCROLL_LOCK || code == KEY_CAPS_LOCK) && ctrl)) {
        request_shutdown();
        return {};
    }
    if (code == KEY_PAUSE || (code == KEY_NUM_LOCK_ON && ctrl)) {
        shared_run_state.pause_state.fetch_or(PAUSED_BY_KEY);
        shared_run_state.event_pending.store(1);
        return {};
    }
    if ((shared_run_state.pause_state.load() & PAUSED_BY_KEY) != 0) {  // the key that ends a pause goes nowhere else
        shared_run_state.pause_state.fetch_and(static_cast<std::uint8_t>(~PAUSED_BY_KEY));
        return {std::nullopt, true};
    }
    if (code == KEY_ENTER && alt_held(set)) {
        cycle_full_screen();
        return {std::nullopt, true};
    }
    if (code == KEY_CODE_ZERO) code = 0;

    if (code >= 0 && code <= 255) return {translate_character(set, code)};
    if (code >= KEY_KEYPAD_0 && code <= KEY_KEYPAD_ENTER)
        return {
            translate_extended(set, code, FIRST_KEYPAD_ROW + (code - KEY_KEYPAD_0), code <= KEY_KEYPAD_DECIMAL, false)};
    if (code >= KEY_KEYPAD_NAVIGATION_FIRST && code <= KEY_KEYPAD_NAVIGATION_LAST)
        return {translate_extended(set, code, FIRST_KEYPAD_ROW + (code - KEY_KEYPAD_NAVIGATION_FIRST), false, false)};
    if (code >= 256 && code <= 65535) return {translate_extended(set, code, 256 + code / 256, false, insert_repeat)};
    if (code == KEY_SCROLL_LOCK && !scroll_repeat) toggle(set, KEY_SCROLL_LOCK_ON);
    return {};
}

}  // namespace

void key_down(std::int32_t code) {
    if (code == 0) code = KEY_CODE_ZERO;
    press_outcome outcome;
    {
        std::scoped_lock guard(held_keys.lock);
        outcome = press(held_keys, code);
    }
    // Without the lock: a full ring waits for the reader, and the display
    // thread takes the lock on every wake.
    if (outcome.pair) store_pair(*outcome.pair);
    if (outcome.window_changed) shared_run_state.window_wake.notify();
}

void key_up(std::int32_t code) {
    if (code == 0) code = KEY_CODE_ZERO;
    std::scoped_lock guard(held_keys.lock);
    remove(held_keys, code);
}

void on_char_key(std::uint8_t key, bool pressed, int modifiers) {
    std::int32_t code = key;
    if ((modifiers & MODIFIER_CTRL) != 0) {
        // Ctrl+letter arrives as 1..26; folding it back to the letter lets the
        // letter's own row give the control code with the right scan code.
        if (code == 10)
            code = 13;
        else if (code >= 1 && code <= 26)
            code += (modifiers & MODIFIER_SHIFT) != 0 ? 64 : 96;
    }
    if (code == 127) code = key_code_of(named_key::delete_key);
    if (pressed)
        key_down(code);
    else
        key_up(code);
}

void on_character(char32_t character, bool pressed) {
    // Ctrl is known from its own key, and the character never carries a
    // control code of a letter, so nothing is folded here.
    if (const std::int32_t byte = western_byte_of(character); byte >= 0)
        on_char_key(static_cast<std::uint8_t>(byte), pressed, 0);
}

void on_named_key(named_key key, bool pressed) {
    if (pressed)
        key_down(key_code_of(key));
    else
        key_up(key_code_of(key));
}

void type_key(std::int32_t code, int modifiers) {
    constexpr std::pair<int, std::int32_t> modifier_keys[] = {
        {MODIFIER_SHIFT, KEY_LEFT_SHIFT}, {MODIFIER_CTRL, KEY_LEFT_CTRL}, {MODIFIER_ALT, KEY_LEFT_ALT}};
    std::array<std::int32_t, 3> pressed{};
    std::size_t count = 0;
    for (const auto& [bit, key] : modifier_keys) {
        if ((modifiers & bit) == 0 || is_key_held(key)) continue;
        key_down(key);
        pressed[count++] = key;
    }
    key_down(code);
    key_up(code);
    while (count > 0) key_up(pressed[--count]);
}

void sync_lock_keys() {
    const lock_key_states locks = host().read_lock_keys();
    {
        std::scoped_lock guard(held_keys.lock);
        if (locks.scroll_lock != held(held_keys, KEY_SCROLL_LOCK_ON)) toggle(held_keys, KEY_SCROLL_LOCK_ON);
    }
    for (const auto& [on, code] :
         {std::pair{locks.caps_lock, KEY_CAPS_LOCK_ON}, std::pair{locks.num_lock, KEY_NUM_LOCK_ON}}) {
        const bool was_held = is_key_held(code);
        if (on == was_held) continue;
        if (was_held) {
            key_up(code);
        } else {
            set_one_shot_value(code - 100000);  // 301 beside Caps Lock, 300 beside Num Lock
            key_down(code);
        }
    }
}

void seed_held_keys(const lock_key_states& locks, const held_modifiers& held_now) {
    if (locks.scroll_lock) {
        std::scoped_lock guard(held_keys.lock);
        add(held_keys, KEY_SCROLL_LOCK_ON);
    }
    const std::pair<bool, std::int32_t> presses[] = {
        {held_now.scroll_lock_down, KEY_SCROLL_LOCK},
        {held_now.left_shift, KEY_LEFT_SHIFT},
        {held_now.right_shift, KEY_RIGHT_SHIFT},
        {held_now.left_ctrl, KEY_LEFT_CTRL},
        {held_now.right_ctrl, KEY_RIGHT_CTRL},
        {held_now.left_alt, KEY_LEFT_ALT},
        {held_now.right_alt, KEY_RIGHT_ALT},
        {locks.caps_lock, KEY_CAPS_LOCK_ON},
        {locks.num_lock, KEY_NUM_LOCK_ON},
    };
    for (const auto& [down, code] : presses) {
        if (!down) continue;
        set_one_shot_value(code - 100000);
        key_down(code);
    }
    keyboard.key_buffer.head.store(RING_FIRST);
    keyboard.key_buffer.tail.store(RING_FIRST);
}

runtime_string* read_key() {
    if (error_pending()) return new_literal({});
    host().yield();
    key_ring& ring = keyboard.key_buffer;
    const std::uint16_t head = ring.head.load(std::memory_order_relaxed);
    if (head == ring.tail.load(std::memory_order_acquire)) return new_literal({});
    const auto [character, scan] = slot_at(ring, head);
    ring.head.store(advance(head), std::memory_order_release);  // slot read before the head moves
    ring.pair_taken.notify();
    if (character != 0 || scan == 0) return one_byte(character);
    return concat_string(one_byte(0), one_byte(scan));
}

int keys_waiting() {
    const int head = keyboard.key_buffer.head.load(std::memory_order_acquire);
    const int tail = keyboard.key_buffer.tail.load(std::memory_order_acquire);
    return ((tail - head + 32) % 32) / 2;
}

}  // namespace snarkwobble
