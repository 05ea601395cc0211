// The renderer in this process, on a real window of a private X server: the
// test thread is the window thread and composes frames itself, so every draw
// and swap is the test's own doing.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "display/display.h"
#include "display/renderer.h"
#include "runtime/console.h"
#include "screen/screen.h"
#include "tests/end_to_end/renderer_window.h"

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;

TEST_F(renderer_on_window, nothing_is_drawn_or_swapped_before_the_first_composition) {
    for (int i = 0; i < 5; ++i) render_window();
    window_reshaped(640, 400);  // not even a reshape makes it draw
    render_window();
    EXPECT_EQ(renderer.draw_count, 0u);
    EXPECT_EQ(renderer.swap_count, 0u);
}

TEST_F(renderer_on_window, draws_each_new_frame_once_and_pixel_exact) {
    write_text("Hello, window");
    compose_frame();
    const std::vector<std::uint32_t> first = newest_frame();
    ASSERT_FALSE(first.empty());

    render_window();
    EXPECT_EQ(renderer.draw_count, 1u);
    EXPECT_EQ(renderer.swap_count, 1u);
    EXPECT_TRUE(window_shows(first)) << last_difference_;

    render_window();  // nothing new: no draw, no swap
    EXPECT_EQ(renderer.draw_count, 1u);
    EXPECT_EQ(renderer.swap_count, 1u);

    compose_frame();  // nothing changed, but latest_serial moved on
    render_window();
    EXPECT_EQ(renderer.draw_count, 2u);
    render_window();
    EXPECT_EQ(renderer.draw_count, 2u);

    write_text(" and more");
    compose_frame();
    const std::vector<std::uint32_t> second = newest_frame();
    ASSERT_NE(second, first);
    render_window();
    EXPECT_EQ(renderer.draw_count, 3u);
    EXPECT_TRUE(window_shows(second)) << last_difference_;
}

TEST_F(renderer_on_window, a_paused_program_keeps_the_last_picture) {
    write_text("before the pause");
    compose_frame();
    const std::vector<std::uint32_t> before = newest_frame();
    render_window();
    ASSERT_TRUE(window_shows(before)) << last_difference_;

    run.pause_state = 1;
    write_text(" during");
    compose_frame();
    render_window();
    EXPECT_EQ(renderer.draw_count, 2u) << "frames are still drawn while paused";
    EXPECT_EQ(renderer.swap_count, 1u) << "but not swapped";
    EXPECT_TRUE(window_shows(before, 300ms)) << last_difference_;

    run.pause_state = 0;
    write_text(" after");
    compose_frame();
    const std::vector<std::uint32_t> after = newest_frame();
    render_window();
    EXPECT_EQ(renderer.swap_count, 2u);
    EXPECT_TRUE(window_shows(after)) << last_difference_;
}

// Both names follow: WM_NAME in the caption's Latin-1 bytes, _NET_WM_NAME in
// UTF-8, which is what taskbars show.
TEST_F(renderer_on_window, a_title_set_after_creation_reaches_the_caption) {
    const std::string latin1 = "a later caf\xE9", utf8 = "a later caf\xC3\xA9";
    runtime_string* title = new_literal(latin1.c_str());
    set_window_title(title);
    free_string(title);
    refresh_timer(0);  // the window thread's tick applies it
    const auto end = clock_type::now() + 5s;
    while (clock_type::now() < end && server_->bytes_property(window_, "WM_NAME") != latin1) {
        glutMainLoopEvent();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server_->bytes_property(window_, "WM_NAME"), latin1);
    EXPECT_EQ(server_->bytes_property(window_, "_NET_WM_NAME"), utf8);
    EXPECT_EQ(server_->caption(window_), utf8);
}

}  // namespace
}  // namespace snarkwobble::testing
