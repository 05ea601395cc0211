// Key capture driven the way the window layer drives it: modifier keys by
// their key codes, named keys through on_named_key, characters through
// on_char_key with the MODIFIER_* bits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "input/input.h"
#include "input/input_internal.h"  // the one-shot values, which nothing else reads
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "tests/input/waiting_keys.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

// The values are the bits glutGetModifiers returns, so one argument can both choose the modifier
// keys to press and be handed to on_char_key. CTRL | SHIFT is 3.
enum held_modifier : int { NONE = 0, SHIFT = 1, CTRL = 2, ALT = 4 };

using bytes = std::vector<int>;

class key_capture : public testing::fresh_state_test {
protected:
    // Holds the modifier keys, presses and releases `key`, releases the modifiers.
    static void type_char(std::uint8_t key, int modifiers) {
        press_modifiers(modifiers, true);
        on_char_key(key, true, modifiers);
        on_char_key(key, false, modifiers);
        press_modifiers(modifiers, false);
    }
    static void type_special(named_key key, int modifiers) {
        press_modifiers(modifiers, true);
        on_named_key(key, true);
        on_named_key(key, false);
        press_modifiers(modifiers, false);
    }
    static void press_modifiers(int modifiers, bool pressed) {
        for (const auto& [bit, code] :
             {std::pair{SHIFT, KEY_LEFT_SHIFT}, std::pair{CTRL, KEY_LEFT_CTRL}, std::pair{ALT, KEY_LEFT_ALT}}) {
            if ((modifiers & bit) == 0) continue;
            if (pressed)
                key_down(code);
            else
                key_up(code);
        }
    }
    static std::vector<bytes> drain() { return testing::drain_keys(); }
    static std::pair<int, int> pair_at_head() {
        const auto& slot = keyboard.key_buffer.slots[(keyboard.key_buffer.head.load() - 30) / 2];
        return {slot[0], slot[1]};
    }
};

// With Ctrl held, a letter arrives already folded to its control code, so Ctrl+A is listed as key
// 1 and not 'a'.
struct char_case {
    const char* name;
    std::uint8_t key;  // as the window system delivers it
    int modifiers;
    std::vector<bytes> expected;  // what read_key gives; empty: nothing stored
};

class char_keys : public key_capture, public ::testing::WithParamInterface<char_case> {};

// Typing, draining and the held-key check form one round trip: the stored keys must match the row,
// and the releases must clear the held list even for keys that store nothing, such as Alt+Tab.
TEST_P(char_keys, store_what_the_table_gives) {
    const char_case& c = GetParam();
    type_char(c.key, c.modifiers);
    EXPECT_EQ(drain(), c.expected);
    EXPECT_TRUE(held_key_codes().empty()) << "every press was released";
}

// Folding makes some keys indistinguishable: Ctrl+Backspace arrives as 8 and reads as Ctrl+H,
// Ctrl+Tab as 9 and reads as Ctrl+I. The last argument builds test names, which must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    cases, char_keys,
    ::testing::Values(char_case{"a", 'a', NONE, {{97}}}, char_case{"ShiftA", 'A', SHIFT, {{65}}},
                      char_case{"CtrlA", 1, CTRL, {{1}}}, char_case{"CtrlShiftA", 1, CTRL | SHIFT, {{1}}},
                      char_case{"CtrlZ", 26, CTRL, {{26}}}, char_case{"AltA", 'a', ALT, {{0, 30}}},
                      char_case{"AltShiftA", 'A', ALT | SHIFT, {{0, 30}}}, char_case{"Delete", 127, NONE, {{0, 83}}},
                      char_case{"CtrlEnter", 10, CTRL, {{10}}}, char_case{"Enter", 13, NONE, {{13}}},
                      char_case{"CtrlFoldsBackspaceToH", 8, CTRL, {{8}}}, char_case{"AltBackspace", 8, ALT, {{0, 14}}},
                      char_case{"Ctrl2", '2', CTRL, {{0, 3}}}, char_case{"Ctrl6", '6', CTRL, {{30}}},
                      char_case{"CtrlMinus", '-', CTRL, {{31}}}, char_case{"ShiftTab", 9, SHIFT, {{0, 15}}},
                      char_case{"CtrlFoldsTabToI", 9, CTRL, {{9}}}, char_case{"AltTab", 9, ALT, {}},
                      char_case{"AltEsc", 27, ALT, {}}, char_case{"AltSpace", 32, ALT, {}},
                      char_case{"Ctrl1", '1', CTRL, {}}, char_case{"CtrlComma", ',', CTRL, {}},
                      char_case{"CtrlBracket", '[', CTRL, {{27}}}, char_case{"Alt0", '0', ALT, {{0, 0x81}}},
                      char_case{"Byte128", 128, NONE, {{128}}}, char_case{"Byte255", 255, ALT, {{255}}},
                      char_case{"Byte0", 0, NONE, {{0}}}, char_case{"LineFeedAlone", 10, NONE, {{10}}}),
    [](const auto& info) { return std::string(info.param.name); });

