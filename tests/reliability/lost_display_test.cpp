// The X server killed under the running program, as at a logout or an X
// restart: while a line is typed, at the closing prompt, with an error box up
// and in full screen, each at a random moment. Every run must end with status
// 1 and one line that names the lost display, within a second of the loss (a
// hang bound, not a speed target), not by a signal, and leave no process
// behind. Each run needs a server of its own; the runs are split into shards
// that run side by side. The seed is printed; SNARKWOBBLE_SEED=<seed> repeats.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat.h"
#include "tests/support/program_driver.h"

namespace snarkwobble::testing {
namespace {

constexpr int shard_count = 5;
constexpr int runs_per_shard = 10;
const auto exit_bound = std::chrono::milliseconds(1000 * sanitizer_slowdown);
const std::string lost_line = "snarkwobble simulator: lost the X display";

void pause_for_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

enum class moment { typing, closing_prompt, error_box, full_screen };
const char* const moment_names[] = {"typing", "closing prompt", "error box up", "full screen"};

// The output's lines that speak of the loss.
std::vector<std::string> loss_lines(const std::string& output) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("lost the X display") != std::string::npos) found.push_back(line);
    return found;
}

// Whether `pid` ignores SIGPIPE, from its status in /proc; nullopt when it
// cannot be read (the process has gone).
std::optional<bool> ignores_sigpipe(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGPIPE - 1)) & 1) != 0;
    return std::nullopt;
}

class lost_display : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        seed_ = shard_seed(GetParam());
        random_.seed(seed_);
    }

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    void pause_for(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

    // The program started in a directory that no longer exists, so that its
    // first checkpoint shows the "Unhandled Error #51" box.
    child_process launch_in_deleted_directory(const x_server& server) {
        skip_sanitizer_exit_pause();
        char pattern[] = "/tmp/snarkwobble-gone-XXXXXX";
        const char* folder = mkdtemp(pattern);
        if (folder == nullptr) return {};
        const std::string script = "cd \"$1\" && rmdir \"$1\" && exec \"$0\" -geometry 640x400+0+0";
        return server.launch("/bin/sh", {"-c", script, SNARKWOBBLE_PROGRAM, folder});
    }

    // Brings the program to the moment and waits a random while into it;
    // returns what was done, for messages.
    std::string reach(moment when, x_server& server, child_process& process) {
        switch (when) {
            case moment::typing: {
                started_program p = start_program(server, SNARKWOBBLE_PROGRAM);
                process = std::move(p.process);
                if (!p.failure.empty()) return "failed: " + p.failure;
                const int typed = uniform(1, 12);
                for (int k = 0; k < typed; ++k)
                    server.type_text(std::string(1, static_cast<char>('a' + uniform(0, 25))));
                const int delay = uniform(0, 20);
                pause_for(delay);
                return std::to_string(typed) + " keys, then " + std::to_string(delay) + " ms";
            }
            case moment::closing_prompt: {
                started_program p = start_program(server, SNARKWOBBLE_PROGRAM);
                process = std::move(p.process);
                if (!p.failure.empty()) return "failed: " + p.failure;
                server.type_text("ragequit\n");
                chat_screen screen;
                screen.closing_prompt = true;
                std::string detail;
                if (!wait_for_screen(server, p.window, screen, 15s, &detail))
                    return "failed: the closing prompt never showed: " + detail;
                const int delay = uniform(0, 200);
                pause_for(delay);
                return "prompt shown, then " + std::to_string(delay) + " ms";
            }
            case moment::error_box: {
                process = launch_in_deleted_directory(server);
                if (!process.started()) return "failed: cannot start the program";
                if (server.find_window("Unhandled Error #51", 30s) == 0)
                    return "failed: the box never showed; output: " + process.output();
                const int delay = uniform(0, 200);
                pause_for(delay);
                return "box up, then " + std::to_string(delay) + " ms";
            }
            case moment::full_screen: {
                started_program p = start_program(server, SNARKWOBBLE_PROGRAM);
                process = std::move(p.process);
                if (!p.failure.empty()) return "failed: " + p.failure;
                // Into full screen and on along the cycle, ending anywhere in
                // it, possibly while the window manager is still resizing.
                server.press_key(XK_Return, ALT);
                if (!server.wait_window_size(p.window, 1280, 1024, 15s)) return "failed: never went full screen";
                const int steps = uniform(0, 4);
                for (int k = 0; k < steps; ++k) {
                    server.press_key(XK_Return, ALT);
                    pause_for(uniform(0, 60));
                }
                const int delay = uniform(0, 100);
                pause_for(delay);
                return std::to_string(steps) + " more Alt+Enter, then " + std::to_string(delay) + " ms";
            }
        }
        return {};
    }

    std::uint64_t seed_ = 0;
    std::mt19937_64 random_;
};

