// compose_frame on the real display page and the display loop: the pause
// handshake, auto_display, blink cadence, lock-key passes and the loop's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "display/display.h"
#include "input/input.h"
#include "input/input_internal.h"  // the one-shot values, which nothing else reads
#include "runtime/allocation_faults.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "tests/display/frame_reference.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::frame_matches;
using testing::newest_frame;
using testing::reference_render;
using testing::rows_of_colour;

constexpr std::uint32_t LIGHT_GREY = 0xFFAAAAAAu;

struct loop_finished {};

class display_loop_test : public testing::fresh_state_test {
protected:
    // The cursor as the line editor shows it at the prompt.
    void show_prompt_cursor() {
        locate(24, 2, 1, 0, 0, 0b111);
        ASSERT_FALSE(error_pending());
    }
    bool cursor_drawn_at(int row, int column) {
        const software_frame* frame = newest_frame();
        return frame != nullptr && rows_of_colour(*frame, row, column, 8, 16, LIGHT_GREY) == std::vector<int>{14};
    }
};

TEST_F(display_loop_test, first_frame_of_the_startup_page) {
    compose_frame();
    const software_frame* frame = newest_frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frames.latest_serial.load(), frame->frame_serial);
    EXPECT_TRUE(frame_matches(frame, reference_render(testing::startup_snapshot(), 0)));
}

// Text printed through the screen shows up as the reference draws the same page.
TEST_F(display_loop_test, printed_text_and_the_prompt) {
    show_prompt_cursor();
    compose_frame();
    set_color(2, 0, 0, 0b1);
    locate(3, 1, 0, 0, 0, 0b11);
    runtime_string* line = new_literal("You: hello there");
    print_text(line, 1);
    locate(24, 1, 0, 0, 0, 0b11);
    set_color(7, 0, 0, 0b1);
    print_text(new_literal(">"), 0);
    release_temporaries();
    ASSERT_FALSE(error_pending());
    composition.display_count = 8;  // the cursor phase
    compose_frame();
    EXPECT_TRUE(frame_matches(newest_frame(), reference_render(composition.snapshot, 1)));
    EXPECT_TRUE(cursor_drawn_at(24, 2));
}

TEST_F(display_loop_test, display_pause_is_answered_and_skips_the_frame) {
    struct row {
        std::uint8_t pause_before, pause_after;
        bool composes;
    };
    // clang-format off
    const row table[] = {
        {.pause_before = DISPLAY_RUNNING, .pause_after = DISPLAY_RUNNING, .composes = true},
        {.pause_before = DISPLAY_PAUSE_ASKED, .pause_after = DISPLAY_PAUSE_ANSWERED, .composes = false},
        {.pause_before = DISPLAY_PAUSE_ANSWERED, .pause_after = DISPLAY_PAUSE_ANSWERED, .composes = false}
    };
    // clang-format on
    for (const auto& r : table) {
        SCOPED_TRACE(::testing::Message() << "display_pause " << int(r.pause_before));
        testing::fresh_composition();
        shared_run_state.auto_display = -1;
        display_pause = r.pause_before;
        compose_frame();
        EXPECT_EQ(display_pause.load(), r.pause_after);
        EXPECT_EQ(frames.latest_serial.load() != 0, r.composes);
        EXPECT_EQ(shared_run_state.auto_display.load(), 0);  // the last step runs either way
        display_pause = DISPLAY_RUNNING;
    }
}

// A pause asked for while a composition is under way (here during its
// "Alert") is answered when it ends, even when nothing could be composed.
TEST_F(display_loop_test, display_pause_is_answered_at_the_end_too) {
    compose_frame();
    for (auto& slot : frames.slots) slot.frame_state = SHOWN;  // no slot to take: the composition stops in an "Alert"
    locate(5, 5, 0, 0, 0, 0b11);
    print_text(new_literal("x"), 0);
    release_temporaries();
    host_.on_box = [](const testing::box_record&) { display_pause = DISPLAY_PAUSE_ASKED; };
    compose_frame();
    EXPECT_EQ(host_.boxes().size(), 1u);
    EXPECT_EQ(display_pause.load(), DISPLAY_PAUSE_ANSWERED);
}

