// The keymap through libxkbcommon, on a connection of its own.
#include "x11/keyboard_map.h"

#include "runtime/key_codes.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// The XKB protocol header names a field `explicit`, which C++ reserves.
#define explicit explicit_field
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <iconv.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace snarkwobble::platform {

namespace {

// The Alt keys are the ones that carry Mod1; AltGr (level 3) carries another.
constexpr unsigned ALT_MASK = Mod1Mask;

// The keysyms of the named keys (the keypad's are the keypad's, below).
struct special_row {
    xkb_keysym_t keysym;
    named_key key;
};
// clang-format off
constexpr special_row special_rows[] = {
    // keysym      named key
    {XK_F1,     named_key::f1},     {XK_F2,    named_key::f2},        {XK_F3,     named_key::f3},
    {XK_F4,     named_key::f4},     {XK_F5,    named_key::f5},        {XK_F6,     named_key::f6},
    {XK_F7,     named_key::f7},     {XK_F8,    named_key::f8},        {XK_F9,     named_key::f9},
    {XK_F10,    named_key::f10},    {XK_F11,   named_key::f11},       {XK_F12,    named_key::f12},
    {XK_Left,   named_key::left},   {XK_Up,    named_key::up},        {XK_Right,  named_key::right},
    {XK_Down,   named_key::down},   {XK_Prior, named_key::page_up},   {XK_Next,   named_key::page_down},
    {XK_Home,   named_key::home},   {XK_End,   named_key::end},       {XK_Insert, named_key::insert},
};
// Keypad keys by the symbols on their levels: index 0..9 for the digits, 10
// for the decimal key, in both Num Lock states.
struct keypad_row {
    xkb_keysym_t digit, navigation;
};
constexpr keypad_row keypad_rows[] = {
    {XK_KP_0, XK_KP_Insert}, {XK_KP_1, XK_KP_End},   {XK_KP_2, XK_KP_Down},  {XK_KP_3, XK_KP_Next},
    {XK_KP_4, XK_KP_Left},   {XK_KP_5, XK_KP_Begin}, {XK_KP_6, XK_KP_Right}, {XK_KP_7, XK_KP_Home},
    {XK_KP_8, XK_KP_Up},     {XK_KP_9, XK_KP_Prior}, {XK_KP_Decimal, XK_KP_Delete},
};
constexpr std::pair<xkb_keysym_t, std::int32_t> keypad_operators[] = {
    {XK_KP_Divide, KEY_KEYPAD_DIVIDE}, {XK_KP_Multiply, KEY_KEYPAD_MULTIPLY},
    {XK_KP_Subtract, KEY_KEYPAD_SUBTRACT}, {XK_KP_Add, KEY_KEYPAD_ADD},
};
// clang-format on

// Ctrl with these gives their control code, as the keyboard always has; with
// any other character Ctrl is left to key capture's own table.
bool keeps_control_code(char32_t c) { return c != 0 && std::strchr("@[\\]^_", static_cast<int>(c)) != nullptr; }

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
    return s == XK_Shift_R || s == XK_Control_R || s == XK_Alt_R || s == XK_Meta_R || s == XK_Super_R ||
           s == XK_Hyper_R;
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

// What a key is, from the symbols on its levels and the modifiers the
// modifier mapping gives it; earlier tests win.
key_role role_of(const std::vector<xkb_keysym_t>& syms, unsigned mods, unsigned num_lock_mask) {
    const auto has = [&](xkb_keysym_t wanted) { return std::find(syms.begin(), syms.end(), wanted) != syms.end(); };
    const bool right = !syms.empty() && is_right_hand(syms[0]);
    if (has(XK_Pause) || has(XK_Break)) return {key_kind::PAUSE};
    if (has(XK_Scroll_Lock)) return {key_kind::SCROLL_LOCK};
    if ((mods & ShiftMask) != 0) return {key_kind::MODIFIER, right ? KEY_RIGHT_SHIFT : KEY_LEFT_SHIFT};
    if ((mods & ControlMask) != 0) return {key_kind::MODIFIER, right ? KEY_RIGHT_CTRL : KEY_LEFT_CTRL};
    if ((mods & ALT_MASK) != 0) return {key_kind::MODIFIER, right ? KEY_RIGHT_ALT : KEY_LEFT_ALT};
    if ((mods & (LockMask | num_lock_mask)) != 0 || has(XK_Caps_Lock) || has(XK_Num_Lock)) return {key_kind::LOCK};
    for (const auto& [keysym, code] : keypad_operators)
        if (has(keysym)) return {key_kind::KEYPAD_OPERATOR, code};
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(std::size(keypad_rows)); ++index) {
        const keypad_row& row = keypad_rows[index];
        if (has(row.digit) || has(row.navigation) || (index == 10 && has(XK_KP_Separator)))
            return {key_kind::KEYPAD, index};
    }
    return {};
}

}  // namespace

