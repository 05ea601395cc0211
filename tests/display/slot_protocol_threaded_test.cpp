// The frame pool under three threads: a program thread printing into the
// display page, the display thread composing, and a renderer thread that
// takes frames through the window's own choose_frame (the newest READY slot
// marked SHOWN, the older ones freed), reading every shown pixel while the
// next frame is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "display/display.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "tests/display/frame_reference.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::frame_matches;
using testing::reference_render;

using slot_protocol_test = testing::fresh_state_test;

TEST_F(slot_protocol_test, renderer_and_composer_share_the_pool) {
    std::atomic<bool> done{false};
    std::atomic<int> frames_shown{0};

    std::thread renderer([&] {
        while (!done.load()) {
            const frame_choice choice = choose_frame(frames, false, false);
            if (choice.chosen >= 0 && choice.draw) {
                // Read the whole frame, as an upload would: every pixel opaque.
                const std::uint32_t* const end =
                    choice.pixels + static_cast<std::size_t>(choice.width) * static_cast<std::size_t>(choice.height);
                const std::uint32_t* translucent =
                    std::find_if(choice.pixels, end, [](std::uint32_t pixel) { return pixel >> 24 != 0xFFu; });
                EXPECT_EQ(translucent, end) << "pixel " << (translucent - choice.pixels) << " of frame "
                                            << frames_shown.load() << " is 0x" << std::hex << *translucent;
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
    for (const auto& box : host_.boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
}

}  // namespace
}  // namespace snarkwobble
