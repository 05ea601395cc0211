// The Wine session of the tests' own prefix, shared by the suites that drive
// the Windows program under Wine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat.h"
#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {

// Ends Wine's server and system programs, which outlive the program by a few
// seconds and hold the display they started on, and waits until they are
// gone: a program started while the old server is still going down never
// shows its window.
inline void end_wine_session(const std::string& prefix) {
    const std::string command = "WINEPREFIX=" + prefix + " sh -c 'wineserver -k; wineserver -w' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
}

// Wine's start (its session, the prefix made on the first run) takes seconds.
inline constexpr std::chrono::seconds wine_window_bound{90};
inline constexpr std::chrono::seconds wine_frame_bound{15};
inline constexpr std::chrono::seconds wine_exit_bound{15};

// A Windows program under Wine on a private X server with openbox, its window
// found and focused; its Wine session ended after each test.
class wine_program_test : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<x_server>(manager_kind::openbox);
        ASSERT_TRUE(server_->ok()) << server_->error();
    }

    void TearDown() override {
        program_.kill_now();
        end_wine_session(SNARKWOBBLE_WINE_PREFIX);
    }

    static std::vector<std::string> wine_environment() {
        return {"WINEPREFIX=" SNARKWOBBLE_WINE_PREFIX, "WINEDEBUG=-all"};
    }

    void start_program(const std::string& program, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> command = {program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        program_ = server_->launch(SNARKWOBBLE_WINE_RUN, command, wine_environment());
        ASSERT_TRUE(program_.started());
        window_ = server_->find_window(window_caption, wine_window_bound);
        ASSERT_NE(window_, 0u) << "no window captioned \"" << window_caption << "\"; output: " << program_.output();
        server_->focus(window_);
    }

    std::unique_ptr<x_server> server_;
    child_process program_;
    x_window window_ = 0;
};

}  // namespace snarkwobble::testing
