#include "tests/window/renderer_window.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "display/display.h"
#include "input/input.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "tests/support/fresh_state.h"
#include "window/renderer.h"
#include "window/window.h"

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;

void no_display() {}  // render_window is called by the tests, not by FreeGLUT

std::vector<std::pair<std::string, std::string>>& driver_environment() {
    static std::vector<std::pair<std::string, std::string>> variables;
    return variables;
}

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
        for (const auto& [name, value] : driver_environment()) setenv(name.c_str(), value.c_str(), 1);
        // At 0, 0 so that the whole window is on the screen to be read back.
        static char name[] = "renderer_test", option[] = "-geometry", geometry[] = "640x400+0+0";
        static char* argv[] = {name, option, geometry, nullptr};
        int argc = 3;
        if (!open_window(argc, argv, 1)) return s;
        glutDisplayFunc(no_display);
        glutReshapeFunc(window_reshaped);
        s.window = s.server->find_window("Untitled", 20s);
        // Let the window's first reshape arrive before any test draws.
        const auto end = clock_type::now() + 10s;
        while (window.geometry.size_request_pending != 0 && clock_type::now() < end) {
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

std::string describe(const window_image& image, const std::vector<std::uint32_t>& frame) {
    if (image.width != 640 || image.height != 400)
        return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (image.pixels[i] != frame[i] && differing++ == 0) first = i;
    return std::to_string(differing) + " pixels differ, first at (" + std::to_string(first % 640) + ", " +
           std::to_string(first / 640) + "): " + std::to_string(image.pixels[first]) + " instead of " +
           std::to_string(frame[first]);
}

}  // namespace

void set_driver_environment(std::vector<std::pair<std::string, std::string>> variables) {
    driver_environment() = std::move(variables);
}

void renderer_on_window::SetUp() {
    shared_window& shared = window_once();
    ASSERT_TRUE(shared.server && shared.server->ok());
    ASSERT_NE(shared.window, 0u) << "the window was not created with the caption \"Untitled\"";
    server_ = shared.server.get();
    window_ = shared.window;
    fresh_state();
    shared_run_state.window_exists = 1;  // the shared window was created once, before this test
    // What open_window found out about the context outlives the reset.
    const std::int32_t framebuffer_objects = renderer.framebuffer_objects_supported;
    const std::int32_t framebuffer_copies = renderer.framebuffer_copies_supported;
    renderer.reset();
    window.reset();
    renderer.framebuffer_objects_supported = framebuffer_objects;
    renderer.framebuffer_copies_supported = framebuffer_copies;
    int width = 0, height = 0;
    ASSERT_TRUE(server_->window_size(window_, width, height));
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 400);
    window.geometry.size_request_pending = 0;  // the window already has its size
}

void renderer_on_window::write_text(const std::string& text) {
    runtime_string* s = new_literal(text);
    print_text(s, 0);
    free_string(s);
}

std::vector<std::uint32_t> renderer_on_window::newest_frame() {
    std::uint64_t best = 0;
    const software_frame* newest = nullptr;
    for (const auto& slot : frames.slots)
        if (slot.frame_state == READY && slot.frame_serial > best) best = slot.frame_serial, newest = &slot;
    if (newest == nullptr) return {};
    return {newest->pixels.get(), newest->pixels.get() + 640 * 400};
}

bool renderer_on_window::window_shows(const std::vector<std::uint32_t>& frame, std::chrono::milliseconds bound) {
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

}  // namespace snarkwobble::testing
