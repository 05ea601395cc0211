// One real window per test process for the renderer tests: a private X
// server, open_window on it (glutInit may run only once per process), and a
// fixture that starts each test from fresh state with the window at 640 x 400.
// The test thread is the window thread and composes frames itself, so every
// draw and swap is the test's own doing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {

// Environment for the GL driver, set before the window is opened; must be
// called before the first test runs (from a static initialiser).
void set_driver_environment(std::vector<std::pair<std::string, std::string>> variables);

class renderer_on_window : public ::testing::Test {
protected:
    void SetUp() override;

    static void write_text(const std::string& text);
    // A copy of the newest READY frame, as compose_frame just published it.
    static std::vector<std::uint32_t> newest_frame();
    // Polls the window's pixels until they equal `frame`.
    bool window_shows(const std::vector<std::uint32_t>& frame, std::chrono::milliseconds bound = 5s);

    std::string last_difference_;
    x_server* server_ = nullptr;
    x_window window_ = 0;
};

}  // namespace snarkwobble::testing
