// The keymap layer the X11 and Wayland windows share, without a window
// system: the roles keys get from their symbols and carried modifiers, and
// what a press types through the composer (named keys, characters, Ctrl's
// control codes, dead keys).
#include "keymap/keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <vector>

namespace snarkwobble::keymap {
namespace {

TEST(keymap_roles_test, come_from_the_symbols_and_the_modifiers_carried) {
    struct role_row {
        std::vector<xkb_keysym_t> symbols;
        carried_modifiers carried;
        key_kind kind;
        std::int32_t code;
    };
    // clang-format off
    const role_row rows[] = {
        // symbols                                   shift  ctrl   alt    lock    kind                        code
        {{XKB_KEY_Pause, XKB_KEY_Break},             {},                          key_kind::PAUSE,            0},
        {{XKB_KEY_Scroll_Lock},                      {},                          key_kind::SCROLL_LOCK,      0},
        {{XKB_KEY_Shift_R},                          {true, false, false, false}, key_kind::MODIFIER,         KEY_RIGHT_SHIFT},
        {{XKB_KEY_Control_L},                        {false, true, false, false}, key_kind::MODIFIER,         KEY_LEFT_CTRL},
        {{XKB_KEY_Alt_L, XKB_KEY_Meta_L},            {false, false, true, false}, key_kind::MODIFIER,         KEY_LEFT_ALT},
        // AltGr carries no Alt: it types.
        {{XKB_KEY_ISO_Level3_Shift},                 {},                          key_kind::OTHER,            0},
        {{XKB_KEY_Caps_Lock},                        {false, false, false, true}, key_kind::LOCK,             0},
        {{XKB_KEY_KP_Add},                           {},                          key_kind::KEYPAD_OPERATOR,  KEY_KEYPAD_ADD},
        {{XKB_KEY_KP_End, XKB_KEY_KP_1},             {},                          key_kind::KEYPAD,           1},
        {{XKB_KEY_KP_Delete, XKB_KEY_KP_Separator},  {},                          key_kind::KEYPAD,           10},
        {{XKB_KEY_a, XKB_KEY_A},                     {},                          key_kind::OTHER,            0},
    };
    // clang-format on
    for (const role_row& row : rows) {
        SCOPED_TRACE(row.symbols.front());
        const key_role role = role_of(row.symbols, row.carried);
        EXPECT_EQ(role.kind, row.kind);
        EXPECT_EQ(role.code, row.code);
    }
}

class composer_test : public testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "en_US.UTF-8", 1);
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    }
    void TearDown() override { xkb_context_unref(context_); }
    xkb_context* context_ = nullptr;
};

TEST_F(composer_test, types_named_keys_characters_and_ctrls_control_codes) {
    composer c(context_);
    EXPECT_EQ(c.press(XKB_KEY_Left, false, false).kind, key_result::type::SPECIAL);
    EXPECT_EQ(c.press(XKB_KEY_Left, false, false).key, named_key::left);
    EXPECT_EQ(c.press(XKB_KEY_a, false, false).character, U'a');
    EXPECT_EQ(c.press(XKB_KEY_ISO_Left_Tab, false, false).character, U'\t');
    // Ctrl leaves letters to key capture, but @ [ \ ] ^ _ give their codes.
    EXPECT_EQ(c.press(XKB_KEY_a, true, false).character, U'a');
    EXPECT_EQ(c.press(XKB_KEY_bracketleft, true, false).character, char32_t{0x1B});
    EXPECT_EQ(c.press(XKB_KEY_at, true, false).character, char32_t{0});
    EXPECT_EQ(c.press(XKB_KEY_at, true, false).kind, key_result::type::CHARACTER);
    // A character beyond ASCII whose low byte is one of those is typed as it is.
    EXPECT_EQ(c.press(0x1000140, true, false).character, char32_t{0x140});
    EXPECT_EQ(c.press(0x100015B, true, false).character, char32_t{0x15B});
    EXPECT_EQ(c.press(XKB_KEY_Shift_L, false, false).kind, key_result::type::NONE);
}

TEST_F(composer_test, a_dead_key_waits_for_its_letter_and_a_shortcut_drops_it) {
    composer c(context_);
    EXPECT_EQ(c.press(XKB_KEY_dead_acute, false, false).kind, key_result::type::NONE);
    EXPECT_EQ(c.press(XKB_KEY_e, false, false).character, U'é');
    EXPECT_EQ(c.press(XKB_KEY_dead_acute, false, false).kind, key_result::type::NONE);
    // Ctrl+E is a shortcut: the sequence is gone, and the next e is plain.
    EXPECT_EQ(c.press(XKB_KEY_e, true, false).character, U'e');
    EXPECT_EQ(c.press(XKB_KEY_e, false, false).character, U'e');
}

}  // namespace
}  // namespace snarkwobble::keymap
