// The X11 part without an X server: the dialog request's bytes, window
// names, and clean failure when no display can be opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/os_host.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "x11/dialog_box.h"
#include "x11/dialogs.h"
#include "x11/display.h"
#include "x11/identity.h"
#include "x11/lock_keys.h"

namespace snarkwobble::window_system {
namespace {

// Points DISPLAY at nothing for one test, then puts it back.
class no_display : public ::testing::Test {
protected:
    void SetUp() override {
        // Empty and unset are different states for an environment variable, so the flags record
        // whether each one existed and the strings hold copies of the values. A variable that was
        // set to an empty string comes back as set.
        if (const char* d = std::getenv("DISPLAY")) saved_ = d, had_ = true;
        if (const char* w = std::getenv("WAYLAND_DISPLAY")) saved_wayland_ = w, had_wayland_ = true;
        unsetenv("WAYLAND_DISPLAY");  // the dialog library would try Wayland next
    }
    void TearDown() override {
        if (had_)
            setenv("DISPLAY", saved_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        // No unset branch is needed here: SetUp has already removed the variable, so one that was
        // absent at the start is still absent.
        if (had_wayland_) setenv("WAYLAND_DISPLAY", saved_wayland_.c_str(), 1);
    }
    std::string saved_, saved_wayland_;
    bool had_ = false, had_wayland_ = false;
};

TEST(dialog_request_test, a_request_survives_the_trip_to_the_dialog_process_and_a_cut_one_is_refused) {
    dialog_request request;
    request.layout = platform::describe_message_box("Line: 1 (in main module)\nInternal error\nContinue?",
                                                    "Unhandled Error #51", MB_SYSTEMMODAL | MB_YESNO);
    // The pixel counts are size times size: 16 * 16 = 256 and 32 * 32 = 1024. Different sizes and
    // fills let the checks below notice icons that are swapped or merged.
    request.identity.icons = {{16, std::vector<std::uint32_t>(256, 0xFF00AA00)},
                              {32, std::vector<std::uint32_t>(1024, 0)}};
    request.display_name = ":7";
    request.owner = 0x400002;
    const std::vector<std::uint8_t> bytes = encode_request(request);
    const auto back = decode_request(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->layout.text, request.layout.text);
    EXPECT_EQ(back->layout.caption, request.layout.caption);
    // The count is asserted, not just expected, because the loop indexes both buttons and must not
    // run on a shorter list.
    ASSERT_EQ(back->layout.buttons.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back->layout.buttons[i].answer, request.layout.buttons[i].answer);
        EXPECT_EQ(back->layout.buttons[i].label, request.layout.buttons[i].label);
        EXPECT_EQ(back->layout.buttons[i].return_default, request.layout.buttons[i].return_default);
        EXPECT_EQ(back->layout.buttons[i].escape_default, request.layout.buttons[i].escape_default);
    }
    // The test assigns neither name, so these two values have to be there without the caller
    // filling them in.
    EXPECT_EQ(back->identity.instance_name, "snarkwobble");
    EXPECT_EQ(back->identity.class_name, "Snarkwobble");
    ASSERT_EQ(back->identity.icons.size(), 2u);
    EXPECT_EQ(back->identity.icons[0].argb, request.identity.icons[0].argb);
    EXPECT_EQ(back->identity.icons[1].size, 32);
    EXPECT_EQ(back->display_name, ":7");
    EXPECT_EQ(back->owner, 0x400002u);
    // The first cut is the empty buffer, and the whole message is never among the cuts. The step
    // is odd, so successive cuts of 0, 97, 194 and 291 bytes fall on all four offsets within a
    // 32-bit word, not just on word boundaries.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 97)
        EXPECT_FALSE(decode_request({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)})) << cut;
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(decode_request(longer)) << "trailing bytes";
}

TEST(window_name_test, latin1_captions_become_utf8) {
    // Bytes from 0x80 up become two: 0xE9 splits into its top two bits and low six bits, giving
    // 0xC3 0xA9. 0x80 maps to U+0080, as Latin-1 has it, not to a Windows code page character. The
    // last row passes its length explicitly because a plain literal would end at the embedded
    // zero.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"snarkwobble simulator v0.1 BETA by quillfen", "snarkwobble simulator v0.1 BETA by quillfen"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"\x80\xFF", "\xC2\x80\xC3\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [latin1, utf8] : rows) EXPECT_EQ(platform::latin1_to_utf8(latin1), utf8) << latin1;
}

TEST_F(no_display, the_dialog_fails_cleanly_and_answers_zero) {
    // The empty entry stands for a DISPLAY that is not set at all; the other names a display that
    // cannot be opened.
    for (const char* display : {":93817", ""}) {
        SCOPED_TRACE(display);
        if (*display != 0)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(platform::os_host().show_message_box("text", "Alert", MB_OK), BOX_FAILED);
        EXPECT_EQ(platform::os_host().show_message_box("text", "Unhandled Error #9", MB_SYSTEMMODAL | MB_YESNO),
                  BOX_FAILED);
    }
}

// A dialog process that sends part of a message and hangs (the test main's
// SNARKWOBBLE_TEST_DIALOG=part-message) blocks nothing: a stop takes it down
// at once, and without one it is given up after a bound, as a box that could
// not be shown.
TEST(dialog_protocol, a_process_that_sends_part_of_a_message_and_hangs_is_given_up) {
    // Set before the caller thread exists, since changing the environment while another thread
    // reads it is a data race.
    setenv("SNARKWOBBLE_TEST_DIALOG", "part-message", 1);
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop requested" : "no stop");
        // The first pass leaves the flag at 1; without this reset the second pass would begin with
        // a stop already requested.
        shared_run_state.stop_requested = 0;
        std::atomic<int> answer{-100};
        std::atomic<bool> done{false};
        std::thread caller([&] {
            // The answer is stored before done, so whoever sees done as true also sees the final
            // answer.
            answer =
                show_dialog(platform::describe_message_box("text", "Unhandled Error #9", MB_SYSTEMMODAL | MB_YESNO));
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the part sent
        EXPECT_FALSE(done.load());
        if (stop) shared_run_state.stop_requested = 1;
        for (int waited_ms = 0; !done && waited_ms < 10000; waited_ms += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            caller.detach();  // blocked for good
            ADD_FAILURE() << "the dialog's caller is still waiting";
            break;
        }
        caller.join();
        EXPECT_EQ(answer, BOX_FAILED);
    }
    // The break above also lands here, so later tests start without the stop flag or the hanging
    // dialog on either path.
    shared_run_state.stop_requested = 0;
    unsetenv("SNARKWOBBLE_TEST_DIALOG");
}

TEST_F(no_display, display_available_names_the_display_it_tried) {
    // A non-empty start value shows that the name is written even when the call fails; the second
    // call must likewise replace ":93817" with an empty string.
    std::string name = "stale";
    setenv("DISPLAY", ":93817", 1);
    EXPECT_FALSE(display_available(name));
    EXPECT_EQ(name, ":93817");
    unsetenv("DISPLAY");
    EXPECT_FALSE(display_available(name));
    EXPECT_EQ(name, "");
}

TEST_F(no_display, lock_keys_read_as_off) {
    // With no server to ask, the readers report plain false values, so a caller cannot tell this
    // case from keys that are really up.
    setenv("DISPLAY", ":93817", 1);
    const auto locks = platform::os_host().read_lock_keys();
    EXPECT_FALSE(locks.caps_lock);
    EXPECT_FALSE(locks.num_lock);
    EXPECT_FALSE(locks.scroll_lock);
    const auto held = read_startup_key_state();
    EXPECT_FALSE(held.left_shift || held.right_shift || held.left_ctrl || held.right_ctrl || held.left_alt ||
                 held.right_alt || held.scroll_lock_down);
}

TEST(no_display_message_test, is_one_line_naming_the_display_and_what_to_do) {
    for (const std::string name : {":7", "otherhost:0.1", ""}) {
        SCOPED_TRACE(name);
        const std::string message = no_display_message(name);
        EXPECT_EQ(message.find('\n'), std::string::npos);
        EXPECT_NE(message.find("Xvfb"), std::string::npos);
        if (name.empty())
            EXPECT_NE(message.find("DISPLAY is not set"), std::string::npos);
        else
            EXPECT_NE(message.find("\"" + name + "\""), std::string::npos);
        // The second argument is left out above, so this pins its default: no mention of the
        // terminal option.
        EXPECT_EQ(message.find("--terminal"), std::string::npos);
        // Started from a terminal, the line also names the terminal front-end.
        const std::string in_terminal = no_display_message(name, true);
        EXPECT_EQ(in_terminal.find('\n'), std::string::npos);
        // A reverse search from position 0 can match only at the start, so this is a prefix test:
        // the terminal form may add to the plain message but not alter it.
        EXPECT_EQ(in_terminal.rfind(message, 0), 0u);
        EXPECT_NE(in_terminal.find("snarkwobble --terminal"), std::string::npos);
    }
}

}  // namespace
}  // namespace snarkwobble::window_system
