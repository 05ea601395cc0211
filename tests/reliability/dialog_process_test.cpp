// The runtime-error box of the real program: started in a deleted directory,
// the program reports error 51 in its first box. Every start shows the box
// promptly; a program killed while its box is up leaves neither process nor
// window; the box stays above the chat window with and without a window
// manager; closing the chat window takes the box down with the program.
#include <X11/keysym.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/program_driver.h"

namespace snarkwobble::testing {
namespace {

const std::string box_caption = "Unhandled Error #51";
const std::string untitled = "Untitled";  // the error skips the chat's first step, which names the window

child_process start_in_deleted_directory(const x_server& server) {
    return server.launch("/bin/sh",
                         {"-c", "d=$(mktemp -d) && cd \"$d\" && rmdir \"$d\" && exec \"$0\"", SNARKWOBBLE_PROGRAM});
}

bool is_zombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;  // gone
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Processes of the group still running (an orphan's zombie waits for its
// reaper, and has no window).
std::vector<pid_t> running_in_group(pid_t group) {
    std::vector<pid_t> running = others_in_group(group);
    running.erase(std::remove_if(running.begin(), running.end(), is_zombie), running.end());
    return running;
}

bool wait_group_ended(pid_t group, std::chrono::milliseconds bound) {
    for (const auto end = driver_clock::now() + bound; driver_clock::now() < end;) {
        if (running_in_group(group).empty()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The program has ended (a zombie not yet reaped, or gone).
bool wait_exited(pid_t pid, std::chrono::milliseconds bound) {
    for (const auto end = driver_clock::now() + bound; driver_clock::now() < end;) {
        if (is_zombie(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return is_zombie(pid);
}

TEST(dialog_process, fifty_starts_in_a_deleted_directory_show_the_box_and_a_kill_leaves_nothing) {
    x_server server(false);
    ASSERT_TRUE(server.ok()) << server.error();
    const auto box_bound = std::chrono::milliseconds(2000 * sanitizer_slowdown);
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        child_process program = start_in_deleted_directory(server);
        ASSERT_TRUE(program.started());
        const x_window box = server.find_window(box_caption, box_bound);
        ASSERT_NE(box, 0u) << "no box within the bound\n" << program.output();
        // Only the program itself is killed, as a crash or kill -9 would.
        // Checked before the program is reaped: reaping it kills its group.
        const pid_t group = program.pid();
        kill(program.pid(), SIGKILL);
        EXPECT_TRUE(wait_group_ended(group, 5s)) << running_in_group(group).size() << " processes left";
        EXPECT_TRUE(server.wait_window_gone(box_caption, 5s)) << "the box outlived the program";
        EXPECT_TRUE(server.wait_window_gone(untitled, 5s));
        EXPECT_EQ(program.wait_exit(5s), -SIGKILL);
        if (HasFailure()) return;
    }
}

class dialog_stacking : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        server_ = std::make_unique<x_server>(GetParam());
        ASSERT_TRUE(server_->ok()) << server_->error();
        program_ = start_in_deleted_directory(*server_);
        box_ = server_->find_window(box_caption, 30s);
        ASSERT_NE(box_, 0u) << program_.output();
        chat_ = server_->find_window(untitled, 10s);
        ASSERT_NE(chat_, 0u);
    }
    // True when the box's top-level window is above the chat window's.
    bool box_above() const {
        const auto order = server_->stacking_order();
        const auto box = std::find(order.begin(), order.end(), server_->top_level(box_));
        const auto chat = std::find(order.begin(), order.end(), server_->top_level(chat_));
        return box != order.end() && chat != order.end() && box > chat;
    }
    bool wait_box_above(std::chrono::milliseconds bound) const {
        for (const auto end = driver_clock::now() + bound; driver_clock::now() < end;) {
            if (box_above()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return box_above();
    }
    std::unique_ptr<x_server> server_;
    child_process program_;
    x_window box_ = 0, chat_ = 0;
};
INSTANTIATE_TEST_SUITE_P(window_manager, dialog_stacking, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

TEST_P(dialog_stacking, the_box_belongs_to_the_chat_window_and_stays_above_it) {
    EXPECT_EQ(server_->values_property(box_, "WM_TRANSIENT_FOR"), (std::vector<unsigned long>{chat_}));
    EXPECT_TRUE(wait_box_above(2s)) << "the box opened behind the chat window";
    for (int i = 0; i < 3; ++i) {
        server_->raise(chat_);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(wait_box_above(2s)) << "raising the chat window buried the box (" << i + 1 << ")";
    }
    // Yes goes on with the chat.
    server_->focus(box_);
    server_->press_key(XK_Return);
    EXPECT_TRUE(server_->wait_window_gone(box_caption));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(program_.running());
    EXPECT_TRUE(server_->window_exists(chat_));
}

// Nobody clicks the box first: Return reaches it, as it would a box on any
// desktop.
TEST_P(dialog_stacking, the_box_has_the_keyboard_when_it_opens) {
    std::this_thread::sleep_for(300ms);  // mapped and focused
    server_->press_key(XK_Return);
    EXPECT_TRUE(server_->wait_window_gone(box_caption, 5s)) << "Return did not reach the box";
}

// xkill on the box ends only the box's process, over its own connection: the
// display is fine, so nobody may say it was lost, and the Yes/No box comes back.
TEST_P(dialog_stacking, a_box_killed_from_outside_comes_back_and_no_lost_display_is_reported) {
    const auto box_process = [&](x_window w) { return server_->values_property(w, "_NET_WM_PID"); };
    const auto killed = box_process(box_);
    ASSERT_TRUE(killed.has_value());
    server_->kill_client(box_);
    x_window again = 0;
    for (const auto end = driver_clock::now() + 10s; again == 0 && driver_clock::now() < end;) {
        again = server_->find_window(box_caption, 20ms);
        if (again != 0 && (!box_process(again).has_value() || box_process(again) == killed)) again = 0;
    }
    ASSERT_NE(again, 0u) << "the box did not come back; output: " << program_.output();
    server_->focus(again);
    std::this_thread::sleep_for(300ms);  // mapped and focused
    server_->press_key(XK_Return);
    EXPECT_TRUE(server_->wait_window_gone(box_caption, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(program_.running()) << program_.output();
    EXPECT_EQ(program_.output().find("lost the X display"), std::string::npos) << program_.output();
}

TEST_P(dialog_stacking, closing_the_chat_window_while_its_box_is_up_ends_the_program_and_the_box) {
    server_->send_delete_window(chat_);
    // Before the program is reaped, which kills its group: the box goes by itself.
    EXPECT_TRUE(server_->wait_window_gone(box_caption, std::chrono::milliseconds(10000 * sanitizer_slowdown)));
    EXPECT_TRUE(wait_exited(program_.pid(), std::chrono::milliseconds(10000 * sanitizer_slowdown)));
    EXPECT_TRUE(wait_group_ended(program_.pid(), 5s)) << running_in_group(program_.pid()).size() << " processes left";
    EXPECT_EQ(program_.wait_exit(5s), 0) << program_.output();
}

// The dynamic loader this test runs under, from its own mappings; the
// program is built the same way.
std::string dynamic_loader() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find("/ld-linux", path) != std::string::npos) return line.substr(path);
    }
    return {};
}

// Started through the dynamic loader, /proc/self/exe is the loader, so the
// box's own process cannot start: the box's caption and text go to standard
// error, and the error counts as answered Yes (the chat goes on).
void expect_unshown_box_told(const std::string& debug_setting, const std::string& debug_line);

TEST(dialog_process, a_box_that_cannot_be_shown_is_told_on_standard_error) { expect_unshown_box_told("", ""); }

// Asked for, the debug channel says why: the loader, started as the dialog
// process, refuses the dialog mode's argument and ends with status 1.
TEST(dialog_process, the_debug_channel_says_how_the_dialog_process_ended) {
    expect_unshown_box_told("x11", "snarkwobble: x11: dialog process exited with status 1 without an answer\n");
}

void expect_unshown_box_told(const std::string& debug_setting, const std::string& debug_line) {
    x_server server(false);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string loader = dynamic_loader();
    ASSERT_NE(loader, "");
    skip_sanitizer_exit_pause();
    // Started through the loader, LeakSanitizer counts the loader's own
    // tables as leaks; the other sanitizers' options stay as given.
    const std::string script =
        "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
        "d=$(mktemp -d) && cd \"$d\" && rmdir \"$d\" && exec \"$0\" \"$1\"";
    child_process program =
        server.launch("/bin/sh", {"-c", script, loader, SNARKWOBBLE_PROGRAM}, {"SNARKWOBBLE_DEBUG=" + debug_setting});
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(program.wait_output(
        "no box could be shown: " + box_caption + "\n  Line: 1 (in main module)\n  Internal error\n  Continue?\n",
        std::chrono::milliseconds(20000 * sanitizer_slowdown)))
        << program.output();
    // The reason comes before the box's text, or not at all.
    const std::string told = program.output();
    const std::size_t box_text = told.find("snarkwobble simulator: no box could be shown");
    if (debug_line.empty())
        EXPECT_EQ(told.find("snarkwobble: x11:"), std::string::npos) << told;
    else
        EXPECT_NE(told.substr(0, box_text).find(debug_line), std::string::npos) << told;
    const x_window chat = server.find_window(untitled, 10s);
    ASSERT_NE(chat, 0u) << program.output();
    EXPECT_EQ(server.find_window(box_caption, 500ms), 0u);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(program.running()) << "the error did not count as answered Yes: " << program.output();
    server.send_delete_window(chat);
    EXPECT_EQ(program.wait_exit(std::chrono::milliseconds(10000 * sanitizer_slowdown)), 0) << program.output();
}

}  // namespace
}  // namespace snarkwobble::testing
