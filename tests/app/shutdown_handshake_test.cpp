// The stop handshake with real threads: the display thread's finish_program,
// the program thread parking and the event timer thread ending. The host's
// exit and endless park throw, so each "never returning" thread unwinds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/program.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using namespace std::chrono_literals;

using testing::process_ended;
using testing::thread_parked;

// A thread that records how its body ended.
class watched_thread {
public:
    template <class Body>
    explicit watched_thread(Body body)
        : thread_([this, body] {
              try {
                  body();
              } catch (const process_ended& e) {
                  exit_status_ = e.status;
              } catch (const thread_parked&) {
                  parked_ = true;
              }
              done_ = true;
          }) {}
    ~watched_thread() {
        // A failed test must not hang here: release every wait of the handshake.
        shared_run_state.stop_requested = 1;
        shared_run_state.exit_acknowledged.fetch_or(3);
        if (thread_.joinable()) thread_.join();
    }
    bool wait_done(std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        return done_;
    }
    bool done() const { return done_; }
    int exit_status() const { return exit_status_; }
    bool parked() const { return parked_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> exit_status_{-1};
    std::atomic<bool> parked_{false};
    std::thread thread_;
};

// Real sleeps, yields and waits.
class shutdown_handshake : public testing::fresh_state_test {
protected:
    void SetUp() override {
        fresh_state_test::SetUp();
        host_.real_time = true;
    }
};

TEST_F(shutdown_handshake, display_thread_exits_only_when_both_acknowledged) {
    shared_run_state.exit_status = 7;  // whatever it holds is the process's status
    std::atomic<bool> order_kept{true};
    watched_thread watcher([&] {
        while (shared_run_state.event_pending.load() == 0) std::this_thread::yield();
        if (shared_run_state.stop_requested.load() == 0) order_kept = false;
    });
    watched_thread display(finish_program);
    ASSERT_TRUE(watcher.wait_done(10s));
    EXPECT_TRUE(order_kept) << "event_pending was visible before stop_requested";

    watched_thread program(park_program_thread);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(display.done()) << "finish_program ended the process with the timer thread still running";
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 1);

    watched_thread timer(event_timer_thread_body);
    ASSERT_TRUE(timer.wait_done(10s));
    ASSERT_TRUE(display.wait_done(10s));
    EXPECT_EQ(display.exit_status(), 7);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 3);
    ASSERT_TRUE(program.wait_done(10s));
    EXPECT_TRUE(program.parked());
}

TEST_F(shutdown_handshake, display_thread_waits_for_a_program_thread_not_yet_parked) {
    watched_thread display(finish_program);
    watched_thread timer(event_timer_thread_body);
    ASSERT_TRUE(timer.wait_done(10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(display.done()) << "finish_program ended the process before the program thread parked";
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 2);

    watched_thread program(park_program_thread);
    ASSERT_TRUE(display.wait_done(10s));
    EXPECT_EQ(display.exit_status(), 0);
    ASSERT_TRUE(program.wait_done(10s));
    EXPECT_TRUE(program.parked());
}

TEST_F(shutdown_handshake, acknowledgements_from_both_threads_are_never_lost) {
    // The program thread and the timer thread answer at the same moment, many
    // times over; a lost OR would leave finish_program waiting for ever.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        shared_run_state.reset();
        watched_thread program(park_program_thread);
        watched_thread timer(event_timer_thread_body);
        watched_thread display(finish_program);
        ASSERT_TRUE(display.wait_done(10s))
            << "exit_acknowledged stuck at " << shared_run_state.exit_acknowledged.load();
        EXPECT_EQ(display.exit_status(), 0);
        ASSERT_TRUE(timer.wait_done(10s));
        ASSERT_TRUE(program.wait_done(10s));
    }
}

TEST_F(shutdown_handshake, event_timer_thread_polls_until_the_stop) {
    watched_thread timer(event_timer_thread_body);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(timer.done());
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 0);
    shared_run_state.stop_requested = 1;
    ASSERT_TRUE(timer.wait_done(10s));
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 2);
}

}  // namespace
}  // namespace snarkwobble
