// The run state at the process's end, on a POSIX system: exit() on one thread
// while another sleeps on one of its wake signals.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/run_state.h"

namespace snarkwobble {
namespace {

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

}  // namespace
}  // namespace snarkwobble
