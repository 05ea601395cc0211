// The keymap's tables: the named keys, the keypad, the modifiers by the
// modifier mapping, and the Compose table.
#include "keymap/keymap.h"

#include <iconv.h>
#include <xkbcommon/xkbcommon-compose.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace snarkwobble::keymap {

namespace {

// The keysyms of the named keys (the keypad's are the keypad's, below).
struct special_row {
    xkb_keysym_t keysym;
    named_key key;
};
// clang-format off
constexpr special_row special_rows[] = {
    // keysym           named key
    {XKB_KEY_F1,     named_key::f1},     {XKB_KEY_F2,    named_key::f2},        {XKB_KEY_F3,     named_key::f3},
    {XKB_KEY_F4,     named_key::f4},     {XKB_KEY_F5,    named_key::f5},        {XKB_KEY_F6,     named_key::f6},
    {XKB_KEY_F7,     named_key::f7},     {XKB_KEY_F8,    named_key::f8},        {XKB_KEY_F9,     named_key::f9},
    {XKB_KEY_F10,    named_key::f10},    {XKB_KEY_F11,   named_key::f11},       {XKB_KEY_F12,    named_key::f12},
    {XKB_KEY_Left,   named_key::left},   {XKB_KEY_Up,    named_key::up},        {XKB_KEY_Right,  named_key::right},
    {XKB_KEY_Down,   named_key::down},   {XKB_KEY_Prior, named_key::page_up},   {XKB_KEY_Next,   named_key::page_down},
    {XKB_KEY_Home,   named_key::home},   {XKB_KEY_End,   named_key::end},       {XKB_KEY_Insert, named_key::insert},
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

// Ctrl with these gives their control code, as the keyboard always has; with
// any other character Ctrl is left to key capture's own table.
bool keeps_control_code(char32_t c) {
    return c != 0 && c < 0x80 && std::strchr("@[\\]^_", static_cast<int>(c)) != nullptr;
}

// The one character a UTF-8 text holds; 0 when it holds none or several.
char32_t single_character(std::string_view text) {
    iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
    if (reinterpret_cast<std::intptr_t>(converter) == -1) return 0;  // iconv's failure value
    std::string in(text);
    unsigned char out[8] = {};  // room for two, to tell several from one
    char* in_at = in.data();
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t in_left = in.size(), out_left = sizeof out;
    const bool whole = iconv(converter, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    if (!whole || in_left != 0 || out_left != sizeof out - 4) return 0;
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<std::uint32_t>(out[3]) << 24);
}

bool is_right_hand(xkb_keysym_t s) {
    return s == XKB_KEY_Shift_R || s == XKB_KEY_Control_R || s == XKB_KEY_Alt_R || s == XKB_KEY_Meta_R ||
           s == XKB_KEY_Super_R || s == XKB_KEY_Hyper_R;
}

// The locales to try for the Compose table: the one the environment names,
// as every X program finds it, then the full UTF-8 table, then C. With none
// named (C, POSIX or unset) the UTF-8 table is meant: it has the euro sign
// and every dead key, whatever a library version makes of C. An empty name
// or an unknown locale gives no table at all, hence the fall-backs.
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

}  // namespace

std::vector<xkb_keysym_t> key_symbols(xkb_keymap* keymap, xkb_keycode_t key) {
    std::vector<xkb_keysym_t> result;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
        for (int i = 0; i < count; ++i) result.push_back(syms[i]);
    }
    return result;
}

key_role role_of(const std::vector<xkb_keysym_t>& symbols, carried_modifiers carried) {
    const auto has = [&](xkb_keysym_t wanted) {
        return std::find(symbols.begin(), symbols.end(), wanted) != symbols.end();
    };
    const bool right = !symbols.empty() && is_right_hand(symbols[0]);
    if (has(XKB_KEY_Pause) || has(XKB_KEY_Break)) return {key_kind::PAUSE};
    if (has(XKB_KEY_Scroll_Lock)) return {key_kind::SCROLL_LOCK};
    if (carried.shift) return {key_kind::MODIFIER, right ? KEY_RIGHT_SHIFT : KEY_LEFT_SHIFT};
    if (carried.control) return {key_kind::MODIFIER, right ? KEY_RIGHT_CTRL : KEY_LEFT_CTRL};
    if (carried.alt) return {key_kind::MODIFIER, right ? KEY_RIGHT_ALT : KEY_LEFT_ALT};
    if (carried.lock || has(XKB_KEY_Caps_Lock) || has(XKB_KEY_Num_Lock)) return {key_kind::LOCK};
    for (const auto& [keysym, code] : keypad_operators)
        if (has(keysym)) return {key_kind::KEYPAD_OPERATOR, code};
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(std::size(keypad_rows)); ++index) {
        const keypad_row& row = keypad_rows[index];
        if (has(row.digit) || has(row.navigation) || (index == 10 && has(XKB_KEY_KP_Separator)))
            return {key_kind::KEYPAD, index};
    }
    return {};
}

composer::composer(xkb_context* context) {
    if (context == nullptr) return;
    for (const std::string& locale : compose_locales()) {
        table_ = xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (table_ != nullptr) break;
    }
    if (table_ != nullptr) state_ = xkb_compose_state_new(table_, XKB_COMPOSE_STATE_NO_FLAGS);
}

composer::~composer() {
    if (state_ != nullptr) xkb_compose_state_unref(state_);
    if (table_ != nullptr) xkb_compose_table_unref(table_);
}

void composer::reset() {
    if (state_ != nullptr) xkb_compose_state_reset(state_);
}

key_result composer::press(xkb_keysym_t sym, bool ctrl, bool alt) {
    if (sym == XKB_KEY_NoSymbol) return {};
    if (ctrl || alt) {
        reset();  // a shortcut, not text: a sequence under way is dropped
    } else if (state_ != nullptr) {
        xkb_compose_state_feed(state_, sym);
        switch (xkb_compose_state_get_status(state_)) {
            case XKB_COMPOSE_COMPOSING: return {};
            case XKB_COMPOSE_CANCELLED: reset(); return {};
            case XKB_COMPOSE_COMPOSED: {
                // The text is what other programs insert; a user's entry
                // that overrides the desktop's may leave its old symbol.
                char utf8[16] = {};
                const int length = xkb_compose_state_get_utf8(state_, utf8, sizeof utf8);
                const xkb_keysym_t composed = length == 0 ? xkb_compose_state_get_one_sym(state_) : XKB_KEY_NoSymbol;
                reset();
                if (composed == XKB_KEY_NoSymbol) {
                    const char32_t text =
                        length > 0 && length < static_cast<int>(sizeof utf8)
                            ? single_character(std::string_view(utf8, static_cast<std::size_t>(length)))
                            : 0;
                    return text != 0 ? key_result{.kind = key_result::type::CHARACTER, .character = text}
                                     : key_result{};
                }
                sym = composed;
                break;
            }
            case XKB_COMPOSE_NOTHING: break;
        }
    }
    for (const special_row& row : special_rows)
        if (row.keysym == sym) return {.kind = key_result::type::SPECIAL, .key = row.key};
    char32_t character = sym == XKB_KEY_ISO_Left_Tab ? U'\t' : xkb_keysym_to_utf32(sym);
    if (character == 0) return {};
    if (ctrl && keeps_control_code(character)) character &= 0x1F;
    return {.kind = key_result::type::CHARACTER, .character = character};
}

}  // namespace snarkwobble::keymap
