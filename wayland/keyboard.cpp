// The compositor's keymap through libxkbcommon: what each key is (a
// modifier by the modifiers its press sets, a keypad key, Pause, a lock
// key), what a press of it types (dead keys and Compose applied), the
// key repeat the client does itself, and the held keys brought in line
// when the window gets the keyboard back. The same key codes and characters
// as the X11 window's key path.
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "input/input.h"
#include "keymap/keymap.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "wayland/keyboard.h"

namespace snarkwobble::wayland {

namespace {

constexpr std::size_t KEYCODES = 256;  // xkb keycodes (evdev + 8) that key capture can see

using keymap::key_kind;
using keymap::key_result;
using keymap::key_role;

// The codes a held physical key can leave in key capture's held keys.
constexpr std::int32_t PHYSICAL_CODES[] = {KEY_RIGHT_SHIFT, KEY_LEFT_SHIFT, KEY_RIGHT_CTRL, KEY_LEFT_CTRL,
                                           KEY_RIGHT_ALT,   KEY_LEFT_ALT,   KEY_SCROLL_LOCK};

// What a press was reported as; its release and repeats report the same.
struct report {
    enum class type : std::uint8_t { NOTHING, CODE, NAMED, CHARACTER };
    type kind = type::NOTHING;
    std::int32_t value = 0;
    bool operator==(const report&) const = default;
};

struct keyboard_tables {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    // The state as if Ctrl and Alt were up, which chooses the level a press
    // types: key capture applies them from its own held keys.
    xkb_state* level_state = nullptr;
    std::unique_ptr<keymap::composer> compose;
    xkb_mod_index_t shift = XKB_MOD_INVALID, ctrl = XKB_MOD_INVALID, alt = XKB_MOD_INVALID;
    xkb_mod_index_t caps = XKB_MOD_INVALID, num = XKB_MOD_INVALID;
    std::array<key_role, KEYCODES> roles{};
    std::array<bool, KEYCODES> down{};
    std::array<report, KEYCODES> reported{};
    // Client-side repeat: the key repeating, its next time, the compositor's pace.
    std::uint32_t repeating = 0;  // xkb keycode; 0: none
    std::int64_t next_repeat_ms = 0;
    std::int32_t repeat_rate = 25, repeat_delay_ms = 600;
};
keyboard_tables tables;

// Lock states for the display thread: bit 0 Caps, 1 Num, 2 Scroll.
std::atomic<std::uint32_t> lock_bits{0};
std::atomic<bool> scroll_lock_counted{false};

// The modifiers a key's press sets in a fresh state: its modifier mapping.
xkb_mod_mask_t modifiers_set_by(xkb_keycode_t key) {
    xkb_state* scratch = xkb_state_new(tables.keymap);
    if (scratch == nullptr) return 0;
    xkb_state_update_key(scratch, key, XKB_KEY_DOWN);
    const xkb_mod_mask_t mods = xkb_state_serialize_mods(
        scratch,
        static_cast<xkb_state_component>(XKB_STATE_MODS_DEPRESSED | XKB_STATE_MODS_LOCKED | XKB_STATE_MODS_LATCHED));
    xkb_state_unref(scratch);
    return mods;
}

bool has_mod(xkb_mod_mask_t mask, xkb_mod_index_t index) {
    return index != XKB_MOD_INVALID && (mask & (xkb_mod_mask_t{1} << index)) != 0;
}

key_role role_of(xkb_keycode_t key) {
    const xkb_mod_mask_t mods = modifiers_set_by(key);
    return keymap::role_of(keymap::key_symbols(tables.keymap, key),
                           {has_mod(mods, tables.shift), has_mod(mods, tables.ctrl), has_mod(mods, tables.alt),
                            has_mod(mods, tables.caps) || has_mod(mods, tables.num)});
}

bool active(xkb_mod_index_t index) {
    return tables.state != nullptr && index != XKB_MOD_INVALID &&
           xkb_state_mod_index_is_active(tables.state, index, XKB_STATE_MODS_EFFECTIVE) > 0;
}

void publish_lock_keys() {
    const bool scroll = tables.state != nullptr && xkb_state_led_name_is_active(tables.state, XKB_LED_NAME_SCROLL) > 0;
    const std::uint32_t bits = (active(tables.caps) ? 1u : 0u) | (active(tables.num) ? 2u : 0u) |
                               (scroll || scroll_lock_counted.load() ? 4u : 0u);
    if (lock_bits.exchange(bits) != bits) shared_run_state.display_wake.notify();
}

void deliver(const report& r, bool pressed) {
    switch (r.kind) {
        case report::type::CODE:
            if (pressed)
                key_down(r.value);
            else
                key_up(r.value);
            break;
        case report::type::NAMED: on_named_key(static_cast<named_key>(r.value), pressed); break;
        case report::type::CHARACTER: on_character(static_cast<char32_t>(r.value), pressed); break;
        case report::type::NOTHING: break;
    }
}

// Key events wait here, in order, while the key ring is full: key capture
// would wait for room on this thread, and a client that stops reading its
// connection while the compositor sends is cut off by it. As key capture
// does, a press waits for room while the reader takes a pair at least every
// FULL_RING_BOUND_MS; once it has taken none for that long, presses are
// dropped, as a full ring drops them, until it takes one. A release never
// waits for room.
constexpr std::int64_t FULL_RING_BOUND_MS = 100;
constexpr int RING_PAIRS = 15;
struct waiting_event {
    report key;
    bool pressed = false;
};
std::deque<waiting_event> waiting_events;
std::int64_t ring_full_since_ms = -1;  // the front press found no room since then; -1: it has not

void send(const report& r, bool pressed) {
    if (waiting_events.empty() && (!pressed || keys_waiting() < RING_PAIRS)) {
        deliver(r, pressed);
        return;
    }
    waiting_events.push_back({r, pressed});
}

report typed_report(xkb_keycode_t key) {
    if (tables.compose == nullptr) return {};
    const key_result typed = tables.compose->press(xkb_state_key_get_one_sym(tables.level_state, key),
                                                   active(tables.ctrl), active(tables.alt));
    switch (typed.kind) {
        case key_result::type::SPECIAL: return {report::type::NAMED, static_cast<std::int32_t>(typed.key)};
        case key_result::type::CHARACTER: return {report::type::CHARACTER, static_cast<std::int32_t>(typed.character)};
        case key_result::type::NONE: break;
    }
    return {};
}

report press_report(xkb_keycode_t key) {
    const key_role& role = tables.roles[key];
    switch (role.kind) {
        case key_kind::PAUSE: return {report::type::CODE, active(tables.ctrl) ? KEY_BREAK : KEY_PAUSE};
        case key_kind::SCROLL_LOCK:
            scroll_lock_counted = !scroll_lock_counted.load();
            publish_lock_keys();
            return {report::type::CODE, KEY_SCROLL_LOCK};
        case key_kind::LOCK: return {};
        case key_kind::MODIFIER:
        case key_kind::KEYPAD_OPERATOR: return {report::type::CODE, role.code};
        case key_kind::KEYPAD:
            return {report::type::CODE, (active(tables.num) ? KEY_KEYPAD_0 : KEY_KEYPAD_NAVIGATION_FIRST) + role.code};
        case key_kind::OTHER: break;
    }
    return typed_report(key);
}

// The key's symbol on the first level, as a box reads it.
xkb_keysym_t base_symbol(xkb_keycode_t key) {
    if (tables.keymap == nullptr) return XKB_KEY_NoSymbol;
    const xkb_keysym_t* syms = nullptr;
    const xkb_layout_index_t layout = tables.state != nullptr ? xkb_state_key_get_layout(tables.state, key) : 0;
    const int count =
        xkb_keymap_key_get_syms_by_level(tables.keymap, key, layout == XKB_LAYOUT_INVALID ? 0 : layout, 0, &syms);
    return count > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

}  // namespace

bool take_keymap(const char* text) {
    if (tables.context == nullptr) {
        tables.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (tables.context == nullptr) return false;
        xkb_context_set_log_level(tables.context, XKB_LOG_LEVEL_ERROR);
        tables.compose = std::make_unique<keymap::composer>(tables.context);
    }
    xkb_keymap* keymap =
        xkb_keymap_new_from_string(tables.context, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) return false;
    xkb_state* state = xkb_state_new(keymap);
    xkb_state* level_state = xkb_state_new(keymap);
    if (state == nullptr || level_state == nullptr) {
        if (state != nullptr) xkb_state_unref(state);
        if (level_state != nullptr) xkb_state_unref(level_state);
        xkb_keymap_unref(keymap);
        return false;
    }
    if (tables.state != nullptr) xkb_state_unref(tables.state);
    if (tables.level_state != nullptr) xkb_state_unref(tables.level_state);
    if (tables.keymap != nullptr) xkb_keymap_unref(tables.keymap);
    tables.keymap = keymap;
    tables.state = state;
    tables.level_state = level_state;
    tables.shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    tables.ctrl = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
    tables.alt = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT);
    tables.caps = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
    tables.num = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
    for (std::size_t key = 0; key < KEYCODES; ++key) tables.roles[key] = role_of(static_cast<xkb_keycode_t>(key));
    return true;
}

void take_modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    if (tables.state == nullptr) return;
    xkb_state_update_mask(tables.state, depressed, latched, locked, 0, 0, group);
    xkb_mod_mask_t shortcut = 0;
    for (const xkb_mod_index_t index : {tables.ctrl, tables.alt})
        if (index != XKB_MOD_INVALID) shortcut |= xkb_mod_mask_t{1} << index;
    xkb_state_update_mask(tables.level_state, depressed & ~shortcut, latched & ~shortcut, locked & ~shortcut, 0, 0,
                          group);
    publish_lock_keys();
}