// read_key hides the second half of a plain key, so this looks at the stored pair itself. 'a' is
// kept as 97, 30 and Alt+A as 0, 30: the scan code stays and the first half becomes 0. Byte 200
// has no scan code and stores 0 there.
TEST_F(key_capture, pairs_carry_the_scan_code_of_the_row) {
    struct pair_case {
        std::uint8_t key;
        int modifiers;
        std::pair<int, int> pair;
    };
    const pair_case cases[] = {
        {'a', NONE, {97, 30}}, {'A', SHIFT, {65, 30}}, {1, CTRL, {1, 30}},   {'a', ALT, {0, 30}},
        {0, NONE, {0, 0}},     {200, NONE, {200, 0}},  {10, CTRL, {10, 28}}, {'6', CTRL, {30, 7}},
    };
    for (const auto& c : cases) {
        keyboard.reset();
        type_char(c.key, c.modifiers);
        // ASSERT, because pair_at_head would read a leftover slot if nothing had been stored.
        ASSERT_EQ(keys_waiting(), 1) << int(c.key);
        EXPECT_EQ(pair_at_head(), c.pair) << int(c.key) << " modifiers " << c.modifiers;
    }
}

// Codes given to key_down directly, as the window procedure and seeding do:
// no Ctrl folding happens there.
TEST_F(key_capture, codes_pressed_with_ctrl_held) {
    struct code_case {
        std::int32_t code;
        bytes expected;
    };
    // Compare code 8 with the CtrlFoldsBackspaceToH case: through on_char_key it reads as 8, but
    // pressed directly with Ctrl held it gives 127. In the same way 9 gives the pair 0, 0x94
    // instead of 9.
    const code_case cases[] = {{8, {127}}, {9, {0, 0x94}}, {13, {10}}, {'2', {0, 3}}, {'a', {1}}, {'=', {}}};
    for (const auto& c : cases) {
        // Neither key is released below, so the reset is what keeps Ctrl and the previous code
        // from counting as held in the next case.
        keyboard.reset();
        key_down(KEY_RIGHT_CTRL);
        key_down(c.code);
        const auto keys = drain();
        // An empty expectation means no key at all, not one key of zero bytes, so it becomes an
        // empty outer vector.
        EXPECT_EQ(keys, c.expected.empty() ? std::vector<bytes>{} : std::vector<bytes>{c.expected}) << c.code;
    }
}

TEST_F(key_capture, special_keys_with_each_modifier) {
    struct special_case {
        named_key key;
        int modifiers;
        bytes expected;
    };
    using enum named_key;
    const special_case cases[] = {
        {f1, NONE, {0, 59}},   {f1, SHIFT, {0, 84}},   {f1, CTRL, {0, 94}},    {f1, ALT, {0, 104}},
        {f10, NONE, {0, 68}},  {f10, ALT, {0, 0x71}},  {f12, NONE, {0, 134}},  {f12, CTRL, {0, 138}},
        {left, NONE, {0, 75}}, {left, CTRL, {0, 115}}, {home, ALT, {0, 0x97}}, {insert, NONE, {0, 82}},
    };
    for (const auto& c : cases) {
        keyboard.reset();
        type_special(c.key, c.modifiers);
        EXPECT_EQ(drain(), std::vector<bytes>{c.expected}) << key_name_of(c.key) << " modifiers " << c.modifiers;
    }
}