TEST_F(display_loop_test, passes_alternate_composition_and_lock_keys) {
    host_.locks.caps_lock = true;
    std::int32_t toggle = 0;
    display_loop_pass(toggle, compose_frame, sync_lock_keys);  // pass 1: composes
    EXPECT_EQ(toggle, 1);
    EXPECT_EQ(composition.display_count, 1);
    EXPECT_EQ(frames.latest_serial.load(), 1u);
    EXPECT_FALSE(is_key_held(KEY_CAPS_LOCK_ON));
    display_loop_pass(toggle, compose_frame, sync_lock_keys);  // pass 2: lock keys
    EXPECT_EQ(toggle, 0);
    EXPECT_EQ(composition.display_count, 1);
    EXPECT_EQ(frames.latest_serial.load(), 1u);
    EXPECT_TRUE(is_key_held(KEY_CAPS_LOCK_ON));
    host_.locks.caps_lock = false;
    host_.locks.num_lock = true;
    display_loop_pass(toggle, compose_frame, sync_lock_keys);
    display_loop_pass(toggle, compose_frame, sync_lock_keys);
    EXPECT_FALSE(is_key_held(KEY_CAPS_LOCK_ON));
    EXPECT_TRUE(is_key_held(KEY_NUM_LOCK_ON));
    EXPECT_EQ(composition.display_count, 2);
    EXPECT_EQ(frames.latest_serial.load(), 2u);
}

// The lock-key events carry the one-shot values 301 (Caps Lock) and 300 (Num Lock).
TEST_F(display_loop_test, lock_key_passes_record_their_one_shot_values) {
    host_.locks.caps_lock = true;
    host_.locks.num_lock = true;
    std::int32_t toggle = 1;
    display_loop_pass(toggle, compose_frame, sync_lock_keys);
    input_detail::held_key_set& held = input_detail::held_keys;
    std::scoped_lock hold(held.lock);
    const auto& codes = held.codes;
    ASSERT_EQ(codes.size(), held.one_shot_values.size());
    auto value_of = [&](std::int32_t code) {
        const auto at = std::find(codes.begin(), codes.end(), code);
        return at == codes.end() ? -1 : held.one_shot_values[at - codes.begin()];
    };
    EXPECT_EQ(value_of(KEY_CAPS_LOCK_ON), 301);
    EXPECT_EQ(value_of(KEY_NUM_LOCK_ON), 300);
    EXPECT_EQ(held.one_shot, 0);
}

TEST_F(display_loop_test, auto_display_zero_counts_but_does_not_compose) {
    shared_run_state.auto_display = 0;
    std::int32_t toggle = 0;
    for (int pass = 0; pass < 6; ++pass) display_loop_pass(toggle, compose_frame, sync_lock_keys);
    EXPECT_EQ(composition.display_count, 3);
    EXPECT_EQ(frames.latest_serial.load(), 0u);
    shared_run_state.auto_display = -1;  // one more, then 0
    for (int pass = 0; pass < 6; ++pass) display_loop_pass(toggle, compose_frame, sync_lock_keys);
    EXPECT_EQ(frames.latest_serial.load(), 1u);
    EXPECT_EQ(shared_run_state.auto_display.load(), 0);
    EXPECT_EQ(composition.display_count, 6);
}

// The count runs on past its largest value; the blink phase still reads bit 3.
TEST_F(display_loop_test, display_count_wraps_without_losing_the_cadence) {
    struct row {
        std::int32_t before, after, phase_after;
    };
    // clang-format off
    const row table[] = {
        {.before = std::numeric_limits<std::int32_t>::max(), .after = std::numeric_limits<std::int32_t>::min(),
         .phase_after = 0},
        {.before = -9, .after = -8, .phase_after = 1},  // ...11111000: bit 3 set
        {.before = -1, .after = 0, .phase_after = 0},
        {.before = 7, .after = 8, .phase_after = 1},
    };
    // clang-format on
    for (const auto& r : table) {
        SCOPED_TRACE(r.before);
        composition.display_count = r.before;
        std::int32_t toggle = 0;
        display_loop_pass(toggle, compose_frame, sync_lock_keys);
        EXPECT_EQ(composition.display_count, r.after);
        EXPECT_EQ(blink_phase(), r.phase_after);
    }
}

