// The long run: ten thousand turns of the real chat session on the real
// screen and line editor, keys fed through the key path from the host's
// sleep. After the first hundred turns the heap must not grow, the number of
// live strings must stay put and no temporary may outlive its step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "app/console.h"
#include "chat/chat.h"
#include "input/input.h"
#include "runtime/host.h"
#include "runtime/random.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "tests/support/fresh_state_test.h"

// Every allocation of this test binary is counted, so the heap's live bytes
// and its high-water mark are known at any moment.
namespace {
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};
constexpr std::size_t header = alignof(std::max_align_t);

void* counted_allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::int64_t now = live_bytes += static_cast<std::int64_t>(size);
    std::int64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return block + header;
}
void counted_free(void* p) {
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - header;
    live_bytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace snarkwobble::testing {
namespace {

constexpr int turns = 10000;
constexpr int settled_after = 100;

// The line of turn n: lengths cycle through 0..60, so every length has been
// typed within the first hundred turns.
std::string line_of_turn(int n) {
    std::string line(static_cast<std::size_t>((n * 37) % 61), 'a');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + (n + i) % 26);
    return line;
}

struct turn_sample {
    std::int64_t peak_bytes = 0;
    std::uint32_t live_strings = 0;
    std::uint32_t temporaries = 0;
};

using soak = fresh_state_test;

TEST_F(soak, ten_thousand_turns_keep_memory_flat) {
    int turn = 0;  // lines entered so far
    std::string pending = line_of_turn(0);
    std::size_t next_key = 0;
    bool quitting = false, pressed_final_key = false;
    turn_sample settled, worst;
    std::uint32_t max_temporaries_at_prompt = 0;

    host_.on_sleep = [&](int) {
        if (shared_run_state.shutdown_requested.load() != 0) {  // the display thread's part of the stop
            shared_run_state.stop_requested = 1;
            return;
        }
        if (quitting && next_key > pending.size()) {  // at "Press any key to continue"
            if (!pressed_final_key) key_down('x');
            pressed_final_key = true;
            return;
        }
        if (next_key < pending.size()) {
            key_down(static_cast<std::uint8_t>(pending[next_key++]));
            return;
        }
        if (next_key == pending.size()) {  // the line is typed: sample, then Enter
            if (!quitting) {
                if (turn == settled_after) {
                    settled.peak_bytes = peak_bytes.load();
                    settled.live_strings = live_string_count();
                }
                if (turn > settled_after) {
                    worst.peak_bytes = std::max(worst.peak_bytes, peak_bytes.load());
                    worst.live_strings = std::max(worst.live_strings, live_string_count());
                }
            }
            max_temporaries_at_prompt = std::max(max_temporaries_at_prompt, temporary_count());
            key_down(13);
            ++next_key;
            return;
        }
        // Enter has been taken: the next turn's line.
        ++turn;
        quitting = turn == turns;
        pending = quitting ? "ragequit" : line_of_turn(turn);
        next_key = 0;
    };

    console_chat_operations console;
    EXPECT_THROW(run_chat_session(console), thread_parked);

    EXPECT_EQ(turn, turns);
    EXPECT_TRUE(pressed_final_key);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load() & EXIT_PROGRAM_PARKED, EXIT_PROGRAM_PARKED);
    EXPECT_EQ(worst.live_strings, settled.live_strings);
    // The heap's high-water mark after the settling turns never passes the
    // mark those turns reached.
    EXPECT_LE(worst.peak_bytes, settled.peak_bytes)
        << "heap high-water grew by " << worst.peak_bytes - settled.peak_bytes << " bytes";
    // At the prompt only the line editor's own poll results can be live.
    EXPECT_LE(max_temporaries_at_prompt, 1u);
}

}  // namespace
}  // namespace snarkwobble::testing
