// The compositor's keymap through libxkbcommon: what each key is (a
// modifier by the modifiers its press sets, a keypad key, Pause, a lock
// key), what a press of it types (dead keys and Compose applied), the
// key repeat the client does itself, and the held keys brought in line
// when the window gets the keyboard back. The same key codes and characters
// as the X11 window's key path.
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "input/input.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "wayland/keyboard.h"

namespace snarkwobble::wayland {

namespace {

constexpr std::size_t KEYCODES = 256;  // xkb keycodes (evdev + 8) that key capture can see

enum class key_kind : std::uint8_t { OTHER, PAUSE, SCROLL_LOCK, LOCK, MODIFIER, KEYPAD, KEYPAD_OPERATOR };
struct key_role {
    key_kind kind = key_kind::OTHER;
    std::int32_t code = 0;
};

// The keys beyond the characters, by their symbols.
struct named_row {
    xkb_keysym_t keysym;
    named_key key;
};
// clang-format off
constexpr named_row named_rows[] = {
    // keysym             key
    {XKB_KEY_F1, named_key::f1},   {XKB_KEY_F2, named_key::f2},   {XKB_KEY_F3, named_key::f3},
    {XKB_KEY_F4, named_key::f4},   {XKB_KEY_F5, named_key::f5},   {XKB_KEY_F6, named_key::f6},
    {XKB_KEY_F7, named_key::f7},   {XKB_KEY_F8, named_key::f8},   {XKB_KEY_F9, named_key::f9},
    {XKB_KEY_F10, named_key::f10}, {XKB_KEY_F11, named_key::f11}, {XKB_KEY_F12, named_key::f12},
    {XKB_KEY_Left, named_key::left},       {XKB_KEY_Up, named_key::up},
    {XKB_KEY_Right, named_key::right},     {XKB_KEY_Down, named_key::down},
    {XKB_KEY_Prior, named_key::page_up},   {XKB_KEY_Next, named_key::page_down},
    {XKB_KEY_Home, named_key::home},       {XKB_KEY_End, named_key::end},
    {XKB_KEY_Insert, named_key::insert},
};
// Keypad keys by the symbols on their levels: index 0..9 for the digits, 10
// for the decimal key, in both Num Lock states.
struct keypad_row {
    xkb_keysym_t digit, navigation;
};
constexpr keypad_row keypad_rows[] = {
    {XKB_KEY_KP_0, XKB_KEY_KP_Insert}, {XKB_KEY_KP_1, XKB_KEY_KP_End},   {XKB_KEY_KP_2, XKB_KEY_KP_Down},
    {XKB_KEY_KP_3, XKB_KEY_KP_Next},   {XKB_KEY_KP_4, XKB_KEY_KP_Left},  {XKB_KEY_KP_5, XKB_KEY_KP_Begin},
    {XKB_KEY_KP_6, XKB_KEY_KP_Right},  {XKB_KEY_KP_7, XKB_KEY_KP_Home},  {XKB_KEY_KP_8, XKB_KEY_KP_Up},
    {XKB_KEY_KP_9, XKB_KEY_KP_Prior},  {XKB_KEY_KP_Decimal, XKB_KEY_KP_Delete},
};
constexpr std::pair<xkb_keysym_t, std::int32_t> keypad_operators[] = {
    {XKB_KEY_KP_Divide, KEY_KEYPAD_DIVIDE}, {XKB_KEY_KP_Multiply, KEY_KEYPAD_MULTIPLY},
    {XKB_KEY_KP_Subtract, KEY_KEYPAD_SUBTRACT}, {XKB_KEY_KP_Add, KEY_KEYPAD_ADD},
};
// clang-format on

// The codes a held physical key can leave in key capture's held keys.
constexpr std::int32_t PHYSICAL_CODES[] = {KEY_RIGHT_SHIFT, KEY_LEFT_SHIFT, KEY_RIGHT_CTRL, KEY_LEFT_CTRL,
                                           KEY_RIGHT_ALT,   KEY_LEFT_ALT,   KEY_SCROLL_LOCK};

// Ctrl with these gives their control code, as the keyboard always has.
bool keeps_control_code(char32_t c) { return c != 0 && c < 0x80 && std::strchr("@[\\]^_", static_cast<int>(c)) != nullptr; }

bool is_right_hand(xkb_keysym_t s) {
    return s == XKB_KEY_Shift_R || s == XKB_KEY_Control_R || s == XKB_KEY_Alt_R || s == XKB_KEY_Meta_R ||
           s == XKB_KEY_Super_R || s == XKB_KEY_Hyper_R;
}

// The locales to try for the Compose table, as the X11 window tries them.
std::vector<std::string> compose_locales() {
    std::string chosen;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            chosen = value;
            break;
        }
    }
    std::vector<std::string> result;
    if (!chosen.empty() && chosen != "C" && chosen != "POSIX") result.push_back(chosen);
    result.emplace_back("en_US.UTF-8");
    result.emplace_back("C");
    return result;
}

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
    xkb_compose_table* compose_table = nullptr;
    xkb_compose_state* compose = nullptr;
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

