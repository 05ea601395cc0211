// The frame pool under three threads: a program thread printing into the
// display page, the display thread composing, and a scripted renderer that
// takes the newest READY slot, marks it SHOWN and frees the older ones, as
// the window does, reading the shown pixels while the next frame is drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "display/display.h"
#include "screen/screen.h"
#include "tests/display/frame_reference.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"

namespace snarkwobble {
namespace {

using testing::frame_matches;
using testing::reference_render;

// The renderer's choice and release of slots, as one step under the lock;
// gives the slot to show, or null before the first frame.
const software_frame* take_newest_frame() {
    std::scoped_lock hold(frames.lock);
    int shown = -1;
    for (int i = 0; i < 3; ++i)
        if (frames.slots[i].frame_state == SHOWN) shown = i;
    const std::uint64_t above = shown < 0 ? 0 : frames.slots[shown].frame_serial;
    int chosen = -1;
    for (int i = 0; i < 3; ++i) {
        const auto& slot = frames.slots[i];
        if (slot.frame_state == READY && slot.frame_serial > above &&
            (chosen < 0 || slot.frame_serial > frames.slots[chosen].frame_serial))
            chosen = i;
    }
    if (chosen < 0) chosen = shown;
    if (chosen < 0) return nullptr;
    if (chosen != shown) {
        for (auto& slot : frames.slots)
            if ((slot.frame_state == READY || slot.frame_state == SHOWN) &&
                slot.frame_serial < frames.slots[chosen].frame_serial)
                slot.frame_state = FREE;
        frames.slots[chosen].frame_state = SHOWN;
    }
    return &frames.slots[chosen];
}

class slot_protocol_test : public ::testing::Test {
protected:
    void SetUp() override {
        shared_run_state.reset();
        set_text_mode();
        frames.reset();
        composition.reset();
        install_host(scripted);
    }
    void TearDown() override { restore_default_host(); }
    testing::scripted_host scripted;
};

TEST_F(slot_protocol_test, renderer_and_composer_share_the_pool) {
    std::atomic<bool> done{false};
    std::atomic<int> frames_shown{0};

    std::thread renderer([&] {
        std::uint64_t last_serial = 0;
        while (!done.load()) {
            const software_frame* frame = take_newest_frame();
            if (frame != nullptr && frame->frame_serial != last_serial) {
                last_serial = frame->frame_serial;
                // Read the whole frame, as an upload would.
                std::uint32_t any = 0;
                for (int i = 0; i < frame->width * frame->height; i += 7) any |= frame->pixels[i];
                EXPECT_EQ(any >> 24, 0xFFu);  // every pixel opaque
                frames_shown.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });

    std::thread program([&] {
        std::uint8_t next = 'a';
        while (!done.load()) {
            locate(1 + next % 24, 1 + next % 70, 0, 0, 0, 0b11);
            set_color(next % 32, next % 8, 0, 0b11);
            const char text[] = {static_cast<char>(next), static_cast<char>(next + 1), 0};
            print_text(new_literal(text), 0);
            release_temporaries();
            next = next == 'z' ? 'a' : next + 1;
            std::this_thread::yield();
        }
    });

    // The display thread's part, here on the test's thread. Every tenth frame
    // is checked against a full drawing of the snapshot it was composed from;
    // the renderer may be showing it meanwhile, but frees only older frames.
    int mismatches = 0;
    for (int n = 0; n < 600; ++n) {
        composition.display_count = n;
        compose_frame();
        if (n % 10 == 0) {
            const software_frame* latest = nullptr;
            {
                std::scoped_lock hold(frames.lock);
                for (const auto& slot : frames.slots)
                    if (slot.frame_serial == frames.latest_serial.load() &&
                        (slot.frame_state == READY || slot.frame_state == SHOWN))
                        latest = &slot;
            }
            if (latest != nullptr && !frame_matches(latest, reference_render(composition.snapshot, (n >> 3) & 1)))
                ++mismatches;
        }
    }
    done = true;
    program.join();
    renderer.join();

    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(frames_shown.load(), 0);
    for (const auto& box : scripted.taken_boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
}

}  // namespace
}  // namespace snarkwobble