TEST_F(key_capture, modifiers_and_lock_keys_alone_store_nothing) {
    for (int code : {KEY_LEFT_SHIFT, KEY_RIGHT_SHIFT, KEY_LEFT_CTRL, KEY_RIGHT_CTRL, KEY_LEFT_ALT, KEY_RIGHT_ALT,
                     KEY_CAPS_LOCK_ON, KEY_NUM_LOCK_ON, KEY_SCROLL_LOCK}) {
        key_down(code);
        key_up(code);
    }
    EXPECT_EQ(keys_waiting(), 0);
    EXPECT_TRUE(drain().empty());
}

TEST_F(key_capture, insert_toggles_once_per_press_not_on_repeat) {
    on_named_key(named_key::insert, true);
    EXPECT_TRUE(is_key_held(KEY_INSERT_MODE_ON));
    on_named_key(named_key::insert, true);  // auto-repeat: no release in between
    on_named_key(named_key::insert, true);
    EXPECT_TRUE(is_key_held(KEY_INSERT_MODE_ON));
    on_named_key(named_key::insert, false);
    on_named_key(named_key::insert, true);
    EXPECT_FALSE(is_key_held(KEY_INSERT_MODE_ON));
    on_named_key(named_key::insert, false);
    EXPECT_EQ(drain().size(), 4u) << "every press, repeats included, stores 0, 82";

    type_special(named_key::insert, SHIFT);  // with a modifier the state stays
    EXPECT_FALSE(is_key_held(KEY_INSERT_MODE_ON));
}

// Two presses without a release count as one toggle and turn the state on; the press after the
// release turns it off.
TEST_F(key_capture, scroll_lock_toggles_its_state_once_per_press) {
    key_down(KEY_SCROLL_LOCK);
    key_down(KEY_SCROLL_LOCK);
    EXPECT_TRUE(is_key_held(KEY_SCROLL_LOCK_ON));
    key_up(KEY_SCROLL_LOCK);
    key_down(KEY_SCROLL_LOCK);
    key_up(KEY_SCROLL_LOCK);
    EXPECT_FALSE(is_key_held(KEY_SCROLL_LOCK_ON));
    EXPECT_EQ(keys_waiting(), 0);
}

// The codes and the one-shot values are parallel lists. The pending 7 goes to the first newly held
// key and is then used up, so later keys get 0. A repeated press adds to neither list, and a
// release removes the same position from both.
TEST_F(key_capture, held_keys_keep_press_order_without_duplicates) {
    set_one_shot_value(7);
    key_down(KEY_LEFT_CTRL);
    key_down(KEY_LEFT_SHIFT);
    key_down(KEY_LEFT_CTRL);
    key_down('x');
    EXPECT_EQ(held_key_codes(), (std::vector<std::int32_t>{KEY_LEFT_CTRL, KEY_LEFT_SHIFT, 'x'}));
    EXPECT_EQ(input_detail::held_keys.one_shot_values, (std::vector<std::int32_t>{7, 0, 0}));
    key_up(KEY_LEFT_SHIFT);
    key_up(12345);  // absent: nothing happens
    EXPECT_EQ(held_key_codes(), (std::vector<std::int32_t>{KEY_LEFT_CTRL, 'x'}));
    EXPECT_EQ(input_detail::held_keys.one_shot_values, (std::vector<std::int32_t>{7, 0}));
}

