// The weston harness on a client of its own (shm_client.c): the compositor
// comes up with the asked output, the client's toplevel is listed with its
// place and size, screenshots show it there, and the seat's keys and
// buttons, the repeat settings and the close request reach it.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/wayland/weston_harness.h"

namespace snarkwobble::testing {
namespace {

const std::string client_title = "harness client";
constexpr std::uint32_t background = 0xFF204060u;  // the harness's weston.ini
constexpr std::uint32_t first_fill = 0xFF808000u;  // the client's colour before any key

// Only tells the caller whether to skip: GTEST_SKIP returns from the function it stands in, so
// each caller has to invoke it itself.
bool skip_without_weston() {
    const std::string why = weston_missing();
    if (!why.empty()) std::cout << "skipped: " << why << "\n";
    return !why.empty();
}

// Polls the window's place on the screen until all of it is `colour`.
bool wait_filled(const weston_server& weston, const wayland_window& window, std::uint32_t colour) {
    // 500 rounds with 20 ms between them give the client at least ten seconds, plus the time the
    // screenshots take.
    for (int i = 0; i < 500; ++i) {
        const screen_image image = weston.window_image(window);
        // The set shrinks to a single element only when every pixel has the same colour, so one
        // stray pixel keeps the polling going.
        if (!image.pixels.empty() &&
            std::set<std::uint32_t>(image.pixels.begin(), image.pixels.end()) == std::set<std::uint32_t>{colour})
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Starts a fresh compositor and client for each test, with the output scale as the parameter. A
// fatal failure or a skip in SetUp keeps the test body from running, so the bodies may use window_
// unchecked.
class harness_client : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (skip_without_weston()) GTEST_SKIP() << weston_missing();
        weston_settings settings;
        settings.width = 800;
        settings.height = 600;
        settings.scale = GetParam();
        // Both differ from the defaults of 40 and 400, so a client that reports 33 and 444 must
        // have got them from these settings.
        settings.repeat_rate = 33;
        settings.repeat_delay = 444;
        weston_ = std::make_unique<weston_server>(settings);
        ASSERT_TRUE(weston_->ok()) << weston_->error();
        client_ = weston_->launch(SNARKWOBBLE_SHM_CLIENT);
        ASSERT_TRUE(client_.started());
        window_ = weston_->find_window(client_title);
        ASSERT_TRUE(window_) << client_.output() << weston_->log();
    }

    // Declared before client_, so it is destroyed after it: the client goes while its compositor
    // still exists.
    std::unique_ptr<weston_server> weston_;
    child_process client_;
    std::optional<wayland_window> window_;
};

TEST_P(harness_client, is_listed_and_shown_where_listed) {
    const int n = GetParam();
    EXPECT_EQ(window_->app_id, "snarkwobble-harness");
    EXPECT_EQ(window_->width, 200);
    EXPECT_EQ(window_->height, 100);
    // The client's buffer stays at scale 1 even on an output of scale 2; its 200 x 100 logical
    // size then covers 400 x 200 device pixels.
    EXPECT_EQ(window_->buffer_scale, 1);
    EXPECT_FALSE(window_->fullscreen);
    EXPECT_TRUE(weston_->wait_window(client_title, [](const wayland_window& w) { return w.activated; }))
        << "a new window gets the keyboard";

    // Waits for the fill before the single screenshots below, which do not poll.
    ASSERT_TRUE(wait_filled(*weston_, *window_, first_fill));
    const screen_image shot = weston_->screenshot();
    ASSERT_EQ(shot.width, 800 * n);
    ASSERT_EQ(shot.height, 600 * n);
    const auto [x, y] = std::pair{window_->x, window_->y};
    // A rectangle taken alone is that rectangle of the whole.
    const int cx = std::max(x * n - 3, 0), cy = std::max(y * n - 2, 0);
    // With the window at (100, 50) and scale 2, cx is 197 and cy is 98, so the window's first
    // pixel is at (3, 2) in this image. The clamp to 0 keeps the rectangle on the output when the
    // window touches its edge.
    const screen_image corner = weston_->screenshot(cx, cy, 20, 10);
    EXPECT_EQ(corner.pixels, shot.crop(cx, cy, 20, 10).pixels);
    EXPECT_EQ(corner.at(x * n - cx, y * n - cy), first_fill);
    // One point just outside each edge of the 200 x 100 window: left, right, top and bottom.
    // Points beyond the 800 x 600 output are passed over, as at() does not check its range.
    for (const auto& [ax, ay] :
         {std::pair{x - 1, y}, std::pair{x + 200, y + 99}, std::pair{x, y - 1}, std::pair{x + 199, y + 100}})
        if (ax >= 0 && ay >= 0 && ax < 800 && ay < 600) {
            EXPECT_EQ(shot.at(ax * n, ay * n), background) << ax << ", " << ay;
        }
}

TEST_P(harness_client, takes_the_compositors_repeat_settings_keys_and_buttons) {
    ASSERT_TRUE(client_.wait_output("repeat 33 444\n")) << client_.output();
    weston_->press_key(KEY_A);
    ASSERT_TRUE(client_.wait_output("key 30 1\nkey 30 0\n")) << client_.output();
    // The key's colour on the screen: the picture follows the client.
    EXPECT_TRUE(wait_filled(*weston_, *window_, 0xFF1E1E1Eu));

    // A key timed to the window's next commit: the one its key makes.
    const std::optional<double> to_commit = weston_->key_to_commit_ms(KEY_B, client_title);
    ASSERT_TRUE(to_commit);
    EXPECT_GT(*to_commit, 0);
    // key_to_commit_ms leaves the key down, so the release the client is to print has to be sent
    // here.
    weston_->key_event(KEY_B, false);
    EXPECT_TRUE(client_.wait_output("key 48 1\nkey 48 0\n")) << client_.output();
    // The fill repeats the key's code in its three colour bytes: KEY_B is 48, or 0x30, as KEY_A's
    // 30 gave 0x1E above.
    EXPECT_TRUE(wait_filled(*weston_, *window_, 0xFF303030u));
    EXPECT_FALSE(weston_->key_to_commit_ms(KEY_B, "no such window"));

    // Ten logical pixels inside the window's corner, so the click lands on the client; 272 is
    // BTN_LEFT.
    weston_->click(window_->x + 10, window_->y + 10);
    EXPECT_TRUE(client_.wait_output("button 272 1\nbutton 272 0\n")) << client_.output();

    weston_->press_key(KEY_ESC);
    EXPECT_EQ(client_.wait_exit(std::chrono::seconds(10)), std::optional<int>(0)) << client_.output();
    EXPECT_TRUE(weston_->wait_window_gone(client_title));
}

TEST_P(harness_client, is_moved_where_asked) {
    ASSERT_TRUE(weston_->move_window(*window_, 10, 20));
    const auto moved =
        weston_->wait_window(client_title, [](const wayland_window& w) { return w.x == 10 && w.y == 20; });
    ASSERT_TRUE(moved);
    // Looks at the new place through moved; window_ still holds the old one.
    EXPECT_TRUE(wait_filled(*weston_, *moved, first_fill));
    wayland_window other = *window_;
    // The title still matches, so the refusal shows that the app id has to match as well.
    other.app_id = "another";
    EXPECT_FALSE(weston_->move_window(other, 0, 0));
}

TEST_P(harness_client, a_close_request_reaches_it) {
    ASSERT_TRUE(weston_->close_window(client_title));
    // Status 3 tells an end by close request from one by Escape, which gives 0.
    EXPECT_EQ(client_.wait_exit(std::chrono::seconds(10)), std::optional<int>(3)) << client_.output();
    EXPECT_FALSE(weston_->close_window("no such window"));
}

INSTANTIATE_TEST_SUITE_P(scales, harness_client, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "scale_" + std::to_string(info.param);
                         });

TEST(weston_harness, leaves_nothing_behind) {
    if (skip_without_weston()) GTEST_SKIP() << weston_missing();
    std::string runtime_dir;
    pid_t pid = 0;
    {
        // The inner scope runs the destructor before the checks that follow it.
        weston_server weston;
        ASSERT_TRUE(weston.ok()) << weston.error();
        runtime_dir = weston.runtime_dir();
        pid = weston.pid();
        EXPECT_TRUE(std::filesystem::exists(runtime_dir + "/" + weston.socket_name()));
    }
    EXPECT_FALSE(std::filesystem::exists(runtime_dir));
    // Signal 0 delivers nothing and only looks the process up. An unreaped zombie would still be
    // found, so this also needs weston to have been reaped.
    EXPECT_NE(kill(pid, 0), 0) << "weston still runs";
}

// A test killed outright (a ctest timeout) runs no destructor: its weston
// ends by itself once the test's process is gone.
TEST(weston_harness, a_killed_test_leaves_no_compositor_running) {
    if (skip_without_weston()) GTEST_SKIP() << weston_missing();
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(pipe_fds[0]);
        weston_server weston;
        // Sends the pid and directory as two words. After a failed start the lone "0" leaves
        // compositor at 0, which the parent asserts against.
        const std::string told = weston.ok() ? std::to_string(weston.pid()) + " " + weston.runtime_dir() : "0";
        if (write(pipe_fds[1], told.data(), told.size()) < 0) _exit(1);
        close(pipe_fds[1]);
        pause();
        _exit(0);
    }
    // With this end still open, the read below would block for good if the child died without
    // writing.
    close(pipe_fds[1]);
    char told[512] = {};
    const ssize_t n = read(pipe_fds[0], told, sizeof told - 1);
    close(pipe_fds[0]);
    ASSERT_GT(n, 0);
    std::istringstream words(told);
    pid_t compositor = 0;
    std::string runtime_dir;
    words >> compositor >> runtime_dir;
    // Killed and reaped before the assertion on compositor, so a failure there leaves no child
    // waiting in pause().
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    ASSERT_GT(compositor, 0) << "weston did not start";
    EXPECT_TRUE(wait_ended(compositor, std::chrono::seconds(10))) << "weston outlived its test";
    // After a failed check the compositor is ended here, so that the test itself leaves none
    // running.
    if (!wait_ended(compositor, std::chrono::milliseconds(0))) kill(compositor, SIGKILL);
    std::error_code ignored;
    // The killed child ran no destructor, so its runtime directory is removed here.
    std::filesystem::remove_all(runtime_dir, ignored);
}

}  // namespace
}  // namespace snarkwobble::testing
