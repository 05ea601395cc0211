// The key path on a real X server: real XTEST key events into a window whose
// platform hooks feed the real key capture (key_probe), and what reaches the
// key buffer and the held keys. The orders a person presses keys in, the
// focus going to another client and back, the keypad in both Num Lock
// states, and layouts with dead keys and Compose switched while running.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/run_settings.h"
#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {
namespace {

constexpr const char* PROBE_CAPTION = "key probe";
constexpr const char* OTHER_CAPTION = "another client";

// What the program got from a run of key events: the read_key results
// ("97", or "0 30" for an extended key), the held codes after it, and
// whether Alt+Enter or Break acted.
struct outcome {
    std::vector<std::string> pairs;
    std::string held;
    int full_screen_steps = 0;
    int breaks = 0;
};

// One key event, or a focus move.
struct step {
    enum class kind { PRESS, RELEASE, FOCUS_OTHER, FOCUS_PROBE } what;
    x_keysym key = 0;
};
step down(x_keysym k) { return {step::kind::PRESS, k}; }
step up(x_keysym k) { return {step::kind::RELEASE, k}; }
const step to_other{step::kind::FOCUS_OTHER};
const step to_probe{step::kind::FOCUS_PROBE};

std::string lines_joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "[" + x + "]";
    return s;
}