void chat_key(std::uint32_t evdev_key, bool pressed) {
    const xkb_keycode_t key = evdev_key + 8;
    if (tables.state == nullptr || key >= KEYCODES) return;
    tables.down[key] = pressed;
    report& held = tables.reported[key];
    if (!pressed) {
        send(held, false);
        held = {};
        if (tables.repeating == key) tables.repeating = 0;
        return;
    }
    held = press_report(key);
    send(held, true);
    // The compositor does not repeat: the newest key that repeats does, here.
    if (tables.repeat_rate > 0 && xkb_keymap_key_repeats(tables.keymap, key) != 0 &&
        tables.roles[key].kind != key_kind::MODIFIER) {
        tables.repeating = key;
        tables.next_repeat_ms = get_ticks() + tables.repeat_delay_ms;
    } else if (tables.roles[key].kind != key_kind::MODIFIER) {
        tables.repeating = 0;
    }
}

void chat_focus_gained(const std::vector<std::uint32_t>& keys_down) {
    if (tables.compose != nullptr) tables.compose->reset();
    std::array<bool, KEYCODES> now{};
    for (const std::uint32_t k : keys_down)
        if (k + 8 < KEYCODES) now[k + 8] = true;
    for (std::size_t key = 8; key < KEYCODES; ++key) {
        if (!now[key] && tables.down[key]) {
            tables.down[key] = false;
            send(tables.reported[key], false);
            tables.reported[key] = {};
        } else if (now[key] && !tables.down[key] && tables.roles[key].kind == key_kind::MODIFIER) {
            tables.down[key] = true;
            tables.reported[key] = {report::type::CODE, tables.roles[key].code};
            send(tables.reported[key], true);
        }
    }
    // Held codes no key of ours holds (seeded, or pressed before a keymap)
    // go too; releasing a code not held does nothing.
    for (const std::int32_t code : PHYSICAL_CODES) {
        const report r{report::type::CODE, code};
        bool still_down = false;
        for (std::size_t key = 8; key < KEYCODES; ++key)
            still_down = still_down || (tables.down[key] && tables.reported[key] == r);
        if (!still_down) send(r, false);
    }
}

