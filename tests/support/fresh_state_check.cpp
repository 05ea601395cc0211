// fresh_state puts every owner of global state back to its start, and the
// scripted host with it: each owner is changed, then looked at afterwards.
#include <gtest/gtest.h>

#include "display/display.h"
#include "input/input.h"
#include "runtime/allocation_faults.h"
#include "runtime/errors.h"
#include "runtime/random.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "runtime/window_title.h"
#include "screen/screen.h"
#include "tests/support/fresh_state.h"
#include "tests/support/scripted_host.h"

namespace snarkwobble::testing {
namespace {

// The test starts from a fresh state, changes one owner after another, calls fresh_state again and
// compares what it finds with the starting values. The scripted host stays installed across that
// second call, so its options and records can be examined as well. A last call without a host
// checks the way back to the default one. typed_seven serves as a seed prompt whose removal can be
// noticed.
std::int32_t typed_seven() { return 7; }

TEST(fresh_state, puts_every_owner_back_to_its_start) {
    scripted_host scripted;
    fresh_state(scripted);
    // Fatal, unlike the later checks: the steps below rely on calls reaching the scripted host.
    ASSERT_EQ(&host(), &scripted);

    shared_run_state.stop_requested = 1;
    shared_run_state.auto_display = 0;
    new_string(10);
    new_literal("temporary");
    random_numbers.random_state = 12345;
    set_seed_prompt(typed_seven);
    set_failing_allocation(allocation_site::page_slots, true);
    set_window_title(new_literal("changed"));
    key_down('a');
    line_input_tables.input_types[1] = INPUT_STRING;
    locate(3, 4, 0, 0, 0, 0b11);
    print_text(new_literal("x"), 0);
    frames.next_serial = 9;
    composition.display_count = 3;
    scripted.real_time = true;
    scripted.answers = {IDNO};
    scripted.on_sleep = [](int) {};
    scripted.locks.caps_lock = true;
    show_alert("seen");
    // The on_sleep hook takes precedence over real_time, so this returns at once yet leaves a
    // count of 1 to be cleared.
    host().sleep_ms(1);
    raise_error(5);

    fresh_state(scripted);
    EXPECT_EQ(&host(), &scripted);
    EXPECT_EQ(shared_run_state.stop_requested.load(), 0);
    EXPECT_EQ(shared_run_state.auto_display.load(), 1);
    EXPECT_EQ(shared_run_state.pending_error.load(), 0u);
    EXPECT_EQ(live_string_count(), 0u);
    EXPECT_EQ(temporary_count(), 0u);
    EXPECT_EQ(random_numbers.random_state, random_generator{}.random_state);
    // Comes after the check of random_state above, because reseeding may itself change that value.
    reseed(0.0, 0);
    EXPECT_EQ(random_numbers.random_state, random_generator{}.random_state) << "no seed prompt is installed";
    EXPECT_FALSE(allocation_fails(allocation_site::page_slots));
    EXPECT_EQ(create_window_caption(), "Untitled");
    shared_run_state.window_exists = 0;
    EXPECT_EQ(keys_waiting(), 0);
    EXPECT_EQ(line_input_tables.input_types[1], 0u);
    EXPECT_EQ(cell_at(*find_page(0), 3, 4).character, ' ');
    EXPECT_EQ(get_write_cursor().cursor_row, 1);
    EXPECT_EQ(frames.next_serial, 1u);
    EXPECT_EQ(composition.display_count, 0);
    EXPECT_FALSE(scripted.real_time);
    EXPECT_TRUE(scripted.answers.empty());
    EXPECT_FALSE(scripted.on_sleep);
    EXPECT_FALSE(scripted.locks.caps_lock);
    EXPECT_TRUE(scripted.boxes().empty());
    EXPECT_EQ(scripted.sleep_count(), 0);

    // This also uninstalls scripted before it is destroyed at the end of the test.
    fresh_state();
    EXPECT_NE(&host(), &scripted) << "the default host is back";
}

}  // namespace
}  // namespace snarkwobble::testing