struct composed {
    bool types = false;
    xkb_keysym_t sym = XKB_KEY_NoSymbol;
    char32_t text = 0;
};

struct keyboard_map::library {
    xcb_connection_t* connection = nullptr;
    std::int32_t device = -1;
    std::uint8_t xkb_event = 0;  // the extension's event code on this connection
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    xkb_compose_table* compose_table = nullptr;
    xkb_compose_state* compose = nullptr;
    std::array<xkb_mod_index_t, 8> real_mods{};  // Shift, Lock, Control, Mod1..Mod5 in this keymap

    ~library() {
        if (compose != nullptr) xkb_compose_state_unref(compose);
        if (compose_table != nullptr) xkb_compose_table_unref(compose_table);
        if (state != nullptr) xkb_state_unref(state);
        if (keymap != nullptr) xkb_keymap_unref(keymap);
        if (context != nullptr) xkb_context_unref(context);
        if (connection != nullptr) xcb_disconnect(connection);
    }

    // The symbols of a key on every level of the first group.
    std::vector<xkb_keysym_t> symbols(xkb_keycode_t key) const {
        std::vector<xkb_keysym_t> result;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
            for (int i = 0; i < count; ++i) result.push_back(syms[i]);
        }
        return result;
    }

    // A press through dead keys and Compose: whether it types now, and what
    // (a keysym, or for a result given only as text its one character).
    composed feed_compose(xkb_keysym_t sym) {
        if (compose == nullptr) return {true, sym};
        xkb_compose_state_feed(compose, sym);
        switch (xkb_compose_state_get_status(compose)) {
            case XKB_COMPOSE_COMPOSING: return {false};
            case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(compose); return {false};
            case XKB_COMPOSE_COMPOSED: {
                // The text is what other programs insert; a user's entry
                // that overrides the desktop's may leave its old symbol.
                composed result{true};
                char utf8[16] = {};
                const int length = xkb_compose_state_get_utf8(compose, utf8, sizeof utf8);
                if (length > 0 && length < static_cast<int>(sizeof utf8))
                    result.text = single_character(std::string_view(utf8, static_cast<std::size_t>(length)));
                else if (length == 0)
                    result.sym = xkb_compose_state_get_one_sym(compose);
                xkb_compose_state_reset(compose);
                return result;
            }
            case XKB_COMPOSE_NOTHING: break;
        }
        return {true, sym};
    }

    // Bits of the core modifier mapping for each keycode.
    std::array<std::uint8_t, KEYCODES> modifier_map() const {
        std::array<std::uint8_t, KEYCODES> result{};
        xcb_get_modifier_mapping_reply_t* reply =
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
        if (reply == nullptr) return result;
        const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(reply);
        const int per_modifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < per_modifier; ++i)
                if (const xcb_keycode_t k = keys[modifier * per_modifier + i]; k != 0) result[k] |= 1u << modifier;
        std::free(reply);
        return result;
    }
};

keyboard_map::keyboard_map() : library_(std::make_unique<library>()) {}
keyboard_map::~keyboard_map() = default;