void chat_focus_lost() { tables.repeating = 0; }

void take_repeat_info(std::int32_t rate, std::int32_t delay_ms) {
    tables.repeat_rate = std::max(0, rate);
    tables.repeat_delay_ms = std::max(0, delay_ms);
    if (tables.repeat_rate == 0) tables.repeating = 0;
}

int run_key_repeat() {
    if (tables.repeating == 0 || tables.repeat_rate <= 0) return -1;
    const std::int64_t interval = std::max<std::int64_t>(1, 1000 / tables.repeat_rate);
    std::int64_t now = get_ticks();
    if (now >= tables.next_repeat_ms) {
        const report& held = tables.reported[tables.repeating];
        // A dead key, which typed nothing, goes through Compose again.
        if (held.kind == report::type::NOTHING) tables.reported[tables.repeating] = press_report(tables.repeating);
        send(tables.reported[tables.repeating], true);
        tables.next_repeat_ms += interval;
        if (tables.next_repeat_ms <= now) tables.next_repeat_ms = now + interval;  // a late turn does not catch up
        now = get_ticks();
    }
    return static_cast<int>(std::max<std::int64_t>(0, tables.next_repeat_ms - now));
}

box_key box_key_of(std::uint32_t evdev_key) {
    const xkb_keycode_t key = evdev_key + 8;
    box_key result;
    result.shift = active(tables.shift);
    const xkb_keysym_t sym = base_symbol(key);
    switch (sym) {
        case XKB_KEY_Tab: result.key = dialog_box::key::TAB; break;
        case XKB_KEY_ISO_Left_Tab: result.key = dialog_box::key::BACK_TAB; break;
        case XKB_KEY_Left:
        case XKB_KEY_KP_Left: result.key = dialog_box::key::LEFT; break;
        case XKB_KEY_Up:
        case XKB_KEY_KP_Up: result.key = dialog_box::key::UP; break;
        case XKB_KEY_Right:
        case XKB_KEY_KP_Right: result.key = dialog_box::key::RIGHT; break;
        case XKB_KEY_Down:
        case XKB_KEY_KP_Down: result.key = dialog_box::key::DOWN; break;
        case XKB_KEY_Return:
        case XKB_KEY_KP_Enter: result.key = dialog_box::key::RETURN; break;
        case XKB_KEY_space:
        case XKB_KEY_KP_Space: result.key = dialog_box::key::SPACE; break;
        case XKB_KEY_Escape: result.key = dialog_box::key::ESCAPE; break;
        default:
            if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) {
                result.key = dialog_box::key::LETTER;
                result.letter = static_cast<char>('a' + (sym - XKB_KEY_a));
            }
            break;
    }
    return result;
}