TEST_F(key_capture, keypad_equivalents_count_as_held) {
    struct equivalent_case {
        std::int32_t held, asked;
    };
    // Extended keys are asked for with the second byte of their pair in the high byte: Insert
    // reads as 0, 82, and 82 is 0x52, hence 0x5200.
    const equivalent_case cases[] = {
        {KEY_KEYPAD_ENTER, 13},
        {KEY_KEYPAD_MULTIPLY, '*'},
        {KEY_KEYPAD_ADD, '+'},
        {KEY_KEYPAD_SUBTRACT, '-'},
        {KEY_KEYPAD_DECIMAL, '.'},
        {KEY_KEYPAD_DIVIDE, '/'},
        {KEY_KEYPAD_0, '0'},
        {KEY_KEYPAD_0 + 9, '9'},
        {KEY_KEYPAD_NAVIGATION_FIRST, 0x5200},      // Insert
        {KEY_KEYPAD_NAVIGATION_FIRST + 5, 0x4C00},  // the centre key
        {KEY_KEYPAD_NAVIGATION_LAST, 0x5300},       // Delete
    };
    for (const auto& c : cases) {
        keyboard.reset();
        // Asking before the press shows that the later true comes from the keypad key and not from
        // state left by the previous case.
        EXPECT_FALSE(is_key_held(c.asked));
        key_down(c.held);
        EXPECT_TRUE(is_key_held(c.asked)) << c.asked;
        // 0x3B is 59, the second byte of F1, a key with no link to the keypad code being held.
        EXPECT_FALSE(is_key_held(0x3B00)) << "only the equivalent counts";
    }
}

TEST_F(key_capture, keypad_codes_translate_through_their_rows) {
    key_down(KEY_KEYPAD_0 + 1);                 // keypad 1 with Num Lock
    key_down(KEY_KEYPAD_NAVIGATION_FIRST + 1);  // keypad End without it
    key_down(KEY_KEYPAD_ENTER);
    key_down(KEY_LEFT_SHIFT);
    // Shift reverses the effect of Num Lock: the code that would type 8 gives 0, 72 instead.
    key_down(KEY_KEYPAD_0 + 8);  // Num Lock and Shift: the navigation key, Up
    EXPECT_EQ(drain(), (std::vector<bytes>{{'1'}, {0, 79}, {13}, {0, 72}}));
}

// Offsets 30 to 60 in steps of 2 name 16 slots, but only 15 keys can wait, since equal head and
// tail already mean empty. A press that finds the ring full is dropped and the older keys stay.
TEST_F(key_capture, sixteen_presses_leave_fifteen_waiting) {
    for (int k = 0; k < 16; ++k) type_char(static_cast<std::uint8_t>('a' + k), NONE);
    EXPECT_EQ(keys_waiting(), 15);
    runtime_string* first = read_key();
    EXPECT_EQ(first->text(), "a");
    free_string(first);
    // Reading "a" freed one slot. The ring now holds b to o, which is 14 keys, and z becomes the
    // 15th, at index 14.
    type_char('z', NONE);
    auto rest = drain();
    ASSERT_EQ(rest.size(), 15u);
    EXPECT_EQ(rest[13], bytes{'o'}) << "the 15th press is kept";
    EXPECT_EQ(rest[14], bytes{'z'}) << "the 16th was dropped, the next press fitted again";
}

// A reader's take moves the head, then counts. A typist that saw the head
// move (and filled the slot) before the count must not take that late count
// for the reader's next take and drop the next pair while the reader is at
// work; a reader that spins without sleeping (a sleep under a millisecond is
// none on Windows) often gives that order.
TEST_F(key_capture, a_take_counted_late_is_not_taken_for_the_next) {
    key_ring& ring = keyboard.key_buffer;
    for (int k = 0; k < 15; ++k) type_char(static_cast<std::uint8_t>('a' + k), NONE);
    ring.head.store(32);   // the take of 'a', its head only
    type_char('p', NONE);  // in the freed slot: full again
    int waits = 0;
    host_.on_wait = [&](int) {
        if (++waits == 1)
            ring.pair_taken.notify();  // the take of 'a' counted, late
        else
            free_string(read_key());  // the next take, 'b', within the wait
    };
    type_char('q', NONE);
    EXPECT_EQ(waits, 2);
    const auto keys = drain();
    ASSERT_EQ(keys.size(), 15u);
    EXPECT_EQ(keys.front(), bytes{'c'});
    EXPECT_EQ(keys.back(), bytes{'q'}) << "kept: the reader was at work";
}

