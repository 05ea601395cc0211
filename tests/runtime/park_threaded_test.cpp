// The stop handshake across real threads: the program thread parks, or waits
// out a pause, while another thread plays the display thread.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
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
    ASSERT_TRUE(wait_for([] { return (shared_run_state.exit_acknowledged.load() & 1) != 0; }));
    // Acknowledged but not past its wait: the stop has not come yet.
    ASSERT_TRUE(wait_for([this] { return host_.sleep_count() >= 3; }));
    EXPECT_EQ(outcome_.load(), 0);
    EXPECT_FALSE(host_.parked());

    shared_run_state.stop_requested = 1;
    shared_run_state.event_pending = 1;
    worker.join();
    EXPECT_EQ(outcome_.load(), 1);
    EXPECT_TRUE(host_.parked());
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 1);
}

TEST_F(park_threaded_test, both_acknowledgements_arrive_whatever_their_order) {
    std::thread worker = program_thread([] { park_program_thread(); });
    std::thread timer([] { shared_run_state.exit_acknowledged.fetch_or(2); });
    timer.join();
    ASSERT_TRUE(wait_for([] { return shared_run_state.exit_acknowledged.load() == 3; }));
    shared_run_state.stop_requested = 1;
    worker.join();
    EXPECT_EQ(outcome_.load(), 1);
}

TEST_F(park_threaded_test, a_pause_holds_the_thread_until_released) {
    shared_run_state.pause_state = 1;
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
    shared_run_state.pause_state = 1;
    shared_run_state.event_pending = 1;
    std::thread worker = program_thread([] { check_events(17); });
    ASSERT_TRUE(wait_for([this] { return host_.sleep_count() >= 2; }));
    // What finish_program does: stop first, then the event flag.
    shared_run_state.stop_requested = 1;
    shared_run_state.event_pending = 1;
    worker.join();
    EXPECT_EQ(outcome_.load(), 1);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 1);
    EXPECT_EQ(shared_run_state.pause_state.load(), 1) << "the pause is only read";
}

#if !defined(_WIN32)  // a child process by fork
// exit() called on one thread (a library's fatal error) while another sleeps
// on a wake signal of the run state ends the process: it does not wait in a
// destructor for the sleeper.
TEST(run_state_at_exit, exit_on_one_thread_does_not_wait_for_a_thread_asleep_on_its_signals) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread sleeper([] {
            for (;;) shared_run_state.program_wake.wait(shared_run_state.program_wake.value(), 60000);
        });
        sleeper.detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // asleep in the wait
        std::exit(7);
    }
    int status = 0;
    pid_t ended = 0;
    for (int waited_ms = 0; waited_ms < 10000 && (ended = waitpid(child, &status, WNOHANG)) == 0; waited_ms += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_EQ(ended, child) << "exit() waited for the sleeping thread";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
#endif

}  // namespace
}  // namespace snarkwobble