lock_key_states read_lock_keys() {
    const std::uint32_t bits = lock_bits.load();
    lock_key_states states;
    states.caps_lock = (bits & 1u) != 0;
    states.num_lock = (bits & 2u) != 0;
    states.scroll_lock = (bits & 4u) != 0;
    return states;
}

int deliver_waiting_keys() {
    while (!waiting_events.empty()) {
        const waiting_event& e = waiting_events.front();
        if (!e.pressed) {
            deliver(e.key, false);
        } else if (keys_waiting() < RING_PAIRS) {
            deliver(e.key, true);
            ring_full_since_ms = -1;
        } else {
            const std::int64_t now = get_ticks();
            if (ring_full_since_ms < 0) ring_full_since_ms = now;
            const std::int64_t left = FULL_RING_BOUND_MS - (now - ring_full_since_ms);
            if (left > 0) return static_cast<int>(left);
        }
        waiting_events.pop_front();
    }
    return -1;
}

void forget_keys() {
    waiting_events.clear();
    ring_full_since_ms = -1;
    tables.down = {};
    tables.reported = {};
    tables.repeating = 0;
    lock_bits = 0;
    scroll_lock_counted = false;
    if (tables.compose != nullptr) tables.compose->reset();
}

}  // namespace snarkwobble::wayland