bool keyboard_map::open(const char* display_name) {
    library& l = *library_;
    l.connection = xcb_connect(display_name, nullptr);
    if (xcb_connection_has_error(l.connection) != 0) return false;
    if (xkb_x11_setup_xkb_extension(l.connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &l.xkb_event, nullptr) == 0)
        return false;
    l.device = xkb_x11_get_core_keyboard_device_id(l.connection);
    if (l.device < 0) return false;
    l.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (l.context == nullptr) return false;
    xkb_context_set_log_level(l.context, XKB_LOG_LEVEL_ERROR);

    // A new layout (setxkbmap, a group switch configured anew) and any
    // change of the map or the modifier mapping.
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                        XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                        XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                        XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = details.newKeyboardDetails =
        XCB_XKB_NKN_DETAIL_KEYCODES | XCB_XKB_NKN_DETAIL_GEOMETRY | XCB_XKB_NKN_DETAIL_DEVICE_ID;
    xcb_xkb_select_events_aux(l.connection, static_cast<xcb_xkb_device_spec_t>(l.device), events, 0, events, map_parts,
                              map_parts, &details);

    read_keymap();
    if (l.keymap == nullptr) return false;

    for (const std::string& locale : compose_locales()) {
        l.compose_table = xkb_compose_table_new_from_locale(l.context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (l.compose_table != nullptr) break;
    }
    // Without a table, dead keys and Compose type nothing special: keys go on.
    if (l.compose_table != nullptr) l.compose = xkb_compose_state_new(l.compose_table, XKB_COMPOSE_STATE_NO_FLAGS);
    return true;
}

void keyboard_map::follow_changes() {
    library& l = *library_;
    if (l.connection == nullptr) return;
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(l.connection)) {
        if ((event->response_type & 0x7F) == l.xkb_event) changed = true;
        std::free(event);
    }
    if (changed) read_keymap();
}

void keyboard_map::read_keymap() {
    library& l = *library_;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(l.context, l.connection, l.device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) return;  // the old map stays
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr) {
        xkb_keymap_unref(keymap);
        return;
    }
    if (l.state != nullptr) xkb_state_unref(l.state);
    if (l.keymap != nullptr) xkb_keymap_unref(l.keymap);
    l.keymap = keymap;
    l.state = state;
    const char* real_names[] = {
        XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_CTRL, "Mod1", "Mod2", "Mod3", "Mod4", "Mod5"};
    for (std::size_t i = 0; i < l.real_mods.size(); ++i)
        l.real_mods[i] = xkb_keymap_mod_get_index(keymap, real_names[i]);

    const auto modifiers = l.modifier_map();
    num_lock_mask_ = 0;
    for (int key = 0; key < KEYCODES; ++key) {
        const auto syms = l.symbols(static_cast<xkb_keycode_t>(key));
        for (const xkb_keysym_t s : syms)
            if (s == XK_Num_Lock) num_lock_mask_ |= modifiers[key];
    }
    if (num_lock_mask_ == 0) num_lock_mask_ = Mod2Mask;

    for (int key = 0; key < KEYCODES; ++key)
        roles_[static_cast<std::size_t>(key)] =
            role_of(l.symbols(static_cast<xkb_keycode_t>(key)), modifiers[key], num_lock_mask_);
}

key_result keyboard_map::press(unsigned keycode, unsigned state) {
    library& l = *library_;
    if (l.state == nullptr) return {};
    // The level as if Ctrl and Alt were up: key capture applies them from its
    // own held keys, as it does for every other key.
    const unsigned level_state = state & ~(ControlMask | ALT_MASK);
    xkb_mod_mask_t mods = 0;
    for (unsigned i = 0; i < 8; ++i)
        if ((level_state & (1u << i)) != 0 && l.real_mods[i] != XKB_MOD_INVALID) mods |= 1u << l.real_mods[i];
    const xkb_layout_index_t group = (state >> 13) & 3;  // the group bits of a key event's state
    xkb_state_update_mask(l.state, mods, 0, 0, 0, 0, group);
    xkb_keysym_t sym = xkb_state_key_get_one_sym(l.state, keycode);
    if (sym == XKB_KEY_NoSymbol) return {};

    const bool ctrl = (state & ControlMask) != 0;
    if (ctrl || (state & ALT_MASK) != 0) {
        // A shortcut, not text: a sequence under way is dropped.
        reset_compose();
    } else {
        const composed step = l.feed_compose(sym);
        if (!step.types) return {};
        if (step.sym == XKB_KEY_NoSymbol)
            return step.text != 0 ? key_result{.kind = key_result::type::CHARACTER, .character = step.text}
                                  : key_result{};
        sym = step.sym;
    }

    for (const special_row& row : special_rows)
        if (row.keysym == sym) return {.kind = key_result::type::SPECIAL, .key = row.key};
    char32_t character = sym == XK_ISO_Left_Tab ? U'\t' : xkb_keysym_to_utf32(sym);
    if (character == 0) return {};
    if (ctrl && keeps_control_code(character)) character &= 0x1F;
    return {.kind = key_result::type::CHARACTER, .character = character};
}

void keyboard_map::reset_compose() {
    if (library_->compose != nullptr) xkb_compose_state_reset(library_->compose);
}

}  // namespace snarkwobble::platform
