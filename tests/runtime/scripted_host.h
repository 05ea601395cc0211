// A stand-in for the operating system: records every message box and answers
// from a script, and turns the calls that never return into exceptions so a
// test (or a test's thread) unwinds to its own frame.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/random.h"
#include "runtime/strings.h"
#include "runtime/run_state.h"
#include "runtime/wake_signal.h"

namespace snarkwobble::testing {

struct process_exited {
    int status;
};
struct thread_parked {};

struct box_record {
    std::string text;
    std::string caption;
    std::uint32_t flags;
};

class scripted_host : public system_host {
public:
    // Answers in order; once they run out, default_answer.
    std::deque<int> answers;
    int default_answer = IDYES;
    // Runs after a box is recorded, before it is answered.
    std::function<void(const box_record&)> on_box;
    // Runs in place of every sleep; without it a sleep really sleeps.
    std::function<void(int)> on_sleep;

    std::atomic<int> sleep_count{0};
    std::atomic<int> last_sleep_ms{-1};
    std::atomic<bool> parked{false};

    // Back to a fresh host with an empty record.
    void reset() {
        std::scoped_lock lock(mutex_);
        answers.clear();
        default_answer = IDYES;
        on_box = nullptr;
        on_sleep = nullptr;
        sleep_count = 0;
        last_sleep_ms = -1;
        parked = false;
        boxes_.clear();
    }

    std::vector<box_record> boxes() const {
        std::scoped_lock lock(mutex_);
        return boxes_;
    }

    int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) override {
        box_record record{std::string(text), std::string(caption), flags};
        int answer = default_answer;
        {
            std::scoped_lock lock(mutex_);
            boxes_.push_back(record);
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
        }
        if (on_box) on_box(record);
        return answer;
    }
    void sleep_ms(int milliseconds) override {
        ++sleep_count;
        last_sleep_ms = milliseconds;
        if (on_sleep)
            on_sleep(milliseconds);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // A wait on a signal counts as a sleep of its bound: on_sleep scripts it.
    std::uint64_t wait_for(const wake_signal& signal, std::uint64_t seen, int timeout_ms) override {
        if (!on_sleep) return system_host::wait_for(signal, seen, timeout_ms);
        ++sleep_count;
        last_sleep_ms = timeout_ms;
        on_sleep(timeout_ms);
        return signal.value();
    }
    void yield() override {}
    [[noreturn]] void exit_process(int status) override { throw process_exited{status}; }
    [[noreturn]] void park_forever() override {
        parked = true;
        throw thread_parked{};
    }

private:
    mutable std::mutex mutex_;
    std::vector<box_record> boxes_;
};

// A fresh run state, generator and string store for every test, with the
// scripted host installed.
class runtime_fixture : public ::testing::Test {
protected:
    scripted_host host_;

    void SetUp() override {
        host_.reset();
        shared_run_state.reset();
        random_numbers = random_generator{};
        set_seed_prompt(nullptr);
        release_temporaries();
        install_host(host_);
    }
    void TearDown() override {
        restore_default_host();
        release_temporaries();
        shared_run_state.reset();
    }
};

}  // namespace snarkwobble::testing
