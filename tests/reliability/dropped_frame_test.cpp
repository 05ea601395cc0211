// A frame's pixel storage or the copy of the page that cannot be had, met by
// the display loop rather than by a bare composition: the pass publishes
// nothing and keeps what it owes (auto_display -1 is still one frame owed),
// and the next composing pass publishes the page as it is. The line editor's
// wait for its last frame is not released by a dropped one.
#include <gtest/gtest.h>

#include <stdexcept>

#include "display/display.h"
#include "input/input.h"
#include "runtime/allocation_faults.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "tests/display/frame_reference.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble::testing {
namespace {

class dropped_frame : public fresh_state_test {
protected:
    static void print_line(const char* text) {
        runtime_string* s = new_literal(text);
        print_text(s, 1);
        release_temporaries();
    }

    // The page as it is now, drawn by the reference in the current blink phase.
    static reference_image expected_now() {
        display_snapshot page;
        EXPECT_TRUE(take_display_snapshot(page));
        return reference_render(page, blink_phase());
    }

    static bool slot_in(frame_state_value state) {
        for (const auto& slot : frames.slots)
            if (slot.frame_state == state) return true;
        return false;
    }
};

TEST_F(dropped_frame, the_loop_drops_the_pass_and_the_next_composing_pass_publishes) {
    struct row {
        allocation_site site;
        std::int32_t auto_display;
        bool after_a_first_frame;
        std::int32_t auto_display_after;  // once a frame is out
    };
    const row table[] = {
        {allocation_site::frame_pixels, 1, false, 1},
        {allocation_site::frame_pixels, -1, false, 0},
        {allocation_site::previous_cells, 1, false, 1},
        {allocation_site::previous_cells, -1, false, 0},
        // A frame is out already: the page changes, and the storage the
        // change needs cannot be had (a second slot needs its own pixels).
        {allocation_site::frame_pixels, -1, true, 0},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(::testing::Message() << "site " << static_cast<int>(r.site) << ", auto_display " << r.auto_display
                                          << ", after a first frame " << r.after_a_first_frame);
        SetUp();
        std::int32_t toggle = 0;
        std::uint64_t published = 0;
        if (r.after_a_first_frame) {
            display_loop_pass(toggle, compose_frame, sync_lock_keys);
            display_loop_pass(toggle, compose_frame, sync_lock_keys);
            published = frames.latest_serial.load();
            ASSERT_NE(published, 0u);
        }
        print_line("changed while the storage is short");
        shared_run_state.auto_display = r.auto_display;

        set_failing_allocation(r.site, true);
        display_loop_pass(toggle, compose_frame, sync_lock_keys);
        ASSERT_EQ(toggle, 1) << "that was a composing pass";
        EXPECT_EQ(frames.latest_serial.load(), published) << "nothing may be published";
        EXPECT_FALSE(slot_in(DRAWING)) << "the slot it took is given back";
        EXPECT_EQ(shared_run_state.auto_display.load(), r.auto_display) << "the frame owed is still owed";
        EXPECT_TRUE(host_.boxes().empty()) << "a dropped frame shows no box";

        set_failing_allocation(r.site, false);
        display_loop_pass(toggle, compose_frame, sync_lock_keys);  // the lock-key pass
        display_loop_pass(toggle, compose_frame, sync_lock_keys);
        EXPECT_GT(frames.latest_serial.load(), published);
        EXPECT_TRUE(frame_matches(newest_frame(), expected_now()));
        EXPECT_EQ(shared_run_state.auto_display.load(), r.auto_display_after);
    }
}

// The editor asks for one more frame at its end when the program had the
// display off, and waits until it is out. Here the display loop runs inside
// that wait; its first composition is dropped.
TEST_F(dropped_frame, the_line_editors_last_frame_waits_for_a_published_one) {
    shared_run_state.auto_display = 0;
    const char typed[] = {'h', 'i', 13};
    std::size_t next = 0;
    std::int32_t toggle = 0;
    int dropped = 0, composing_passes = 0;
    host_.on_wait = [&](int) {  // the editor's wait for a key
        if (next < sizeof typed) key_down(typed[next++]);
    };
    host_.on_sleep = [&](int milliseconds) {
        if (milliseconds != 1) return;
        // The wait for the last frame: one display pass per sleep, failing
        // the first composition.
        const bool composing = toggle == 0;
        if (composing && composing_passes++ == 0) set_failing_allocation(allocation_site::frame_pixels, true);
        const std::uint64_t before = frames.latest_serial.load();
        display_loop_pass(toggle, compose_frame, sync_lock_keys);
        if (composing && frames.latest_serial.load() == before) ++dropped;
        clear_failing_allocations();
        if (composing_passes > 10) throw std::runtime_error("the wait for the last frame never ends");
    };
    runtime_string* target = new_string(0);
    line_input_tables.input_types[1] = INPUT_STRING | INPUT_WHOLE_LINE;
    line_input_tables.input_targets[1] = target;
    line_input(1, 1);

    EXPECT_EQ(target->text(), "hi");
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(composing_passes, 2) << "released by the first published frame, not by the dropped one";
    EXPECT_EQ(shared_run_state.auto_display.load(), 0);
    EXPECT_TRUE(frame_matches(newest_frame(), expected_now()));
    free_string(target);
}

}  // namespace
}  // namespace snarkwobble::testing