std::vector<xkb_keysym_t> symbols(xkb_keycode_t key) {
    std::vector<xkb_keysym_t> result;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(tables.keymap, key);
    for (xkb_layout_index_t layout = 0; layout < std::max<xkb_layout_index_t>(layouts, 1); ++layout) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(tables.keymap, key, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(tables.keymap, key, layout, level, &syms);
            for (int i = 0; i < count; ++i) result.push_back(syms[i]);
        }
        if (layout == 0) break;  // the first group's symbols name the key, as on X11
    }
    return result;
}

// The modifiers a key's press sets in a fresh state: its modifier mapping.
xkb_mod_mask_t modifiers_set_by(xkb_keycode_t key) {
    xkb_state* scratch = xkb_state_new(tables.keymap);
    if (scratch == nullptr) return 0;
    xkb_state_update_key(scratch, key, XKB_KEY_DOWN);
    const xkb_mod_mask_t mods = xkb_state_serialize_mods(scratch, static_cast<xkb_state_component>(
                                                                      XKB_STATE_MODS_DEPRESSED | XKB_STATE_MODS_LOCKED |
                                                                      XKB_STATE_MODS_LATCHED));
    xkb_state_unref(scratch);
    return mods;
}

bool has_mod(xkb_mod_mask_t mask, xkb_mod_index_t index) {
    return index != XKB_MOD_INVALID && (mask & (xkb_mod_mask_t{1} << index)) != 0;
}

key_role role_of(xkb_keycode_t key) {
    const std::vector<xkb_keysym_t> syms = symbols(key);
    const auto has = [&](xkb_keysym_t wanted) { return std::find(syms.begin(), syms.end(), wanted) != syms.end(); };
    const bool right = !syms.empty() && is_right_hand(syms[0]);
    const xkb_mod_mask_t mods = modifiers_set_by(key);
    if (has(XKB_KEY_Pause) || has(XKB_KEY_Break)) return {key_kind::PAUSE};
    if (has(XKB_KEY_Scroll_Lock)) return {key_kind::SCROLL_LOCK};
    if (has_mod(mods, tables.shift)) return {key_kind::MODIFIER, right ? KEY_RIGHT_SHIFT : KEY_LEFT_SHIFT};
    if (has_mod(mods, tables.ctrl)) return {key_kind::MODIFIER, right ? KEY_RIGHT_CTRL : KEY_LEFT_CTRL};
    if (has_mod(mods, tables.alt)) return {key_kind::MODIFIER, right ? KEY_RIGHT_ALT : KEY_LEFT_ALT};
    if (has_mod(mods, tables.caps) || has_mod(mods, tables.num) || has(XKB_KEY_Caps_Lock) || has(XKB_KEY_Num_Lock))
        return {key_kind::LOCK};
    for (const auto& [keysym, code] : keypad_operators)
        if (has(keysym)) return {key_kind::KEYPAD_OPERATOR, code};
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(std::size(keypad_rows)); ++index) {
        const keypad_row& row = keypad_rows[index];
        if (has(row.digit) || has(row.navigation) || (index == 10 && has(XKB_KEY_KP_Separator)))
            return {key_kind::KEYPAD, index};
    }
    return {};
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