TEST_F(key_capture, ring_offsets_wrap_from_60_to_30) {
    // Forty rounds pass the 16 offsets more than twice, so the tail has to wrap; draining each
    // round keeps the ring from filling instead.
    for (int round = 0; round < 40; ++round) {
        type_char('q', NONE);
        const auto tail = keyboard.key_buffer.tail.load();
        EXPECT_TRUE(tail >= 30 && tail <= 60 && tail % 2 == 0) << tail;
        EXPECT_EQ(drain(), std::vector<bytes>{{'q'}});
    }
}

TEST_F(key_capture, read_key_takes_nothing_while_an_error_is_pending) {
    type_char('a', NONE);
    shared_run_state.pending_error = 5;
    // With an error pending, read_key still returns a string, only an empty one, and the caller
    // still has to free it. The key stays in the ring for a later read.
    runtime_string* k = read_key();
    EXPECT_EQ(k->length, 0);
    free_string(k);
    EXPECT_EQ(keys_waiting(), 1);
    shared_run_state.pending_error = 0;
    EXPECT_EQ(drain(), std::vector<bytes>{{'a'}});
}

TEST_F(key_capture, alt_enter_steps_the_full_screen_cycle) {
    struct step {
        int mode, smoothing;
    };
    // From a plain window, each full-screen mode comes first without smoothing and then with it.
    // Leaving mode 2 for the window keeps smoothing at 1, and the next press clears it on entering
    // mode 1, so the cycle has five states.
    const step expected[] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 1}, {1, 0}, {1, 1}};
    display_mode_request& mode = keyboard.display_mode;
    for (const auto& e : expected) {
        type_char(13, ALT);
        // The renderer carries out a request on its next frame.
        if (mode.fullscreen_request != -1) {
            // A request of -1 means there is nothing to carry out, as after a press that changes
            // only the smoothing. Clearing it once the mode is applied makes the next press start
            // from the mode on screen.
            mode.fullscreen_mode = mode.fullscreen_request;
            mode.fullscreen_request = -1;
        }
        EXPECT_EQ(mode.fullscreen_mode, e.mode);
        EXPECT_EQ(mode.smooth_scaling, e.smoothing);
    }
    EXPECT_EQ(keys_waiting(), 0) << "Alt+Enter stores nothing";
}

TEST_F(key_capture, uncarried_request_is_the_start_of_the_next_step) {
    display_mode_request& mode = keyboard.display_mode;
    type_char(13, ALT);
    type_char(13, ALT);
    type_char(13, ALT);  // the renderer has done nothing yet
    EXPECT_EQ(mode.fullscreen_mode, 0);
    // The presses build on the request, not on the mode still at 0: the first requests mode 1, the
    // second turns smoothing on, the third requests mode 2 and turns smoothing off.
    EXPECT_EQ(mode.fullscreen_request, 2);
    EXPECT_EQ(mode.smooth_scaling, 0);
}

