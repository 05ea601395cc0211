// The real program ended fifty times at random moments with real X events:
// while a line is being typed, while the history is redrawn, during a pause,
// at the closing prompt; by the close box's message, by Break (Ctrl+Pause),
// or by "ragequit" and a key. Every run must exit with status 0 soon after
// the request (a hang bound, not a speed target) and leave no process behind.
//
// The runs are split into shards, each on its own X server, so they run side
// by side. The seed is printed; SNARKWOBBLE_SEED=<seed> repeats a run.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "chat/chat.h"
#include "tests/support/program_driver.h"

namespace snarkwobble::testing {
namespace {

constexpr int shard_count = 5;
constexpr int runs_per_shard = 10;
// From the request to the reaped exit. The user's 250 ms is read off the
// slowest exits the test prints; the bound only catches a hang, so a shared
// machine under load never fails it by being slow.
const auto exit_bound = std::chrono::milliseconds(2000 * sanitizer_slowdown);

enum class moment { typing, history_redraw, paused, closing_prompt };
enum class ending { close_request, break_key, quit_word_and_key };

struct scenario {
    moment when;
    ending how;
    const char* name;
};

// Every moment with both requests, and the quit word, in turn.
const scenario scenarios[] = {
    {moment::typing, ending::close_request, "close while typing"},
    {moment::typing, ending::break_key, "Break while typing"},
    {moment::history_redraw, ending::close_request, "close during the redraw"},
    {moment::history_redraw, ending::break_key, "Break during the redraw"},
    {moment::paused, ending::close_request, "close while paused"},
    {moment::paused, ending::break_key, "Break while paused"},
    {moment::closing_prompt, ending::close_request, "close at the closing prompt"},
    {moment::closing_prompt, ending::break_key, "Break at the closing prompt"},
    {moment::closing_prompt, ending::quit_word_and_key, "ragequit and a key"},
};

class shutdown_under_fire : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        seed_ = shard_seed(GetParam());
        RecordProperty("seed", std::to_string(run_seed()));
        random_.seed(seed_);
        server_ = std::make_unique<x_server>();
        ASSERT_TRUE(server_->ok()) << server_->error();
    }

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    void pause_for(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

    std::string random_line(int shortest, int longest) {
        std::string line(static_cast<std::size_t>(uniform(shortest, longest)), 'a');
        for (char& c : line) c = static_cast<char>('a' + uniform(0, 25));
        return line;
    }

    // Types a whole line and waits until the window shows the turn it makes.
    void enter_line(x_window window, chat_screen& screen, const std::string& line) {
        server_->type_text(line + "\n");
        screen.entered.push_back(line);
        std::string detail;
        ASSERT_TRUE(wait_for_screen(*server_, window, screen, 15s, &detail)) << "after \"" << line << "\": " << detail;
    }

    // Brings the program to the moment; returns what happened, for messages.
    std::string reach(const scenario& s, x_window window) {
        chat_screen screen;
        switch (s.when) {
            case moment::typing: {
                const std::string line = random_line(2, 14);
                const auto typed = static_cast<std::size_t>(uniform(1, static_cast<int>(line.size())));
                server_->type_text(line.substr(0, typed));
                pause_for(uniform(0, 20));
                return "typed \"" + line.substr(0, typed) + "\"";
            }
            case moment::history_redraw: {
                const int earlier = uniform(0, 2);
                for (int k = 0; k < earlier && !HasFatalFailure(); ++k) enter_line(window, screen, random_line(1, 10));
                server_->type_text(random_line(1, 10) + "\n");
                const int delay = uniform(0, 40);
                pause_for(delay);
                return std::to_string(earlier + 1) + " lines, " + std::to_string(delay) + " ms after the last Enter";
            }
            case moment::paused: {
                if (uniform(0, 1) == 1) server_->type_text(random_line(1, 6));
                server_->press_key(XK_Pause);
                const int delay = uniform(0, 150);
                pause_for(delay);
                return std::to_string(delay) + " ms into the pause";
            }
            case moment::closing_prompt: {
                server_->type_text("ragequit\n");
                screen.closing_prompt = true;
                if (s.how == ending::quit_word_and_key || uniform(0, 1) == 1) {
                    std::string detail;
                    if (!wait_for_screen(*server_, window, screen, 15s, &detail))
                        ADD_FAILURE() << "the closing prompt never showed: " << detail;
                    return "prompt shown";
                }
                const int delay = uniform(0, 100);
                pause_for(delay);
                return std::to_string(delay) + " ms after the quit word";
            }
        }
        return {};
    }

    // Sends the request; returns the moment it left.
    driver_clock::time_point request(const scenario& s, x_window window) {
        driver_clock::time_point sent;
        switch (s.how) {
            case ending::close_request:
                server_->send_delete_window(window);
                sent = driver_clock::now();
                break;
            case ending::break_key:
                server_->key_event(XK_Control_L, true);
                server_->key_event(XK_Pause, true);
                sent = driver_clock::now();
                server_->key_event(XK_Pause, false);
                server_->key_event(XK_Control_L, false);
                break;
            case ending::quit_word_and_key: {
                const auto key = static_cast<x_keysym>(XK_a + uniform(0, 25));
                server_->key_event(key, true);
                sent = driver_clock::now();
                server_->key_event(key, false);
                break;
            }
        }
        return sent;
    }

    std::uint64_t seed_ = 0;
    std::mt19937_64 random_;
    std::unique_ptr<x_server> server_;
};

TEST_P(shutdown_under_fire, every_run_exits_with_status_0_soon_after_the_request) {
    std::map<std::string, std::chrono::milliseconds> slowest;
    for (int i = 0; i < runs_per_shard; ++i) {
        const int run_number = GetParam() * runs_per_shard + i;
        const scenario& s = scenarios[static_cast<std::size_t>(run_number) % std::size(scenarios)];
        SCOPED_TRACE(::testing::Message() << "run " << run_number << " (" << s.name << "), seed " << run_seed());

        started_program program = start_program(*server_, SNARKWOBBLE_PROGRAM);
        ASSERT_TRUE(program.failure.empty()) << program.failure;
        const std::string how = reach(s, program.window);
        ASSERT_TRUE(program.process.running())
            << "ended before the request (" << how << "): " << program.process.output();
        const auto sent = request(s, program.window);

        const auto seen = wait_exit_unreaped(program.process.pid(), 20s);
        ASSERT_TRUE(seen.has_value()) << "still running 20 s after the request (" << how << ")";
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*seen - sent);
        EXPECT_LE(took, exit_bound) << how;
        slowest[s.name] = std::max(slowest[s.name], took);
        EXPECT_EQ(others_in_group(program.process.pid()), std::vector<pid_t>{}) << "processes left behind";
        EXPECT_EQ(program.process.wait_exit(5s), std::optional<int>(0)) << how << "; " << program.process.output();
        EXPECT_TRUE(server_->wait_window_gone(window_caption, 10s));
    }
    for (const auto& [name, took] : slowest)
        std::printf("  %-30s slowest exit %4lld ms (bound %lld ms)\n", name.c_str(),
                    static_cast<long long>(took.count()), static_cast<long long>(exit_bound.count()));
}

INSTANTIATE_TEST_SUITE_P(shards, shutdown_under_fire, ::testing::Range(0, shard_count));

}  // namespace
}  // namespace snarkwobble::testing