// The cursor hides for 8 compositions and shows for 8; a blinking character
// is hidden exactly while the cursor shows.
TEST_F(display_loop_test, blink_cadence_over_the_loop) {
    show_prompt_cursor();
    locate(10, 10, 0, 0, 0, 0b11);
    set_color(16 + 10, 0, 0, 0b1);       // blinking light green
    print_text(new_literal("\xDB"), 0);  // a full block: lit everywhere unless hidden
    release_temporaries();
    locate(24, 2, 0, 0, 0, 0b11);
    ASSERT_FALSE(error_pending());
    std::int32_t toggle = 0;
    std::string cursor_pattern, block_pattern;
    for (int composition_number = 0; composition_number < 32; ++composition_number) {
        display_loop_pass(toggle, compose_frame, sync_lock_keys);
        display_loop_pass(toggle, compose_frame, sync_lock_keys);
        cursor_pattern += cursor_drawn_at(24, 2) ? '#' : '.';
        block_pattern += rows_of_colour(*newest_frame(), 10, 10, 8, 16, 0xFF55FF55).size() == 16 ? 'B' : '_';
        ASSERT_TRUE(
            frame_matches(newest_frame(), reference_render(composition.snapshot, (composition_number >> 3) & 1)))
            << "composition " << composition_number;
    }
    EXPECT_EQ(cursor_pattern, "........########........########");
    EXPECT_EQ(block_pattern, "BBBBBBBB________BBBBBBBB________");
}

TEST_F(display_loop_test, the_loop_waits_then_ends_on_close_or_shutdown) {
    auto finish = [] { throw loop_finished{}; };

    // close_request is seen before the first wait.
    shared_run_state.close_request = 1;
    EXPECT_THROW(run_display_loop(finish, compose_frame, sync_lock_keys), loop_finished);
    EXPECT_TRUE(host_.waits().empty());
    EXPECT_TRUE(host_.sleeps().empty());

    // shutdown_requested is seen as soon as a wait ends, before any work.
    shared_run_state.close_request = 0;
    host_.on_wait = [this](int) {
        if (host_.wait_count() == 3) shared_run_state.shutdown_requested = 1;
    };
    try {
        run_display_loop(finish, compose_frame, sync_lock_keys);
        FAIL() << "the loop returned";
    } catch (const loop_finished&) {
    }
    EXPECT_EQ(host_.waits().size(), 3u);
    EXPECT_TRUE(host_.sleeps().empty()) << "the loop waits on its signal, never sleeps blind";
    for (const int bound : host_.waits()) {
        EXPECT_GE(bound, 1);
        EXPECT_LE(bound, 267) << "never longer than to the next blink phase";
    }
}

// What wakes the display thread while it composes (a shutdown, a lock key, a
// pause of the display, one more frame) is not lost: the wait that follows
// the pass returns at once instead of sleeping to the next blink phase.
TEST_F(display_loop_test, a_wake_during_a_pass_ends_the_next_wait_at_once) {
    struct wake_case {
        const char* name;
        void (*during_the_pass)();
    };
    const wake_case cases[] = {
        {"shutdown", [] { request_shutdown(); }},
        {"lock key", [] { shared_run_state.display_wake.notify(); }},
        {"display pause",
         [] {
             display_pause = 1;
             shared_run_state.display_wake.notify();
         }},
        {"one more frame",
         [] {
             shared_run_state.auto_display = -1;
             shared_run_state.display_wake.notify();
         }},
    };
    static void (*action)() = nullptr;
    for (const wake_case& c : cases) {
        SCOPED_TRACE(c.name);
        shared_run_state.reset();
        display_pause = 0;
        host_.reset();
        action = c.during_the_pass;
        bool slept_through = false;
        host_.on_wait = [&](int) {
            if (!host_.last_wait_woken()) slept_through = true;
            shared_run_state.shutdown_requested = 1;  // ends the loop after this wait
        };
        const frame_step step = [] {
            if (action != nullptr) std::exchange(action, nullptr)();
        };
        EXPECT_THROW(run_display_loop([] { throw loop_finished{}; }, step, [] {}), loop_finished);
        EXPECT_FALSE(slept_through) << "the wake came during the pass and the next wait slept through it";
    }
    display_pause = 0;
}

