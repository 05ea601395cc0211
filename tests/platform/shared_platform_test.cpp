// What the platform keeps alike on Linux and on Windows: the wait to the
// clock's next second, sleeping, and the floating-point signal's handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include "platform/clock.h"
#include "platform/os_host.h"
#include "platform/threads.h"

namespace snarkwobble::platform {
namespace {

// Sleeping what it says reaches the next second of the clock that
// wall_clock_seconds reads (on Linux the kernel's coarse one, a tick
// behind), so the start-up wait is one sleep, not that sleep and another
// whole second.
TEST(clock_test, the_wait_to_the_next_second_ends_in_it) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const auto first = wall_clock_seconds();
        ASSERT_TRUE(first);
        const int wait = ms_to_next_wall_second();
        EXPECT_GE(wait, 1);
        EXPECT_LE(wait, 1100);
        os_host().sleep_ms(wait);
        const auto then = wall_clock_seconds();
        ASSERT_TRUE(then);
        EXPECT_EQ(*then, *first + 1) << "waited " << wait << " ms";
        os_host().sleep_ms(97 * (run + 1));  // another phase of the second
    }
}

TEST(host_test, sleep_lasts_at_least_what_was_asked) {
    for (const int ms : {0, 1, 16, 40}) {
        SCOPED_TRACE(ms);
        const auto start = std::chrono::steady_clock::now();
        os_host().sleep_ms(ms);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
    }
    os_host().yield();
}

std::atomic<int> float_signals{0};
void on_float_signal(int signal_number) {
    if (signal_number == SIGFPE) ++float_signals;
}

TEST(float_test, the_handler_receives_the_floating_point_signal) {
    float_signals = 0;
    install_float_exception_handler(on_float_signal);
    std::raise(SIGFPE);
    EXPECT_EQ(float_signals.load(), 1);
    std::signal(SIGFPE, SIG_DFL);
}

}  // namespace
}  // namespace snarkwobble::platform
