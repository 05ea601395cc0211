// The stop handshake across real threads: the program thread parks, or waits
// out a pause, while another thread plays the display thread.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/run_state.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::fresh_state_test;
using testing::thread_parked;

class park_threaded_test : public fresh_state_test {
protected:
    void SetUp() override {
        fresh_state_test::SetUp();
        host_.real_time = true;  // the parked thread really sleeps between its looks at the flag
    }
    // Generous bound that only catches a hang.
    template <typename Condition>
    static bool wait_for(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Runs `body` as the program thread; `outcome` becomes 1 when it parked.
    template <typename Body>
    std::thread program_thread(Body body) {
        return std::thread([this, body] {
            try {
                body();
                outcome_ = 2;  // returned
            } catch (const thread_parked&) {
                outcome_ = 1;
            }
        });
    }
    std::atomic<int> outcome_{0};
};

TEST_F(park_threaded_test, parked_thread_acknowledges_then_waits_for_the_stop) {
    std::thread worker = program_thread([] { park_program_thread(); });
    ASSERT_TRUE(wait_for([] { return (shared_run_state.exit_acknowledged.load() & EXIT_PROGRAM_PARKED) != 0; }));
    // Acknowledged but not past its wait: the stop has not come yet.
    ASSERT_TRUE(wait_for([this] { return host_.sleep_count() >= 3; }));
    EXPECT_EQ(outcome_.load(), 0);
    EXPECT_FALSE(host_.parked());

    shared_run_state.stop_requested = 1;
    shared_run_state.event_pending = 1;
    worker.join();
    EXPECT_EQ(outcome_.load(), 1);
    EXPECT_TRUE(host_.parked());
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), EXIT_PROGRAM_PARKED);
}

TEST_F(park_threaded_test, both_acknowledgements_arrive_whatever_their_order) {
    std::thread worker = program_thread([] { park_program_thread(); });
    std::thread timer([] { shared_run_state.exit_acknowledged.fetch_or(EXIT_TIMER_ENDED); });
    timer.join();
    ASSERT_TRUE(wait_for([] { return shared_run_state.exit_acknowledged.load() == EXIT_ALL_ACKNOWLEDGED; }));
    shared_run_state.stop_requested = 1;
    worker.join();
    EXPECT_EQ(outcome_.load(), 1);
}

TEST_F(park_threaded_test, a_pause_holds_the_thread_until_released) {
    shared_run_state.pause_state = PAUSED_BY_KEY;
    shared_run_state.event_pending = 1;
    std::thread worker = program_thread([] { check_events(17); });
    ASSERT_TRUE(wait_for([this] { return host_.sleep_count() >= 3; }));
    EXPECT_EQ(outcome_.load(), 0);
    EXPECT_EQ(host_.last_sleep_ms(), 10);
    shared_run_state.pause_state = 0;
    worker.join();
    EXPECT_EQ(outcome_.load(), 2);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 0);
}

TEST_F(park_threaded_test, closing_the_window_during_a_pause_parks_the_thread) {
    shared_run_state.pause_state = PAUSED_BY_KEY;
    shared_run_state.event_pending = 1;
    std::thread worker = program_thread([] { check_events(17); });
    ASSERT_TRUE(wait_for([this] { return host_.sleep_count() >= 2; }));
    // What finish_program does: stop first, then the event flag.
    shared_run_state.stop_requested = 1;
    shared_run_state.event_pending = 1;
    worker.join();
    EXPECT_EQ(outcome_.load(), 1);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), EXIT_PROGRAM_PARKED);
    EXPECT_EQ(shared_run_state.pause_state.load(), PAUSED_BY_KEY) << "the pause is only read";
}

}  // namespace
}  // namespace snarkwobble