// Presses faster than the renderer carries them out: a whole turn of five
// from any state comes back to it with nothing left to carry out, so a burst
// of whole turns leaves the mode where it was, and the cycle goes on from it.
TEST_F(key_capture, a_whole_turn_of_uncarried_presses_leaves_nothing_to_carry_out) {
    struct turn {
        int mode, smoothing;               // carried out before the presses
        int smoothing_after;               // a window keeps the smoothing it was left with
        int next_request, next_smoothing;  // one press more
    };
    // From mode 0 without smoothing, five presses pass (1,0), (1,1), (2,0), (2,1) and (0,1). The
    // mode is back at 0, so the request returns to -1, but smoothing is left at 1. One more press
    // requests mode 1 with smoothing 0.
    const turn turns[] = {
        {0, 0, 1, 1, 0}, {0, 1, 1, 1, 0}, {1, 0, 0, -1, 1}, {1, 1, 1, 2, 0}, {2, 0, 0, -1, 1}, {2, 1, 1, 0, 1},
    };
    display_mode_request& mode = keyboard.display_mode;
    for (const auto& t : turns) {
        SCOPED_TRACE(::testing::Message() << "from mode " << t.mode << ", smoothing " << t.smoothing);
        for (int presses : {5, 50}) {
            // The middle field is the request; each burst starts with none outstanding.
            mode = {t.mode, -1, t.smoothing};
            for (int k = 0; k < presses; ++k) type_char(13, ALT);
            EXPECT_EQ(mode.fullscreen_request, -1) << presses << " presses";
            EXPECT_EQ(mode.fullscreen_mode, t.mode);
            EXPECT_EQ(mode.smooth_scaling, t.smoothing_after) << presses << " presses";
        }
        type_char(13, ALT);
        EXPECT_EQ(mode.fullscreen_request, t.next_request);
        EXPECT_EQ(mode.smooth_scaling, t.next_smoothing);
    }
}

// Only the low bit of pause_state is checked for being paused. A press other than Pause clears it
// and is swallowed, so 'a' must be followed by a second key, 'b', to show that typing works again.
TEST_F(key_capture, pause_holds_until_the_next_press_which_is_consumed) {
    key_down(KEY_PAUSE);
    key_up(KEY_PAUSE);
    EXPECT_EQ(shared_run_state.pause_state.load() & 1, 1);
    EXPECT_EQ(shared_run_state.event_pending.load(), 1);
    key_down(KEY_PAUSE);  // a second Pause keeps it paused
    key_up(KEY_PAUSE);
    EXPECT_EQ(shared_run_state.pause_state.load() & 1, 1);
    on_char_key('a', false, NONE);  // a release never resumes
    EXPECT_EQ(shared_run_state.pause_state.load() & 1, 1);
    type_char('a', NONE);
    EXPECT_EQ(shared_run_state.pause_state.load() & 1, 0);
    EXPECT_EQ(keys_waiting(), 0) << "the resuming key reaches nothing else";
    type_char('b', NONE);
    EXPECT_EQ(drain(), std::vector<bytes>{{'b'}});
}

