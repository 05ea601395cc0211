// The Wayland window's key path without a compositor: a keymap compiled
// from layout names and sent as its text, as wl_keyboard.keymap sends it;
// the modifiers as a compositor's own state reports them after each key;
// evdev key numbers in; what key capture stores out.
#include "wayland/keyboard.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "input/input.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "tests/input/waiting_keys.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble::wayland {
namespace {

// evdev numbers, as the kernel's input header has them.
constexpr std::uint32_t EVDEV_EQUAL = 13, EVDEV_Q = 16, EVDEV_E = 18, EVDEV_A = 30, EVDEV_LEFT_SHIFT = 42,
                        EVDEV_LEFT_CTRL = 29, EVDEV_SCROLL_LOCK = 70, EVDEV_KEYPAD_1 = 79, EVDEV_NUM_LOCK = 69,
                        EVDEV_RIGHT_ALT = 100, EVDEV_PAUSE = 119, EVDEV_LEFT = 105;

// The compositor's side: a keymap of its own, whose text it sends, and the
// state it keeps from the keys it sees.
class compositor_keyboard {
public:
    explicit compositor_keyboard(const char* layout, const char* variant = "") {
        context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
        keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        state_ = keymap_ != nullptr ? xkb_state_new(keymap_) : nullptr;
    }
    ~compositor_keyboard() {
        if (state_ != nullptr) xkb_state_unref(state_);
        if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }
    bool send_keymap() const {
        if (keymap_ == nullptr) return false;
        char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
        const bool taken = take_keymap(text);
        std::free(text);
        return taken;
    }
    // A key event, then the modifiers event a compositor sends after it.
    void key(std::uint32_t evdev, bool pressed) {
        chat_key(evdev, pressed);
        xkb_state_update_key(state_, evdev + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
        take_modifiers(xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                       xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                       xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                       xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
    }
    void tap(std::uint32_t evdev) {
        key(evdev, true);
        key(evdev, false);
    }

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

class wayland_keys : public testing::fresh_state_test {
protected:
    void SetUp() override {
        fresh_state_test::SetUp();
        forget_keys();
        // A Compose table for dead keys whatever the machine's locale.
        setenv("LC_ALL", "en_US.UTF-8", 1);
    }
    void TearDown() override {
        forget_keys();
        fresh_state_test::TearDown();
    }
    static std::vector<int> characters() {
        std::vector<int> typed;
        for (const std::vector<int>& pair : testing::drain_keys()) typed.push_back(pair.empty() ? -1 : pair[0]);
        return typed;
    }
};

TEST_F(wayland_keys, letters_shift_and_altgr_type_as_the_layout_says) {
    compositor_keyboard us("us");
    ASSERT_TRUE(us.send_keymap());
    us.tap(EVDEV_A);
    us.key(EVDEV_LEFT_SHIFT, true);
    us.tap(EVDEV_A);
    us.key(EVDEV_LEFT_SHIFT, false);
    EXPECT_EQ(characters(), (std::vector<int>{'a', 'A'}));
    // Shift is held in key capture while its key is down.
    us.key(EVDEV_LEFT_SHIFT, true);
    EXPECT_TRUE(is_key_held(KEY_LEFT_SHIFT));
    us.key(EVDEV_LEFT_SHIFT, false);
    EXPECT_FALSE(is_key_held(KEY_LEFT_SHIFT));

    // German: AltGr+Q is @, and AltGr is no Alt key.
    compositor_keyboard de("de");
    ASSERT_TRUE(de.send_keymap());
    de.key(EVDEV_RIGHT_ALT, true);
    EXPECT_FALSE(is_key_held(KEY_RIGHT_ALT));
    de.tap(EVDEV_Q);
    de.key(EVDEV_RIGHT_ALT, false);
    EXPECT_EQ(characters(), (std::vector<int>{'@'}));
}

TEST_F(wayland_keys, a_dead_key_and_its_letter_type_one_western_byte) {
    compositor_keyboard de("de");
    ASSERT_TRUE(de.send_keymap());
    de.tap(EVDEV_EQUAL);  // dead acute on the German layout
    EXPECT_TRUE(characters().empty());
    de.tap(EVDEV_E);
    EXPECT_EQ(characters(), (std::vector<int>{233}));  // é
}

TEST_F(wayland_keys, pause_break_and_scroll_lock_are_their_key_codes) {
    compositor_keyboard us("us");
    ASSERT_TRUE(us.send_keymap());
    us.key(EVDEV_PAUSE, true);
    EXPECT_TRUE(is_key_held(KEY_PAUSE));
    us.key(EVDEV_PAUSE, false);
    EXPECT_FALSE(is_key_held(KEY_PAUSE));
    // With Ctrl the key is Break, and its release lets go of Break too.
    us.key(EVDEV_LEFT_CTRL, true);
    us.key(EVDEV_PAUSE, true);
    EXPECT_TRUE(is_key_held(KEY_BREAK));
    EXPECT_FALSE(is_key_held(KEY_PAUSE));
    us.key(EVDEV_LEFT_CTRL, false);
    us.key(EVDEV_PAUSE, false);
    EXPECT_FALSE(is_key_held(KEY_BREAK));
    // Scroll Lock's presses are counted as its toggle.
    EXPECT_FALSE(read_lock_keys().scroll_lock);
    us.key(EVDEV_SCROLL_LOCK, true);
    EXPECT_TRUE(is_key_held(KEY_SCROLL_LOCK));
    us.key(EVDEV_SCROLL_LOCK, false);
    EXPECT_TRUE(read_lock_keys().scroll_lock);
}

TEST_F(wayland_keys, ctrl_pause_and_ctrl_scroll_lock_end_the_program_as_break) {
    for (const std::uint32_t key : {EVDEV_PAUSE, EVDEV_SCROLL_LOCK}) {
        SCOPED_TRACE(key);
        shared_run_state.shutdown_requested = 0;
        compositor_keyboard us("us");
        ASSERT_TRUE(us.send_keymap());
        us.tap(key);
        EXPECT_EQ(shared_run_state.shutdown_requested.load(), 0);  // alone it is no Break
        us.key(EVDEV_LEFT_CTRL, true);
        us.tap(key);
        us.key(EVDEV_LEFT_CTRL, false);
        EXPECT_EQ(shared_run_state.shutdown_requested.load(), 1);
        forget_keys();
        keyboard.reset();
    }
}

TEST_F(wayland_keys, the_keypad_follows_num_lock_and_arrows_are_named_keys) {
    compositor_keyboard us("us");
    ASSERT_TRUE(us.send_keymap());
    us.key(EVDEV_KEYPAD_1, true);
    EXPECT_TRUE(is_key_held(KEY_KEYPAD_NAVIGATION_FIRST + 1));  // End, Num Lock off
    us.key(EVDEV_KEYPAD_1, false);
    us.tap(EVDEV_NUM_LOCK);
    EXPECT_TRUE(read_lock_keys().num_lock);
    us.key(EVDEV_KEYPAD_1, true);
    EXPECT_TRUE(is_key_held(KEY_KEYPAD_0 + 1));
    us.key(EVDEV_KEYPAD_1, false);
    us.key(EVDEV_LEFT, true);
    EXPECT_TRUE(is_key_held(key_code_of(named_key::left)));
    us.key(EVDEV_LEFT, false);
    EXPECT_FALSE(is_key_held(key_code_of(named_key::left)));
}

TEST_F(wayland_keys, focus_gained_lets_go_of_keys_released_elsewhere_and_takes_modifiers_held) {
    compositor_keyboard us("us");
    ASSERT_TRUE(us.send_keymap());
    us.key(EVDEV_LEFT_SHIFT, true);
    ASSERT_TRUE(is_key_held(KEY_LEFT_SHIFT));
    // The keyboard went elsewhere; Shift was let go there, Ctrl pressed.
    chat_focus_lost();
    chat_focus_gained({EVDEV_LEFT_CTRL});
    EXPECT_FALSE(is_key_held(KEY_LEFT_SHIFT));
    EXPECT_TRUE(is_key_held(KEY_LEFT_CTRL));
    chat_focus_gained({});
    EXPECT_FALSE(is_key_held(KEY_LEFT_CTRL));
}

TEST_F(wayland_keys, a_held_key_repeats_at_the_compositors_rate_until_released) {
    compositor_keyboard us("us");
    ASSERT_TRUE(us.send_keymap());
    take_repeat_info(1000, 0);  // a repeat due at once, then every millisecond
    us.key(EVDEV_A, true);
    const int next = run_key_repeat();
    EXPECT_GE(next, 0);
    EXPECT_LE(next, 1);
    EXPECT_EQ(characters(), (std::vector<int>{'a', 'a'}));
    us.key(EVDEV_A, false);
    EXPECT_EQ(run_key_repeat(), -1);
    EXPECT_TRUE(characters().empty());
    // A rate of 0: no repeat.
    take_repeat_info(0, 0);
    us.key(EVDEV_A, true);
    EXPECT_EQ(run_key_repeat(), -1);
    us.key(EVDEV_A, false);
    EXPECT_EQ(characters(), (std::vector<int>{'a'}));
}

}  // namespace
}  // namespace snarkwobble::wayland