// One more frame asked for (auto_display -1, with a wake) is composed on the
// wake, not at the next tick of the cadence.
std::atomic<int> steps_taken{0};
TEST_F(display_loop_test, one_more_frame_asked_for_is_composed_on_the_wake) {
    auto finish = [] { throw loop_finished{}; };
    steps_taken = 0;
    int steps_before_the_ask = -1, steps_after_it = -1;
    host_.on_wait = [&](int) {  // returns at once, as a wake does
        if (host_.wait_count() == 1) {
            steps_before_the_ask = steps_taken.load();
            shared_run_state.auto_display = -1;
        } else {
            steps_after_it = steps_taken.load();
            shared_run_state.shutdown_requested = 1;
        }
    };
    const frame_step step = [] {
        ++steps_taken;
        std::int32_t once = -1;
        shared_run_state.auto_display.compare_exchange_strong(once, 0);
    };
    EXPECT_THROW(run_display_loop(finish, step, [] {}), loop_finished);
    EXPECT_EQ(steps_before_the_ask, 1) << "the first pass composes";
    EXPECT_EQ(steps_after_it, 2) << "the frame asked for was not composed on the wake";
    EXPECT_EQ(shared_run_state.auto_display.load(), 0);
}

// When the display thread composes, with the clock in microseconds. The
// program thread at its key wait: every wake composes, and between wakes the
// thread sleeps to the next blink phase. While output comes: a tick after it
// began, then once a tick.
TEST(display_schedule, composes_on_settling_on_the_phase_and_once_a_tick_while_busy) {
    struct step {
        std::int64_t now_us;
        bool waiting;
        bool compose;
        std::int64_t wake_at_us;
    };
    const std::int64_t tick = 100'000 / 3, phase = 8 * tick;
    // clang-format off
    const step steps[] = {
        // the first look composes
        {.now_us = 0, .waiting = true, .compose = true, .wake_at_us = phase},
        // woken while waiting (a key was echoed)
        {.now_us = phase - 5, .waiting = true, .compose = true, .wake_at_us = phase},
        // the phase turned
        {.now_us = phase + 10, .waiting = true, .compose = true, .wake_at_us = 2 * phase},
        // output begins: not yet
        {.now_us = phase + 100, .waiting = false, .compose = false, .wake_at_us = phase + 100 + tick},
        // more output, still within the tick
        {.now_us = phase + 200, .waiting = false, .compose = false, .wake_at_us = phase + 100 + tick},
        // a tick of output: composed
        {.now_us = phase + 100 + tick, .waiting = false, .compose = true, .wake_at_us = phase + 100 + 2 * tick},
        // back at the key wait: at once
        {.now_us = phase + 150 + tick, .waiting = true, .compose = true, .wake_at_us = 2 * phase},
        // next phase
        {.now_us = 2 * phase + 1, .waiting = true, .compose = true, .wake_at_us = 3 * phase},
    };
    // clang-format on
    display_schedule schedule;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now_us);
        const display_schedule::decision d = schedule.next(s.now_us, s.waiting);
        EXPECT_EQ(d.compose, s.compose);
        EXPECT_EQ(d.wake_at_us, s.wake_at_us);
    }
    EXPECT_EQ(schedule.ticks_counted, (2 * phase + 1) / tick);
}

// Where nothing drawn shows the blink phase (a terminal that blinks its own
// cursor, nothing blinking), a phase turn neither composes nor wakes.
TEST(display_schedule, sleeps_through_phase_turns_that_nothing_shows) {
    const std::int64_t tick = 100'000 / 3, phase = 8 * tick;
    display_schedule schedule;
    // At the key wait every wake composes, and no phase turn wakes it.
    display_schedule::decision d = schedule.next(0, true, false);
    EXPECT_TRUE(d.compose);
    EXPECT_GT(d.wake_at_us, 5 * phase) << "woken for a phase nothing shows";
    d = schedule.next(phase + 1, true, false);  // woken (a key echoed)
    EXPECT_TRUE(d.compose);
    EXPECT_GT(d.wake_at_us, 6 * phase);
    // Output coming keeps its tick.
    d = schedule.next(phase + 2, false, false);
    EXPECT_FALSE(d.compose);
    EXPECT_EQ(d.wake_at_us, phase + 2 + tick);
    EXPECT_TRUE(schedule.next(phase + 2 + tick, false, false).compose);
    // Shown again, the phase has its wake.
    EXPECT_EQ(schedule.next(phase + 3 + tick, true, true).wake_at_us, 2 * phase);
}

}  // namespace
}  // namespace snarkwobble