TEST_P(lost_display, every_run_ends_with_status_1_and_one_line_soon_after_the_loss) {
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < runs_per_shard; ++i) {
        const int run_number = GetParam() * runs_per_shard + i;
        const auto when = static_cast<moment>(run_number % 4);
        SCOPED_TRACE(::testing::Message()
                     << "run " << run_number << " (" << moment_names[run_number % 4] << "), seed " << run_seed());
        x_server server(when == moment::full_screen);
        ASSERT_TRUE(server.ok()) << server.error();
        const std::string display = server.display_name();
        child_process process;
        const std::string how = reach(when, server, process);
        ASSERT_EQ(how.rfind("failed", 0), std::string::npos) << how;
        ASSERT_TRUE(process.running()) << "ended before the loss (" << how << "): " << process.output();
        // Whichever comes first after the loss, a read or a write to the
        // server, must end in the handler: a write raises SIGPIPE, which
        // would otherwise end the program by the signal.
        EXPECT_EQ(ignores_sigpipe(process.pid()), std::optional<bool>(true)) << how;
        for (const pid_t other : others_in_group(process.pid()))
            EXPECT_NE(ignores_sigpipe(other), std::optional<bool>(false)) << "process " << other << " (" << how << ")";

        server.kill_server();
        const auto killed = driver_clock::now();
        const auto seen = wait_exit_unreaped(process.pid(), 20s);
        ASSERT_TRUE(seen.has_value()) << "still running 20 s after the loss (" << how << "): " << process.output();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*seen - killed);
        EXPECT_LE(took, exit_bound) << how;
        slowest = std::max(slowest, took);

        // A dialog's own process meets the loss too; give it the same bound.
        std::vector<pid_t> left = others_in_group(process.pid());
        for (auto end = driver_clock::now() + exit_bound; !left.empty() && driver_clock::now() < end;
             left = others_in_group(process.pid()))
            pause_for(5);
        EXPECT_EQ(left, std::vector<pid_t>{}) << "processes left behind (" << how << ")";
        // 1, not -11 or -6: no crash, no abort, no core.
        EXPECT_EQ(process.wait_exit(5s), std::optional<int>(1)) << how << "; " << process.output();
        const std::string output = process.output();
        const std::vector<std::string> lines = loss_lines(output);
        // One line: the program's; a dialog's process ends without a word.
        EXPECT_EQ(lines.size(), 1u) << how << "; " << output;
        for (const std::string& line : lines)
            EXPECT_EQ(line.rfind(lost_line + " \"" + display + "\"", 0), 0u) << "a line of its own: " << output;
        // Xlib's own report means its handler ran, and exit() with it.
        EXPECT_EQ(output.find("X connection to"), std::string::npos) << how << "; " << output;
        EXPECT_EQ(output.find("XIO:"), std::string::npos) << how << "; " << output;
    }
    std::printf("  slowest exit after the loss %lld ms (bound %lld ms)\n", static_cast<long long>(slowest.count()),
                static_cast<long long>(exit_bound.count()));
}

INSTANTIATE_TEST_SUITE_P(shards, lost_display, ::testing::Range(0, shard_count));

// Asked for, the debug channel adds the error the connection broke with,
// after the program's own line.
TEST(lost_display_told, the_debug_channel_names_the_error_the_connection_broke_with) {
    x_server server(false);
    ASSERT_TRUE(server.ok()) << server.error();
    setenv("SNARKWOBBLE_DEBUG", "x11", 1);  // the program's environment is this one's
    started_program p = start_program(server, SNARKWOBBLE_PROGRAM);
    unsetenv("SNARKWOBBLE_DEBUG");
    ASSERT_EQ(p.failure, "");
    server.kill_server();
    EXPECT_EQ(p.process.wait_exit(std::chrono::milliseconds(5000 * sanitizer_slowdown)), std::optional<int>(1))
        << p.process.output();
    const std::string output = p.process.output();
    const std::size_t lost = output.find(lost_line);
    ASSERT_NE(lost, std::string::npos) << output;
    EXPECT_NE(output.find("\nsnarkwobble: x11: the connection broke: ", lost), std::string::npos) << output;
}

// Another client destroys the chat window (xdotool windowclose): the next
// request on it fails, and the program ends as for a lost display, with a
// line that says what happened, rather than in Xlib's exit() under its
// running threads.
class window_destroyed : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(window_manager, window_destroyed, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

TEST_P(window_destroyed, by_another_client_ends_the_program_with_status_1_and_one_line) {
    x_server server(GetParam());
    ASSERT_TRUE(server.ok()) << server.error();
    started_program p = start_program(server, SNARKWOBBLE_PROGRAM);
    ASSERT_EQ(p.failure, "");
    server.destroy_window(p.window);
    const auto seen = wait_exit_unreaped(p.process.pid(), std::chrono::milliseconds(5000 * sanitizer_slowdown));
    ASSERT_TRUE(seen.has_value()) << "still running after its window was destroyed: " << p.process.output();
    std::vector<pid_t> left = others_in_group(p.process.pid());
    for (auto end = driver_clock::now() + exit_bound; !left.empty() && driver_clock::now() < end;
         left = others_in_group(p.process.pid()))
        pause_for_ms(5);
    EXPECT_EQ(left, std::vector<pid_t>{}) << "processes left behind";
    EXPECT_EQ(p.process.wait_exit(5s), std::optional<int>(1)) << p.process.output();
    const std::string output = p.process.output();
    std::vector<std::string> ours;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("snarkwobble simulator:", 0) == 0) ours.push_back(line);
    EXPECT_EQ(ours, std::vector<std::string>{"snarkwobble simulator: the window on the X display \"" +
                                             server.display_name() + "\" was destroyed by another client"})
        << output;
    EXPECT_EQ(output.find("X Error of failed request"), std::string::npos) << output;
}

}  // namespace
}  // namespace snarkwobble::testing
