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
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

namespace snarkwobble::platform {

namespace {

// The Alt keys are the ones that carry Mod1; AltGr (level 3) carries another.
constexpr unsigned ALT_MASK = Mod1Mask;

}  // namespace

// The modifiers a key carries by the core modifier mapping's bits.
keymap::carried_modifiers keyboard_map::carried(unsigned mods) const {
    return {(mods & ShiftMask) != 0, (mods & ControlMask) != 0, (mods & ALT_MASK) != 0,
            (mods & (LockMask | num_lock_mask_)) != 0};
}

struct keyboard_map::library {
    xcb_connection_t* connection = nullptr;
    std::int32_t device = -1;
    std::uint8_t xkb_event = 0;  // the extension's event code on this connection
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    std::unique_ptr<keymap::composer> compose;   // made with the context
    std::array<xkb_mod_index_t, 8> real_mods{};  // Shift, Lock, Control, Mod1..Mod5 in this keymap

    ~library() {
        compose.reset();
        if (state != nullptr) xkb_state_unref(state);
        if (keymap != nullptr) xkb_keymap_unref(keymap);
        if (context != nullptr) xkb_context_unref(context);
        if (connection != nullptr) xcb_disconnect(connection);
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

    // Without a Compose table, dead keys and Compose type nothing special: keys go on.
    l.compose = std::make_unique<keymap::composer>(l.context);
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
        const auto syms = keymap::key_symbols(l.keymap, static_cast<xkb_keycode_t>(key));
        for (const xkb_keysym_t s : syms)
            if (s == XK_Num_Lock) num_lock_mask_ |= modifiers[key];
    }
    if (num_lock_mask_ == 0) num_lock_mask_ = Mod2Mask;

    for (int key = 0; key < KEYCODES; ++key)
        roles_[static_cast<std::size_t>(key)] =
            keymap::role_of(keymap::key_symbols(l.keymap, static_cast<xkb_keycode_t>(key)), carried(modifiers[key]));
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
    if (l.compose == nullptr) return {};
    return l.compose->press(sym, (state & ControlMask) != 0, (state & ALT_MASK) != 0);
}

void keyboard_map::reset_compose() {
    if (library_->compose != nullptr) library_->compose->reset();
}

}  // namespace snarkwobble::platform