void send(const report& r, bool pressed) {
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

// Through dead keys and Compose: false while a sequence is under way or was
// cancelled; `sym` or `text` then hold what the press types.
bool compose_step(xkb_keysym_t& sym, char32_t& text) {
    if (tables.compose == nullptr) return true;
    xkb_compose_state_feed(tables.compose, sym);
    switch (xkb_compose_state_get_status(tables.compose)) {
        case XKB_COMPOSE_COMPOSING: return false;
        case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(tables.compose); return false;
        case XKB_COMPOSE_COMPOSED: {
            char utf8[16] = {};
            const int length = xkb_compose_state_get_utf8(tables.compose, utf8, sizeof utf8);
            sym = xkb_compose_state_get_one_sym(tables.compose);
            text = 0;
            if (length > 0 && length < static_cast<int>(sizeof utf8)) {
                // One character as UTF-8; several type nothing.
                const auto* u = reinterpret_cast<const unsigned char*>(utf8);
                char32_t c = 0;
                int expected = 0;
                if (u[0] < 0x80) c = u[0], expected = 1;
                else if ((u[0] & 0xE0) == 0xC0) c = u[0] & 0x1F, expected = 2;
                else if ((u[0] & 0xF0) == 0xE0) c = u[0] & 0x0F, expected = 3;
                else if ((u[0] & 0xF8) == 0xF0) c = u[0] & 0x07, expected = 4;
                for (int i = 1; i < expected && i < length; ++i) c = (c << 6) | (u[i] & 0x3F);
                if (expected == length) text = c;
                sym = XKB_KEY_NoSymbol;
            }
            xkb_compose_state_reset(tables.compose);
            return true;
        }
        case XKB_COMPOSE_NOTHING: break;
    }
    return true;
}

report typed_report(xkb_keycode_t key) {
    // The level as the state has it (Shift, Caps Lock, AltGr, the group):
    // Ctrl and Alt rarely choose a level, and key capture applies them from
    // its own held keys.
    xkb_keysym_t sym = xkb_state_key_get_one_sym(tables.state, key);
    if (sym == XKB_KEY_NoSymbol) return {};
    const bool ctrl = active(tables.ctrl);
    char32_t text = 0;
    if (ctrl || active(tables.alt)) {
        if (tables.compose != nullptr) xkb_compose_state_reset(tables.compose);  // a shortcut, not text
    } else if (!compose_step(sym, text)) {
        return {};
    } else if (sym == XKB_KEY_NoSymbol) {
        return text != 0 ? report{report::type::CHARACTER, static_cast<std::int32_t>(text)} : report{};
    }
    for (const named_row& row : named_rows)
        if (row.keysym == sym) return {report::type::NAMED, static_cast<std::int32_t>(row.key)};
    char32_t character = sym == XKB_KEY_ISO_Left_Tab ? U'\t' : xkb_keysym_to_utf32(sym);
    if (character == 0) return {};
    if (ctrl && keeps_control_code(character)) character &= 0x1F;
    return {report::type::CHARACTER, static_cast<std::int32_t>(character)};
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
    const int count = xkb_keymap_key_get_syms_by_level(tables.keymap, key, layout == XKB_LAYOUT_INVALID ? 0 : layout,
                                                       0, &syms);
    return count > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

}  // namespace

bool take_keymap(const char* text) {
    if (tables.context == nullptr) {
        tables.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (tables.context == nullptr) return false;
        xkb_context_set_log_level(tables.context, XKB_LOG_LEVEL_ERROR);
        for (const std::string& locale : compose_locales()) {
            tables.compose_table =
                xkb_compose_table_new_from_locale(tables.context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
            if (tables.compose_table != nullptr) break;
        }
        // Without a table, dead keys and Compose type nothing special.
        if (tables.compose_table != nullptr)
            tables.compose = xkb_compose_state_new(tables.compose_table, XKB_COMPOSE_STATE_NO_FLAGS);
    }
    xkb_keymap* keymap =
        xkb_keymap_new_from_string(tables.context, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) return false;
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr) {
        xkb_keymap_unref(keymap);
        return false;
    }
    if (tables.state != nullptr) xkb_state_unref(tables.state);
    if (tables.keymap != nullptr) xkb_keymap_unref(tables.keymap);
    tables.keymap = keymap;
    tables.state = state;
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
    if (tables.compose != nullptr) xkb_compose_state_reset(tables.compose);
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
        if (held.kind == report::type::NOTHING)
            tables.reported[tables.repeating] = press_report(tables.repeating);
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

}  // namespace snarkwobble::wayland