// A press that changes what the window shows wakes the window thread: it
// may have been read inside one of that thread's own X calls, after which
// the thread would otherwise sleep on. Other presses leave it alone.
TEST_F(key_capture, full_screen_steps_and_the_end_of_a_pause_wake_the_window_thread) {
    struct press_case {
        const char* name;
        std::function<void()> press;
        bool wakes;
    };
    const press_case cases[] = {
        {"a letter", [] { type_char('a', NONE); }, false},
        {"Pause",
         [] {
             key_down(KEY_PAUSE);
             key_up(KEY_PAUSE);
         },
         false},
        {"the key that ends the pause", [] { type_char('b', NONE); }, true},
        {"Alt+Enter", [] { type_char(13, ALT); }, true},
        {"Alt+Enter again, before the first is carried out", [] { type_char(13, ALT); }, true},
        {"Enter", [] { type_char(13, NONE); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = shared_run_state.window_wake.value();
        c.press();
        EXPECT_EQ(shared_run_state.window_wake.value() != before, c.wakes);
    }
}

TEST_F(key_capture, modifier_press_resumes_and_num_lock_with_ctrl_pauses) {
    key_down(KEY_PAUSE);
    key_down(KEY_LEFT_SHIFT);
    EXPECT_EQ(shared_run_state.pause_state.load() & 1, 0);
    key_up(KEY_LEFT_SHIFT);

    key_down(KEY_RIGHT_CTRL);
    key_down(KEY_NUM_LOCK_ON);
    EXPECT_EQ(shared_run_state.pause_state.load() & 1, 1);
}

TEST_F(key_capture, break_requests_shutdown) {
    struct break_case {
        const char* name;
        bool ctrl;
        std::int32_t code;
        bool shuts_down;
    };
    const break_case cases[] = {
        {"break", false, KEY_BREAK, true},
        {"ctrl scroll lock", true, KEY_SCROLL_LOCK, true},
        {"scroll lock alone", false, KEY_SCROLL_LOCK, false},
        {"ctrl caps lock", true, KEY_CAPS_LOCK, true},
    };
    for (const auto& c : cases) {
        fresh_state(host_);
        if (c.ctrl) key_down(KEY_LEFT_CTRL);
        key_down(c.code);
        EXPECT_EQ(shared_run_state.shutdown_requested.load(), c.shuts_down ? 1 : 0) << c.name;
        EXPECT_EQ(keys_waiting(), 0) << c.name;
        EXPECT_EQ(shared_run_state.pause_state.load(), 0) << c.name;
    }
}

// The scripted host reports the lock toggles it is given.
TEST_F(key_capture, sync_lock_keys_follows_the_toggles) {
    host_.locks = {true, true, true};
    sync_lock_keys();
    EXPECT_TRUE(is_key_held(KEY_SCROLL_LOCK_ON));
    EXPECT_TRUE(is_key_held(KEY_CAPS_LOCK_ON));
    EXPECT_TRUE(is_key_held(KEY_NUM_LOCK_ON));
    EXPECT_EQ(held_key_codes(), (std::vector<std::int32_t>{KEY_SCROLL_LOCK_ON, KEY_CAPS_LOCK_ON, KEY_NUM_LOCK_ON}));
    EXPECT_EQ(input_detail::held_keys.one_shot_values, (std::vector<std::int32_t>{0, 301, 300}));
    host_.locks = {false, true, false};
    sync_lock_keys();
    EXPECT_FALSE(is_key_held(KEY_SCROLL_LOCK_ON));
    EXPECT_TRUE(is_key_held(KEY_CAPS_LOCK_ON));
    EXPECT_FALSE(is_key_held(KEY_NUM_LOCK_ON));
    EXPECT_EQ(keys_waiting(), 0);

    // Through key_down: Num Lock going on with Ctrl held pauses, and Caps
    // Lock going on while paused resumes.
    key_down(KEY_LEFT_CTRL);
    host_.locks = {false, false, true};
    sync_lock_keys();
    EXPECT_EQ(shared_run_state.pause_state.load() & 1, 1);
    host_.locks = {false, true, true};
    sync_lock_keys();
    EXPECT_EQ(shared_run_state.pause_state.load() & 1, 0);
}

TEST_F(key_capture, seeding_records_one_shot_values_and_empties_the_ring) {
    type_char('a', NONE);
    type_char('b', NONE);
    held_modifiers held;
    held.left_shift = true;
    held.right_ctrl = true;
    held.left_alt = true;
    seed_held_keys({true, true, false}, held);
    // Seeding has its own order: Scroll Lock first, then the modifiers, and Caps Lock after them.
    // The values below follow the same order.
    EXPECT_EQ(held_key_codes(), (std::vector<std::int32_t>{KEY_SCROLL_LOCK_ON, KEY_LEFT_SHIFT, KEY_RIGHT_CTRL,
                                                           KEY_LEFT_ALT, KEY_CAPS_LOCK_ON}));
    EXPECT_EQ(input_detail::held_keys.one_shot_values, (std::vector<std::int32_t>{0, 304, 305, 308, 301}));
    // No value is left over that the next real key press would pick up.
    EXPECT_EQ(input_detail::held_keys.one_shot, 0);
    // Both offsets are back at 30, so the two keys typed earlier are gone and the ring starts from
    // its first slot.
    EXPECT_EQ(keyboard.key_buffer.head.load(), 30);
    EXPECT_EQ(keyboard.key_buffer.tail.load(), 30);
    EXPECT_EQ(shared_run_state.pause_state.load(), 0);
}

}  // namespace
}  // namespace snarkwobble
