// The renderer in this process, on a real window of a private X server: the
// test thread is the window thread and composes frames itself, so every draw
// and swap is the test's own doing.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "display/display.h"
#include "display/renderer.h"
#include "runtime/console.h"
#include "screen/screen.h"
#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;

void no_display() {}  // render_window is called by the tests, not by FreeGLUT

// One server and one window per process: glutInit may run only once.
struct shared_window {
    std::unique_ptr<x_server> server;
    x_window window = 0;
};
shared_window* shared_instance = nullptr;  // made by the first test that needs it
shared_window& window_once() {
    static shared_window shared = [] {
        shared_window s;
        s.server = std::make_unique<x_server>();
        if (!s.server->ok()) return s;
        setenv("DISPLAY", s.server->display_name().c_str(), 1);
        // At 0, 0 so that the whole window is on the screen to be read back.
        static char name[] = "renderer_test", option[] = "-geometry", geometry[] = "640x400+0+0";
        static char* argv[] = {name, option, geometry, nullptr};
        int argc = 3;
        if (!open_window(argc, argv)) return s;
        glutDisplayFunc(no_display);
        glutReshapeFunc(window_reshaped);
        s.window = s.server->find_window("Untitled", 20s);
        // Let the window's first reshape arrive before any test draws.
        const auto end = clock_type::now() + 10s;
        while (renderer.geometry.size_request_pending != 0 && clock_type::now() < end) {
            glutMainLoopEvent();
            std::this_thread::sleep_for(5ms);
        }
        return s;
    }();
    shared_instance = &shared;
    return shared;
}

// At the very end, FreeGLUT lets go of its connection before the server goes
// away (or Xlib would end the process over the broken connection), and the
// process ends without the leak check: the GL driver keeps allocations of its
// own and is unloaded by then, so nothing there could be named or fixed.
class close_window_last : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (shared_instance != nullptr) {
            if (shared_instance->window != 0) glutExit();
            shared_instance->server.reset();
        }
        std::fflush(nullptr);
        std::_Exit(unit.Passed() ? 0 : 1);
    }
};
const bool listener_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new close_window_last);
    return true;
}();

class renderer_on_window : public ::testing::Test {
protected:
    void SetUp() override {
        shared_window& shared = window_once();
        ASSERT_TRUE(shared.server && shared.server->ok());
        ASSERT_NE(shared.window, 0u) << "the window was not created with the caption \"Untitled\"";
        server_ = shared.server.get();
        window_ = shared.window;
        run.reset();
        run.window_exists = 1;  // the shared window was created once, before this test
        frames.reset();
        composition.reset();
        renderer.reset();
        set_text_mode();
        int width = 0, height = 0;
        ASSERT_TRUE(server_->window_size(window_, width, height));
        ASSERT_EQ(width, 640);
        ASSERT_EQ(height, 400);
        renderer.geometry.size_request_pending = 0;  // the window already has its size
    }

    static void write_text(const std::string& text) {
        runtime_string* s = new_literal(text);
        print_text(s, 0);
        free_string(s);
    }

    // The READY frame that compose_frame just published, copied.
    static std::vector<std::uint32_t> newest_frame() {
        std::uint64_t best = 0;
        const software_frame* newest = nullptr;
        for (const auto& slot : frames.slots)
            if (slot.frame_state == READY && slot.frame_serial > best) best = slot.frame_serial, newest = &slot;
        if (newest == nullptr) return {};
        return {newest->pixels.get(), newest->pixels.get() + 640 * 400};
    }

    // Polls the window's pixels until they equal `frame`.
    bool window_shows(const std::vector<std::uint32_t>& frame, std::chrono::milliseconds bound = 5s) {
        const auto end = clock_type::now() + bound;
        while (clock_type::now() < end) {
            glutMainLoopEvent();
            const window_image image = server_->read_pixels(window_);
            if (image.width == 640 && image.height == 400 && image.pixels == frame) return true;
            last_difference_ = describe(image, frame);
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static std::string describe(const window_image& image, const std::vector<std::uint32_t>& frame) {
        if (image.width != 640 || image.height != 400)
            return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
        std::size_t differing = 0, first = 0;
        for (std::size_t i = 0; i < frame.size(); ++i)
            if (image.pixels[i] != frame[i] && differing++ == 0) first = i;
        return std::to_string(differing) + " pixels differ, first at (" + std::to_string(first % 640) + ", " +
               std::to_string(first / 640) + "): " + std::to_string(image.pixels[first]) + " instead of " +
               std::to_string(frame[first]);
    }

    std::string last_difference_;
    x_server* server_ = nullptr;
    x_window window_ = 0;
};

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

TEST_F(renderer_on_window, a_title_set_after_creation_reaches_the_caption) {
    runtime_string* title = new_literal("a later caption");
    set_window_title(title);
    free_string(title);
    refresh_timer(0);  // the window thread's tick applies it
    const auto end = clock_type::now() + 5s;
    std::string caption;
    while (clock_type::now() < end && (caption = server_->caption(window_)) != "a later caption") {
        glutMainLoopEvent();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(caption, "a later caption");
}

}  // namespace
}  // namespace snarkwobble::testing
