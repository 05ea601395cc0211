// The key buffer between a typing thread and a reading thread, without a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "input/input.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

class key_ring_threaded : public testing::fresh_state_test {
protected:
    void SetUp() override {
        fresh_state_test::SetUp();
        host_.real_time = true;  // a full ring really waits for the reader
    }
};

// The typist never overruns the ring (it waits while 15 wait), so every key
// must arrive once, in order, with its extended form intact.
TEST_F(key_ring_threaded, every_key_arrives_in_order) {
    constexpr int total = 20000;
    std::atomic<bool> typist_done{false};
    std::thread typist([&] {
        for (int k = 0; k < total; ++k) {
            while (keys_waiting() >= 15) std::this_thread::yield();
            if (k % 7 == 0) {
                on_named_key(named_key::f1, true);  // 0, 59
                on_named_key(named_key::f1, false);
            } else {
                const auto key = static_cast<std::uint8_t>('a' + k % 26);
                on_char_key(key, true, 0);
                on_char_key(key, false, 0);
            }
            if (k % 64 == 0) sync_lock_keys();  // the display thread's share of held_keys
        }
        typist_done = true;
    });
    std::thread display([&] {
        while (!typist_done) {
            sync_lock_keys();
            (void)is_key_held(KEY_LEFT_SHIFT);
            std::this_thread::yield();
        }
    });

    int received = 0, out_of_order = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (received < total && std::chrono::steady_clock::now() < deadline) {
        runtime_string* key = read_key();
        if (key->length > 0) {
            const bool extended = received % 7 == 0;
            const bool matches = extended ? key->length == 2 && key->bytes[0] == 0 && key->bytes[1] == 59
                                          : key->length == 1 && key->bytes[0] == 'a' + received % 26;
            if (!matches) ++out_of_order;
            ++received;
        }
        free_string(key);
    }
    typist.join();
    display.join();
    EXPECT_EQ(received, total);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(keys_waiting(), 0);
    EXPECT_TRUE(held_key_codes().empty());
}

// A burst faster than the reader (the window thread hands over everything
// that queued while it drew): a full ring waits for the reader at work, so
// no key is lost; a reader that has stopped costs one wait, then keys drop.
TEST_F(key_ring_threaded, a_burst_waits_for_a_reader_at_work_and_drops_for_a_stopped_one) {
    constexpr int burst = 60;
    std::atomic<bool> stop_reading{false};
    std::vector<std::uint8_t> got;
    std::thread reader([&] {
        while (!stop_reading) {
            runtime_string* key = read_key();
            if (key->length == 1) got.push_back(key->bytes[0]);
            free_string(key);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int k = 0; k < burst; ++k) {
        const auto key = static_cast<std::uint8_t>('a' + k % 26);
        on_char_key(key, true, 0);
        on_char_key(key, false, 0);
    }
    while (keys_waiting() > 0) std::this_thread::yield();
    stop_reading = true;
    reader.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(burst));
    for (int k = 0; k < burst; ++k) EXPECT_EQ(got[static_cast<std::size_t>(k)], 'a' + k % 26) << "key " << k;

    // Nobody reads now: 15 wait, the 16th waits in vain once, the rest drop
    // at once. The bound only catches a wait per key (40 x 50 ms).
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 40; ++k) {
        on_char_key('x', true, 0);
        on_char_key('x', false, 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(keys_waiting(), 15);
}

// A full ring's wait for the reader is made without the held-key lock: the
// display thread (here the main thread) takes that lock on every wake and
// must not be held up by it. The wait is held open until the main thread has
// had its look, so this does not hang on the old behaviour: it fails.
TEST_F(key_ring_threaded, a_full_ring_waits_without_holding_the_held_key_lock) {
    for (int k = 0; k < 15; ++k) {
        on_char_key('f', true, 0);
        on_char_key('f', false, 0);
    }
    ASSERT_EQ(keys_waiting(), 15);
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false, released = false;
    host_.on_wait = [&](int) {
        std::unique_lock hold(lock);
        waiting = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return released; });
    };
    std::thread typist([] {
        on_char_key('g', true, 0);  // the 16th: waits for a slot
        on_char_key('g', false, 0);
    });
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return waiting; }));
    }
    std::atomic<bool> looked{false};
    std::thread display([&] {
        sync_lock_keys();
        (void)is_key_held(KEY_LEFT_SHIFT);
        looked = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!looked && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(looked) << "the held keys were locked through the full ring's wait";
    {
        std::scoped_lock hold(lock);
        released = true;
    }
    changed.notify_all();
    typist.join();
    display.join();
    EXPECT_EQ(keys_waiting(), 15) << "the 16th pair found no room and was dropped";
    EXPECT_FALSE(is_key_held('g'));
}

}  // namespace
}  // namespace snarkwobble
