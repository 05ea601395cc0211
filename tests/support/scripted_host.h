// The one stand-in for the operating system in tests and fuzz targets: it
// answers message boxes from a script and records them, records sleeps and
// waits (a hook runs in place of each, or, with real_time, they take their
// time), reports the lock keys it is given, and turns the calls that never
// return into exceptions, so that a test (or a test's thread) unwinds to its
// own frame. Nothing but a box's text allocates, so tests that count or fail
// allocations see only the code under test. No GoogleTest here: the fuzz
// targets use it too.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/host.h"
#include "runtime/wake_signal.h"

namespace snarkwobble::testing {

// exit_process and park_forever unwind with these.
struct process_ended {
    int status;
};
struct thread_parked {};
// A test's chat console unwinds with this when the chat calls end_program.
struct chat_ended {};

struct box_record {
    std::string text;
    std::string caption;
    std::uint32_t flags;
};

class scripted_host : public system_host {
public:
    // Options, set before the code under test runs (hooks are called, not
    // copied, from whichever thread sleeps or waits).
    std::deque<int> answers;  // box answers in order; once they run out, default_answer
    int default_answer = IDYES;
    bool real_time = false;  // without a hook, sleeps, waits and yields take real time
    lock_key_states locks;   // what read_lock_keys reports (set while no other thread reads it)
    // Runs as a box appears, before anything is recorded (a test that has
    // memory run out gives it back here).
    std::function<void()> before_box;
    std::function<void(const box_record&)> on_box;  // after a box is recorded, before it is answered
    // Runs in place of every sleep, and of every wait on a signal while
    // on_wait is unset (such a wait is then recorded as a sleep of its bound).
    std::function<void(int)> on_sleep;
    std::function<void(int)> on_wait;  // in place of every wait on a signal
    std::function<void()> on_yield;

    // Back to a fresh host: default options, an empty record.
    void reset() {
        std::scoped_lock hold(lock_);
        answers.clear();
        default_answer = IDYES;
        real_time = false;
        locks = {};
        before_box = nullptr;
        on_box = nullptr;
        on_sleep = nullptr;
        on_wait = nullptr;
        on_yield = nullptr;
        boxes_.clear();
        sleeps_.clear();
        waits_.clear();
        parked_ = false;
        last_wait_woken_ = false;
    }

    std::vector<box_record> boxes() const {
        std::scoped_lock hold(lock_);
        return boxes_;
    }
    // Bounds of the first sleeps and waits, in order (up to `kept` of each).
    std::vector<int> sleeps() const { return sleeps_.list(); }
    std::vector<int> waits() const { return waits_.list(); }
    int sleep_count() const { return sleeps_.count.load(); }
    int wait_count() const { return waits_.count.load(); }
    int last_sleep_ms() const { return sleeps_.last.load(); }  // -1 before the first sleep
    // Whether the signal had moved past what the latest wait was given: a
    // real wait would have returned at once (a wake it was not too late for).
    bool last_wait_woken() const { return last_wait_woken_.load(); }
    bool parked() const { return parked_.load(); }
    void forget_sleeps() { sleeps_.clear(); }  // while nothing sleeps

    int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) override {
        if (before_box) before_box();
        box_record record{std::string(text), std::string(caption), flags};
        int answer = default_answer;
        {
            std::scoped_lock hold(lock_);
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
        sleeps_.add(milliseconds);
        if (on_sleep)
            on_sleep(milliseconds);
        else if (real_time)
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    std::uint64_t wait_for(const wake_signal& signal, std::uint64_t seen, int timeout_ms) override {
        last_wait_woken_ = signal.value() != seen;
        if (on_wait) {
            waits_.add(timeout_ms);
            on_wait(timeout_ms);
        } else if (on_sleep) {
            sleeps_.add(timeout_ms);
            on_sleep(timeout_ms);
        } else {
            waits_.add(timeout_ms);
            if (real_time) return system_host::wait_for(signal, seen, timeout_ms);
        }
        return signal.value();  // as if the bound had passed
    }
    void yield() override {
        if (on_yield)
            on_yield();
        else if (real_time)
            std::this_thread::yield();
    }
    [[noreturn]] void exit_process(int status) override { throw process_ended{status}; }
    [[noreturn]] void park_forever() override {
        parked_ = true;
        throw thread_parked{};
    }
    lock_key_states read_lock_keys() override {
        std::scoped_lock hold(lock_);
        return locks;
    }

    static constexpr int kept = 256;

private:
    // The first `kept` bounds in place, so that recording never allocates
    // and takes no lock: any thread may sleep or wait.
    struct bounds {
        std::array<std::atomic<int>, kept> first{};
        std::atomic<int> count{0};
        std::atomic<int> last{-1};
        void add(int milliseconds) {
            const int at = count.fetch_add(1);
            if (at < kept) first[static_cast<std::size_t>(at)] = milliseconds;
            last = milliseconds;
        }
        std::vector<int> list() const {
            std::vector<int> out;
            for (int i = 0; i < std::min(count.load(), kept); ++i) out.push_back(first[static_cast<std::size_t>(i)]);
            return out;
        }
        void clear() {
            count = 0;
            last = -1;
        }
    };

    mutable std::mutex lock_;  // the boxes and the answers
    std::vector<box_record> boxes_;
    bounds sleeps_, waits_;
    std::atomic<bool> parked_{false};
    std::atomic<bool> last_wait_woken_{false};
};

}  // namespace snarkwobble::testing