class key_probe_window : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        server_ = std::make_unique<x_server>(GetParam());
        ASSERT_TRUE(server_->ok()) << server_->error();
        // The Compose table must not depend on the machine's locale or a
        // user's ~/.XCompose.
        home_ = std::filesystem::temp_directory_path() / ("key_probe_home_" + std::to_string(getpid()));
        std::filesystem::create_directories(home_);
        if (!user_compose_.empty()) std::ofstream(home_ / ".XCompose") << user_compose_;
        std::vector<std::string> environment = locale_;
        environment.push_back("HOME=" + home_.string());
        environment.push_back("XDG_CONFIG_HOME=" + home_.string());
        probe_ = server_->launch(sibling_path("key_probe"), {}, environment);
        ASSERT_TRUE(probe_.wait_output("ready\n", 20s)) << probe_.output();
        window_ = server_->find_window(PROBE_CAPTION);
        ASSERT_NE(window_, 0u);
        server_->focus(window_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    void run(const std::vector<step>& steps) {
        for (const step& s : steps) {
            switch (s.what) {
                case step::kind::PRESS: server_->key_event(s.key, true); break;
                case step::kind::RELEASE: server_->key_event(s.key, false); break;
                case step::kind::FOCUS_OTHER:
                    if (other_ == 0) other_ = server_->create_window(OTHER_CAPTION, 800, 600);
                    server_->focus(other_);
                    break;
                case step::kind::FOCUS_PROBE: server_->focus(window_); break;
            }
        }
    }

    // What the probe printed while `act` ran, up to an F12 marker pressed
    // after it (with any modifier a stuck key leaves).
    template <typename F>
    outcome during(F act) {
        const std::size_t before = probe_.output().size();
        act();
        server_->press_key(XK_F12);
        static const std::regex marker("pair 0 (134|138|140)\n");
        static const std::regex held_after("held([^\n]*)\n");
        for (int i = 0; i < 1000; ++i) {
            const std::string all = probe_.output();
            const std::string after = all.substr(std::min(before, all.size()));
            std::smatch found;
            if (std::regex_search(after, found, marker)) {
                const std::string rest = after.substr(static_cast<std::size_t>(found.position(0) + found.length(0)));
                for (std::sregex_iterator h(rest.begin(), rest.end(), held_after), end; h != end; ++h) {
                    const std::string held = (*h)[1];
                    if (held.find("34304") != std::string::npos) continue;  // F12 itself, not yet released
                    return parse(after.substr(0, static_cast<std::size_t>(found.position(0))), held);
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no marker from the probe:\n" << probe_.output().substr(before);
        return {};
    }

    outcome during_steps(const std::vector<step>& steps) {
        return during([&] { run(steps); });
    }

    static outcome parse(const std::string& text, std::string held) {
        outcome o;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("pair ", 0) == 0) o.pairs.push_back(line.substr(5));
            if (line.rfind("fullscreen ", 0) == 0) ++o.full_screen_steps;
            if (line == "break") ++o.breaks;
        }
        if (!held.empty() && held[0] == ' ') held.erase(0, 1);
        o.held = held;
        return o;
    }

    void set_num_lock(bool on) {
        if (num_lock_ == on) return;
        server_->press_key(XK_Num_Lock);
        num_lock_ = on;
    }

    void set_layout(const std::vector<std::string>& arguments) {
        ASSERT_TRUE(server_->set_keyboard_layout(arguments));
        std::this_thread::sleep_for(100ms);
    }

    std::vector<std::string> locale_ = {"LC_ALL=C", "LC_CTYPE=", "LANG="};
    std::string user_compose_;  // the user's ~/.XCompose; empty: none
    std::unique_ptr<x_server> server_;
    std::filesystem::path home_;
    child_process probe_;
    x_window window_ = 0, other_ = 0;
    bool num_lock_ = false;
};

INSTANTIATE_TEST_SUITE_P(window_manager, key_probe_window, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

// Alt is the key that carries Mod1, whatever its level shows: with Shift
// held the left Alt reads Meta_L in the standard keymaps.
TEST_P(key_probe_window, alt_shift_and_ctrl_are_known_by_their_keys_in_any_order) {
    struct row {
        const char* name;
        std::vector<step> steps;
        std::vector<std::string> pairs;
        int full_screen_steps;
    };
    const row rows[] = {
        {.name = "Alt Shift Alt-up Shift-up, a",
         .steps = {down(XK_Alt_L), down(XK_Shift_L), up(XK_Alt_L), up(XK_Shift_L), down(XK_a), up(XK_a)},
         .pairs = {"97"},
         .full_screen_steps = 0},
        {.name = "Shift Alt Alt-up Shift-up, a",
         .steps = {down(XK_Shift_L), down(XK_Alt_L), up(XK_Alt_L), up(XK_Shift_L), down(XK_a), up(XK_a)},
         .pairs = {"97"},
         .full_screen_steps = 0},
        {.name = "Alt Shift Alt-up Shift-up, Enter sends",
         .steps = {down(XK_Alt_L), down(XK_Shift_L), up(XK_Alt_L), up(XK_Shift_L), down(XK_Return), up(XK_Return)},
         .pairs = {"13"},
         .full_screen_steps = 0},
        {.name = "Shift+Alt+a",
         .steps = {down(XK_Shift_L), down(XK_Alt_L), down(XK_a), up(XK_a), up(XK_Alt_L), up(XK_Shift_L)},
         .pairs = {"0 30"},
         .full_screen_steps = 0},
        {.name = "Shift+Alt+Enter steps full screen",
         .steps = {down(XK_Shift_L), down(XK_Alt_L), down(XK_Return), up(XK_Return), up(XK_Alt_L), up(XK_Shift_L)},
         .pairs = {},
         .full_screen_steps = 1},
        {.name = "right Shift, right Alt, a",
         .steps = {down(XK_Shift_R), down(XK_Alt_R), down(XK_a), up(XK_a), up(XK_Shift_R), up(XK_Alt_R), down(XK_a),
                   up(XK_a)},
         .pairs = {"0 30", "97"},
         .full_screen_steps = 0},
        {.name = "Shift Ctrl Shift-up Ctrl-up, a",
         .steps = {down(XK_Shift_L), down(XK_Control_L), up(XK_Shift_L), up(XK_Control_L), down(XK_a), up(XK_a)},
         .pairs = {"97"},
         .full_screen_steps = 0},
        {.name = "Shift+a, Shift up before a",
         .steps = {down(XK_Shift_L), down(XK_a), up(XK_Shift_L), up(XK_a), down(XK_b), up(XK_b)},
         .pairs = {"65", "98"},
         .full_screen_steps = 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const outcome o = during_steps(r.steps);
        EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
        EXPECT_EQ(o.held, "");
        EXPECT_EQ(o.full_screen_steps, r.full_screen_steps);
    }
}

TEST_P(key_probe_window, keys_released_while_another_window_has_the_focus_are_released) {
    struct row {
        const char* name;
        std::vector<step> steps;
        std::vector<std::string> pairs;
    };
    const row rows[] = {
        {"Ctrl", {down(XK_Control_L), to_other, up(XK_Control_L), to_probe, down(XK_a), up(XK_a)}, {"97"}},
        {"right Ctrl", {down(XK_Control_R), to_other, up(XK_Control_R), to_probe, down(XK_a), up(XK_a)}, {"97"}},
        {"Alt", {down(XK_Alt_L), to_other, up(XK_Alt_L), to_probe, down(XK_a), up(XK_a)}, {"97"}},
        {"Shift", {down(XK_Shift_L), to_other, up(XK_Shift_L), to_probe, down(XK_a), up(XK_a)}, {"97"}},
        {"a letter", {down(XK_b), to_other, up(XK_b), to_probe, down(XK_a), up(XK_a)}, {"98", "97"}},
        {"Ctrl pressed elsewhere, held on coming back",
         {to_other, down(XK_Control_L), to_probe, down(XK_a), up(XK_a), up(XK_Control_L), down(XK_a), up(XK_a)},
         {"1", "97"}},
        {"Alt pressed and released elsewhere",
         {to_other, down(XK_Alt_L), up(XK_Alt_L), to_probe, down(XK_a), up(XK_a)},
         {"97"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const outcome o = during_steps(r.steps);
        EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
        EXPECT_EQ(o.held, "");
    }
}

// Every keypad key in both Num Lock states, with and without Shift, against
// the keypad rows of the translation table.
TEST_P(key_probe_window, every_keypad_key_in_both_num_lock_states_follows_the_table) {
    struct row {
        x_keysym key;
        // Num Lock on, on with Shift, off, off with Shift.
        std::array<const char*, 4> expected;
    };
    // clang-format off
    const row rows[] = {
        // key            on      on+Shift   off       off+Shift
        {XK_KP_0,        {"48",  "0 82",    "0 82",   "48"}},
        {XK_KP_1,        {"49",  "0 79",    "0 79",   "49"}},
        {XK_KP_2,        {"50",  "0 80",    "0 80",   "50"}},
        {XK_KP_3,        {"51",  "0 81",    "0 81",   "51"}},
        {XK_KP_4,        {"52",  "0 75",    "0 75",   "52"}},
        {XK_KP_5,        {"53",  "0 76",    "0 76",   "53"}},
        {XK_KP_6,        {"54",  "0 77",    "0 77",   "54"}},
        {XK_KP_7,        {"55",  "0 71",    "0 71",   "55"}},
        {XK_KP_8,        {"56",  "0 72",    "0 72",   "56"}},
        {XK_KP_9,        {"57",  "0 73",    "0 73",   "57"}},
        {XK_KP_Decimal,  {"46",  "0 83",    "0 83",   "46"}},  // off: Delete, as the main Delete gives
        {XK_KP_Divide,   {"47",  "47",      "47",     "47"}},
        {XK_KP_Multiply, {"42",  "42",      "42",     "42"}},
        {XK_KP_Subtract, {"45",  "45",      "45",     "45"}},
        {XK_KP_Add,      {"43",  "43",      "43",     "43"}},
        {XK_KP_Enter,    {"13",  "13",      "13",     "13"}},
    };
    // clang-format on
    for (int state = 0; state < 4; ++state) {
        const bool num_lock = state < 2, shift = state % 2 == 1;
        set_num_lock(num_lock);
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string("keysym ") + std::to_string(r.key) +
                         (num_lock ? " Num Lock on" : " Num Lock off") + (shift ? " with Shift" : ""));
            const outcome o = during([&] { server_->press_key(r.key, shift ? SHIFT : NO_MODIFIER); });
            EXPECT_EQ(o.pairs, std::vector<std::string>{r.expected[static_cast<std::size_t>(state)]})
                << lines_joined(o.pairs);
            EXPECT_EQ(o.held, "");
        }
    }
    set_num_lock(false);
}

// Ctrl takes the keypad rows' Ctrl column: extended codes, no control bytes.
TEST_P(key_probe_window, ctrl_with_keypad_keys_gives_the_tables_ctrl_codes) {
    struct row {
        x_keysym key;
        const char* expected;
    };
    // clang-format off
    const row rows[] = {
        {XK_KP_0, "0 146"}, {XK_KP_1, "0 117"}, {XK_KP_2, "0 145"}, {XK_KP_3, "0 118"},
        {XK_KP_4, "0 115"}, {XK_KP_5, "0 143"}, {XK_KP_6, "0 116"}, {XK_KP_7, "0 119"},
        {XK_KP_8, "0 141"}, {XK_KP_9, "0 132"}, {XK_KP_Decimal, "0 147"},
        {XK_KP_Divide, "0 149"}, {XK_KP_Multiply, "0 150"}, {XK_KP_Subtract, "0 142"}, {XK_KP_Add, "0 144"},
        {XK_KP_Enter, "10"},
    };
    // clang-format on
    for (const bool num_lock : {true, false}) {
        set_num_lock(num_lock);
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string("keysym ") + std::to_string(r.key) +
                         (num_lock ? " Num Lock on" : " Num Lock off"));
            const outcome o = during([&] { server_->press_key(r.key, CTRL); });
            EXPECT_EQ(o.pairs, std::vector<std::string>{r.expected}) << lines_joined(o.pairs);
            EXPECT_EQ(o.held, "");
        }
    }
    set_num_lock(false);
}

// What worked before stays as it was: the US layout's keys with the usual
// modifiers give the key buffer what they always gave.
TEST_P(key_probe_window, us_keys_with_modifiers_give_what_they_always_gave) {
    struct row {
        const char* name;
        x_keysym key;
        unsigned modifiers;
        std::vector<std::string> pairs;
    };
    const row rows[] = {
        {"a", XK_a, NO_MODIFIER, {"97"}},
        {"Shift+a", XK_a, SHIFT, {"65"}},
        {"Ctrl+a", XK_a, CTRL, {"1"}},
        {"Ctrl+Shift+a", XK_a, CTRL | SHIFT, {"1"}},
        {"Alt+a", XK_a, ALT, {"0 30"}},
        {"Ctrl+Alt+a", XK_a, CTRL | ALT, {"0 30"}},
        {"Ctrl+1", XK_1, CTRL, {}},
        {"Ctrl+2", XK_2, CTRL, {"0 3"}},
        {"Ctrl+6", XK_6, CTRL, {"30"}},
        {"Ctrl+minus", XK_minus, CTRL, {"31"}},
        {"Ctrl+Space", XK_space, CTRL, {"32"}},
        {"Ctrl+Shift+2 (@)", XK_2, CTRL | SHIFT, {"0"}},
        {"Ctrl+Shift+6 (^)", XK_6, CTRL | SHIFT, {"30"}},
        {"Ctrl+Shift+minus (_)", XK_minus, CTRL | SHIFT, {"31"}},
        {"Ctrl+[", XK_bracketleft, CTRL, {"27"}},
        {"Ctrl+backslash", XK_backslash, CTRL, {"28"}},
        {"Ctrl+]", XK_bracketright, CTRL, {"29"}},
        {"Alt+1", XK_1, ALT, {"0 120"}},
        {"Shift+1", XK_1, SHIFT, {"33"}},
        {"Enter", XK_Return, NO_MODIFIER, {"13"}},
        {"Ctrl+Enter", XK_Return, CTRL, {"10"}},
        {"Ctrl+j", XK_j, CTRL, {"10"}},
        {"Ctrl+m", XK_m, CTRL, {"13"}},
        {"Backspace", XK_BackSpace, NO_MODIFIER, {"8"}},
        {"Ctrl+Backspace", XK_BackSpace, CTRL, {"127"}},
        {"Tab", XK_Tab, NO_MODIFIER, {"9"}},
        {"Shift+Tab", XK_Tab, SHIFT, {"0 15"}},
        {"Ctrl+Tab", XK_Tab, CTRL, {"0 148"}},
        {"Esc", XK_Escape, NO_MODIFIER, {"27"}},
        {"Delete", XK_Delete, NO_MODIFIER, {"0 83"}},
        {"Ctrl+Delete", XK_Delete, CTRL, {"0 147"}},
        {"Insert", XK_Insert, NO_MODIFIER, {"0 82"}},
        {"Home", XK_Home, NO_MODIFIER, {"0 71"}},
        {"Ctrl+Left", XK_Left, CTRL, {"0 115"}},
        {"Shift+Up", XK_Up, SHIFT, {"0 72"}},
        {"Alt+Page Down", XK_Next, ALT, {"0 161"}},
        {"F1", XK_F1, NO_MODIFIER, {"0 59"}},
        {"Shift+F2", XK_F2, SHIFT, {"0 85"}},
        {"Ctrl+F10", XK_F10, CTRL, {"0 103"}},
        {"Alt+F11", XK_F11, ALT, {"0 139"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const outcome o = during([&] { server_->press_key(r.key, r.modifiers); });
        EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
        EXPECT_EQ(o.held, "");
    }
}

TEST_P(key_probe_window, ctrl_scroll_lock_is_break) {
    const outcome plain = during([&] { server_->press_key(XK_Scroll_Lock); });
    EXPECT_EQ(plain.breaks, 0);
    const outcome with_ctrl = during([&] { server_->press_key(XK_Scroll_Lock, CTRL); });
    EXPECT_EQ(with_ctrl.breaks, 1);
    EXPECT_TRUE(with_ctrl.pairs.empty()) << lines_joined(with_ctrl.pairs);
    EXPECT_EQ(with_ctrl.held, "");
    server_->press_key(XK_Scroll_Lock);  // the light off again
}

// Dead keys, Compose and AltGr under layouts switched while the program
// runs; results are Windows-1252 bytes, and a character without one types
// nothing.
TEST_P(key_probe_window, dead_keys_compose_and_altgr_follow_layouts_switched_at_run_time) {
    struct row {
        const char* name;
        std::vector<x_keysym> typed;  // each pressed and released, Shift as its level needs
        std::vector<std::string> pairs;
    };
    struct layout {
        std::vector<std::string> setxkbmap;
        std::vector<row> rows;
    };
    const layout layouts[] = {
        {{"-layout", "de", "-option", "", "-option", "compose:menu"},
         {
             {"dead acute, e", {XK_dead_acute, XK_e}, {"233"}},
             {"dead grave, a", {XK_dead_grave, XK_a}, {"224"}},
             {"dead circumflex, o", {XK_dead_circumflex, XK_o}, {"244"}},
             // The desktop's Compose table gives the apostrophe here.
             {"dead acute, space", {XK_dead_acute, XK_space}, {"39"}},
             {"dead acute twice", {XK_dead_acute, XK_dead_acute}, {"180"}},
             {"dead circumflex, c: no such byte", {XK_dead_circumflex, XK_c, XK_b}, {"98"}},
             {"Compose ' e", {XK_Multi_key, XK_apostrophe, XK_e}, {"233"}},
             {"Compose C =", {XK_Multi_key, XK_C, XK_equal}, {"128"}},
             {"Compose o e", {XK_Multi_key, XK_o, XK_e}, {"156"}},
             {"umlauts and sharp s", {XK_adiaeresis, XK_odiaeresis, XK_ssharp}, {"228", "246", "223"}},
             {"z and y swapped", {XK_z, XK_y}, {"122", "121"}},
         }},
        {{"-layout", "fr", "-option", "", "-option", "compose:menu"},
         {
             {"dead circumflex, e", {XK_dead_circumflex, XK_e}, {"234"}},
             {"dead diaeresis, e", {XK_dead_diaeresis, XK_e}, {"235"}},
             {"dead circumflex, i", {XK_dead_circumflex, XK_i}, {"238"}},
             {"e acute key", {XK_eacute}, {"233"}},
             {"Compose ' e", {XK_Multi_key, XK_apostrophe, XK_e}, {"233"}},
             {"Compose C =", {XK_Multi_key, XK_C, XK_equal}, {"128"}},
             {"a and q swapped", {XK_a, XK_q}, {"97", "113"}},
         }},
    };
    for (const auto& l : layouts) {
        ASSERT_NO_FATAL_FAILURE(set_layout(l.setxkbmap));
        for (const auto& r : l.rows) {
            SCOPED_TRACE(l.setxkbmap[1] + ": " + r.name);
            const outcome o = during([&] {
                for (const x_keysym k : r.typed) server_->type_keysym(k);
            });
            EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
            EXPECT_EQ(o.held, "");
        }
    }

    // AltGr, the right Alt key of this layout, is the level-3 shift: it types
    // its level's character and is no Alt key (Alt+a would be 0, 30).
    ASSERT_NO_FATAL_FAILURE(set_layout({"-layout", "de", "-option", ""}));
    const unsigned altgr = server_->keycode_by_name("RALT");
    ASSERT_NE(altgr, 0u);
    struct altgr_row {
        x_keysym key;
        std::vector<std::string> pairs;
    };
    const altgr_row altgr_rows[] = {
        {XK_q, {"64"}},   // @
        {XK_e, {"128"}},  // €
        {XK_a, {"230"}},  // æ
        {XK_7, {"123"}},  // {
    };
    for (const auto& r : altgr_rows) {
        SCOPED_TRACE(std::string("AltGr+") + static_cast<char>(r.key));
        const outcome o = during([&] {
            server_->keycode_event(altgr, true);
            server_->press_key(r.key);
            server_->keycode_event(altgr, false);
        });
        EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
        EXPECT_EQ(o.held, "");
    }
    ASSERT_NO_FATAL_FAILURE(set_layout({"-layout", "us", "-option", ""}));
    const outcome back = during([&] { server_->type_keysym(XK_y); });
    EXPECT_EQ(back.pairs, std::vector<std::string>{"121"});
}

// A layout switch by the usual chord, Alt+Shift, between two layouts of one
// keymap: the chord leaves nothing held, and the keys then type the other
// layout's characters, its dead keys included, until the chord comes again.
TEST_P(key_probe_window, the_alt_shift_layout_switch_is_followed) {
    ASSERT_NO_FATAL_FAILURE(set_layout({"-layout", "us,de", "-option", "", "-option", "grp:alt_shift_toggle"}));
    const std::vector<step> chord = {down(XK_Alt_L), down(XK_Shift_L), up(XK_Shift_L), up(XK_Alt_L)};
    struct row {
        const char* name;
        bool switch_first;
        std::vector<x_keysym> typed;  // by the keys that carry them on the first layout
        std::vector<std::string> pairs;
    };
    // clang-format off
    const row rows[] = {
        {.name = "first layout", .switch_first = false, .typed = {XK_y, XK_z}, .pairs = {"121", "122"}},
        {.name = "second layout: y and z swapped", .switch_first = true, .typed = {XK_y, XK_z},
         .pairs = {"122", "121"}},
        {.name = "second layout: dead acute on the = key, e", .switch_first = false, .typed = {XK_equal, XK_e},
         .pairs = {"233"}},
        {.name = "second layout: the [ key is u umlaut", .switch_first = false, .typed = {XK_bracketleft},
         .pairs = {"252"}},
        {.name = "back on the first layout", .switch_first = true, .typed = {XK_y, XK_equal}, .pairs = {"121", "61"}},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const outcome o = during([&] {
            if (r.switch_first) run(chord);
            for (const x_keysym k : r.typed) server_->press_key(k);
        });
        EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
        EXPECT_EQ(o.held, "");
    }
    ASSERT_NO_FATAL_FAILURE(set_layout({"-layout", "us", "-option", ""}));
}

// The Compose table does not hang on the locale the environment names: with
// none named, or one no table exists for, the desktop's full table applies.
class key_probe_locale : public key_probe_window {
protected:
    void SetUp() override {
        locale_ = GetParam() ? std::vector<std::string>{"LC_ALL=", "LC_CTYPE=", "LANG=xx_YY.UTF-8"}
                             : std::vector<std::string>{"LC_ALL=", "LC_CTYPE=", "LANG="};
        key_probe_window::SetUp();
    }
};
INSTANTIATE_TEST_SUITE_P(locale, key_probe_locale, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "unknown" : "unset"; });

TEST_P(key_probe_locale, dead_keys_and_compose_still_work) {
    ASSERT_NO_FATAL_FAILURE(set_layout({"-layout", "de", "-option", "", "-option", "compose:menu"}));
    const outcome o = during([&] {
        for (const x_keysym k : {XK_dead_acute, XK_e, XK_Multi_key, XK_C, XK_equal}) server_->type_keysym(k);
    });
    EXPECT_EQ(o.pairs, (std::vector<std::string>{"233", "128"})) << lines_joined(o.pairs);
}

// A user's own Compose file, as the desktop's other programs read it: the
// text of a result is what types, also where it overrides an entry of the
// desktop's table that named another symbol; several characters or one
// without a byte type nothing, and the included table still works.
class key_probe_user_compose : public key_probe_window {
protected:
    void SetUp() override {
        user_compose_ =
            "include \"%S/en_US.UTF-8/Compose\"\n"
            "<Multi_key> <e> <e> : \"\xE2\x82\xAC\"\n"  // the euro sign, over the table's schwa
            "<Multi_key> <o> <o> : \"\xC5\x93\"\n"      // oe, over the table's degree sign
            "<Multi_key> <x> <x> : \"ab\"\n"
            "<Multi_key> <k> <k> : \"\xE2\x86\x92\"\n"  // an arrow, not in the code page
            "<Multi_key> <q> <q> : \"\xC3\xA6\"\n";     // ae, no symbol named
        key_probe_window::SetUp();
    }
};
INSTANTIATE_TEST_SUITE_P(window_manager, key_probe_user_compose, ::testing::Values(false));

TEST_P(key_probe_user_compose, the_text_of_a_result_is_what_types) {
    ASSERT_NO_FATAL_FAILURE(set_layout({"-layout", "us", "-option", "", "-option", "compose:menu"}));
    struct row {
        const char* name;
        std::vector<x_keysym> typed;
        std::vector<std::string> pairs;
    };
    const row rows[] = {
        {"Compose e e", {XK_Multi_key, XK_e, XK_e}, {"128"}},
        {"Compose o o", {XK_Multi_key, XK_o, XK_o}, {"156"}},
        {"Compose q q", {XK_Multi_key, XK_q, XK_q}, {"230"}},
        {"Compose x x: two characters", {XK_Multi_key, XK_x, XK_x, XK_b}, {"98"}},
        {"Compose k k: no byte", {XK_Multi_key, XK_k, XK_k, XK_b}, {"98"}},
        {"the included table", {XK_Multi_key, XK_apostrophe, XK_e}, {"233"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const outcome o = during([&] {
            for (const x_keysym k : r.typed) server_->type_keysym(k);
        });
        EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
        EXPECT_EQ(o.held, "");
    }
}

// Everything read from the keymap follows a change: after Dvorak replaces
// the layout, Ctrl+Enter is still the line feed, not Ctrl of the key that
// carried J at start-up.
TEST_P(key_probe_window, a_new_layout_is_followed_by_everything_read_from_the_keymap) {
    ASSERT_NO_FATAL_FAILURE(set_layout({"-layout", "us", "-variant", "dvorak", "-option", ""}));
    struct row {
        const char* name;
        x_keysym key;
        unsigned modifiers;
        std::vector<std::string> pairs;
    };
    const row rows[] = {
        {"Ctrl+Enter", XK_Return, CTRL, {"10"}}, {"Enter", XK_Return, NO_MODIFIER, {"13"}},
        {"j", XK_j, NO_MODIFIER, {"106"}},       {"Ctrl+h", XK_h, CTRL, {"8"}},
        {"Alt+o", XK_o, ALT, {"0 24"}},          {"Shift+Alt+o", XK_o, SHIFT | ALT, {"0 24"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const outcome o = during([&] { server_->press_key(r.key, r.modifiers); });
        EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
        EXPECT_EQ(o.held, "");
    }
    ASSERT_NO_FATAL_FAILURE(set_layout({"-layout", "us", "-option", ""}));
}

// The modifier mapping changed while running, as xmodmap changes it: a key
// is an Alt key while it carries Mod1, and only then.
TEST_P(key_probe_window, a_changed_modifier_mapping_is_followed) {
    struct row {
        const char* name;
        int alt_l_modifier;  // the core modifier the left Alt key carries
        std::vector<std::string> pairs;
    };
    // clang-format off
    const row rows[] = {
        {.name = "left Alt taken off Mod1", .alt_l_modifier = -1, .pairs = {"97"}},
        {.name = "left Alt on Mod1 again", .alt_l_modifier = 3, .pairs = {"0 30"}},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(server_->set_key_modifier(XK_Alt_L, r.alt_l_modifier));
        std::this_thread::sleep_for(100ms);
        const outcome o = during([&] { server_->press_key(XK_a, ALT); });
        EXPECT_EQ(o.pairs, r.pairs) << lines_joined(o.pairs);
        EXPECT_EQ(o.held, "");
    }
}

// Random interleavings of presses, releases and focus moves: once every key
// is up and the window has the focus, nothing is held and a letter types
// itself. The seed is printed; SNARKWOBBLE_SEED=<seed> repeats a run.
TEST_P(key_probe_window, after_any_interleaving_of_keys_and_focus_moves_nothing_stays_held) {
    const std::uint64_t seed = run_seed();
    std::printf("interleaving seed %llu\n", static_cast<unsigned long long>(seed));
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);

    // Keys whose presses store nothing a later check could confuse with the
    // letter (F keys, arrows) besides the modifiers and two letters.
    const x_keysym keys[] = {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R,
                             XK_b,       XK_k,       XK_F3,        XK_Left,      XK_KP_1,  XK_KP_Delete};
    constexpr int episodes = 25;
    for (int episode = 0; episode < episodes; ++episode) {
        std::vector<step> steps;
        std::set<x_keysym> held;
        bool focused = true;
        const int length = std::uniform_int_distribution<int>(1, 14)(random);
        for (int i = 0; i < length; ++i) {
            const int choice = std::uniform_int_distribution<int>(0, 9)(random);
            if (choice == 0) {
                steps.push_back(focused ? to_other : to_probe);
                focused = !focused;
            } else if (choice <= 4 && !held.empty()) {
                auto it = held.begin();
                std::advance(it, std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(random));
                steps.push_back(up(*it));
                held.erase(it);
            } else {
                const x_keysym k = keys[std::uniform_int_distribution<std::size_t>(0, std::size(keys) - 1)(random)];
                if (held.insert(k).second) steps.push_back(down(k));
            }
        }
        // Every key up, in random order, wherever the focus is; then back.
        std::vector<x_keysym> rest(held.begin(), held.end());
        std::shuffle(rest.begin(), rest.end(), random);
        for (const x_keysym k : rest) steps.push_back(up(k));
        if (!focused) steps.push_back(to_probe);

        std::ostringstream trace;
        for (const step& s : steps) {
            switch (s.what) {
                case step::kind::PRESS: trace << " +" << s.key; break;
                case step::kind::RELEASE: trace << " -" << s.key; break;
                case step::kind::FOCUS_OTHER: trace << " away"; break;
                case step::kind::FOCUS_PROBE: trace << " back"; break;
            }
        }
        SCOPED_TRACE("episode " + std::to_string(episode) + ":" + trace.str());
        run(steps);
        const outcome settled = during([&] {});
        EXPECT_EQ(settled.held, "");
        const outcome letter = during([&] { server_->press_key(XK_a); });
        EXPECT_EQ(letter.pairs, std::vector<std::string>{"97"}) << lines_joined(letter.pairs);
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace snarkwobble::testing
