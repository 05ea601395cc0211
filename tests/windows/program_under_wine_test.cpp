// The Windows build of the program under Wine, on a private X server with a
// window manager: real key events through XTEST in, the window's pixels read
// back, compared with the frames the page should give and with what the
// Linux build shows on the same server.
//
// Known differences between Wine and Windows that these tests meet:
//  - Wine keeps one session (its server and system programs) per prefix,
//    bound to the display of the program that starts it: the tests share a
//    prefix, run one at a time, and end the session after each.
//  - The close box is the window manager's (Wine leaves the frame to it): its
//    WM_DELETE_WINDOW comes to the program as WM_SYSCOMMAND SC_CLOSE, then
//    WM_CLOSE, as the close box of a Windows frame gives.
//  - The X window Wine makes for a managed window is its client area, so
//    the window's X size is the client area's.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat.h"
#include "tests/support/chat_screen.h"
#include "tests/windows/wine_session.h"
#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;

const std::string caption = window_caption;

constexpr auto frame_bound = wine_frame_bound;
constexpr auto exit_bound = wine_exit_bound;

std::string describe_difference(const window_image& image, const std::vector<std::uint32_t>& pixels, int width,
                                int height) {
    if (image.width != width || image.height != height)
        return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (image.pixels[i] != pixels[i] && differing++ == 0) first = i;
    if (differing == 0) return "";
    std::ostringstream out;
    out << differing << " pixels differ, first at (" << first % width << ", " << first / width << "): " << std::hex
        << image.pixels[first] << " instead of " << pixels[first];
    return out.str();
}

// Waits until `read` gives, in some blink phase, each of `wanted`'s
// pictures; returns the bits of those seen (0 at the bound, with a failure).
int wait_for_pictures(const std::function<window_image()>& read, const std::vector<expected_frame>& wanted,
                      int phases_wanted, std::chrono::milliseconds bound) {
    int seen = 0;
    std::string last;
    const auto end = clock_type::now() + bound;
    while (clock_type::now() < end) {
        const window_image image = read();
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const std::string difference =
                describe_difference(image, wanted[i].pixels, wanted[i].width, wanted[i].height);
            if (difference.empty())
                seen |= 1 << i;
            else
                last = difference;
        }
        if (std::popcount(static_cast<unsigned>(seen)) >= phases_wanted) return seen;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the window never showed the expected screen: " << last;
    return 0;
}

class program_under_wine : public wine_program_test {
protected:
    void start(const std::vector<std::string>& arguments = {}) {
        start_program(SNARKWOBBLE_WINDOWS_PROGRAM, arguments);
    }

    int wait_for_screen(const chat_screen& screen, int phases_wanted = 1) {
        return wait_for_pictures([&] { return server_->read_pixels(window_); },
                                 {expected_chat_frame(screen, false), expected_chat_frame(screen, true)}, phases_wanted,
                                 frame_bound);
    }

    void type_and_check(chat_screen& screen, const std::string& text) {
        for (const char c : text) {
            server_->type_text(std::string(1, c));
            screen.typing += c;
            ASSERT_NE(wait_for_screen(screen), 0) << "after typing '" << c << "' of \"" << text << "\"";
        }
    }
};

TEST_F(program_under_wine, opens_captioned_with_a_640_by_400_client_area_without_sizing) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(server_->caption(window_), caption);
    int width = 0, height = 0;
    ASSERT_TRUE(server_->window_size(window_, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
    // Wine tells the window manager that a window without a sizing border
    // keeps its size.
    const size_hints hints = server_->normal_hints(window_);
    EXPECT_TRUE(hints.has_min && hints.has_max);
    EXPECT_EQ(hints.min_width, 640);
    EXPECT_EQ(hints.max_width, 640);
    EXPECT_EQ(hints.min_height, 400);
    EXPECT_EQ(hints.max_height, 400);
}

// The Linux build on the same server first: once it shows its first screen
// (the frames the page gives, in both blink phases), both phases are read
// back from its window; then the Windows build must show each of them
// exactly.
TEST_F(program_under_wine, the_first_screen_is_the_linux_builds_pixel_for_pixel) {
    std::vector<expected_frame> linux_frames;
    {
        child_process linux_program = server_->launch(SNARKWOBBLE_PROGRAM, {"-geometry", "+0+0"});
        ASSERT_TRUE(linux_program.started());
        const x_window linux_window = server_->find_window(caption, 30s);
        ASSERT_NE(linux_window, 0u) << linux_program.output();
        const auto read_linux = [&] { return server_->read_pixels(linux_window); };
        ASSERT_EQ(wait_for_pictures(read_linux, {expected_chat_frame({}, false), expected_chat_frame({}, true)}, 2,
                                    frame_bound),
                  3);
        const auto end = clock_type::now() + frame_bound;
        while (linux_frames.size() < 2 && clock_type::now() < end) {
            const window_image image = read_linux();
            bool known = false;
            for (const auto& frame : linux_frames) known = known || frame.pixels == image.pixels;
            if (!known) linux_frames.push_back({image.width, image.height, image.pixels});
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(linux_frames.size(), 2u) << "the Linux build's cursor stopped blinking";
        linux_program.kill_now();
        ASSERT_TRUE(server_->wait_window_gone(caption));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(wait_for_pictures([&] { return server_->read_pixels(window_); }, linux_frames, 2, frame_bound), 3);
}

TEST_F(program_under_wine, typing_and_backspace_edit_the_line) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    ASSERT_NO_FATAL_FAILURE(type_and_check(screen, "Hello, you!"));
    for (int i = 0; i < 4; ++i) {
        server_->press_key(XK_BackSpace);
        screen.typing.pop_back();
        ASSERT_NE(wait_for_screen(screen), 0) << "after Backspace " << i + 1;
    }
    server_->press_key(XK_Return);
    screen.entered.push_back(screen.typing);
    screen.typing.clear();
    EXPECT_NE(wait_for_screen(screen), 0) << "after Enter";
}

// A line longer than the editor takes, typed 2 ms a key: it keeps its first
// 255 bytes, wrapped at the screen's 80 columns; Enter sends it.
TEST_F(program_under_wine, a_300_character_line_keeps_its_first_255_bytes_wrapped) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    std::string typed;
    for (int k = 0; k < 300; ++k) typed += static_cast<char>('a' + k % 26);
    auto next = clock_type::now();
    for (const char c : typed) {
        server_->key_event(static_cast<x_keysym>(c), true);
        server_->key_event(static_cast<x_keysym>(c), false);
        next += 2ms;
        std::this_thread::sleep_until(next);
    }
    screen.typing = typed.substr(0, 255);
    ASSERT_NE(wait_for_screen(screen), 0);
    server_->press_key(XK_Return);
    screen.entered.push_back(screen.typing);
    screen.typing.clear();
    EXPECT_NE(wait_for_screen(screen), 0);
}

TEST_F(program_under_wine, ragequit_prompts_then_any_key_ends_with_status_0) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    server_->type_text("ragequit");
    server_->press_key(XK_Return);
    screen.closing_prompt = true;
    ASSERT_NE(wait_for_screen(screen), 0);
    // Modifiers store no pair: the prompt stays.
    for (const x_keysym key : {XK_Shift_L, XK_Control_L, XK_Shift_R}) server_->press_key(key);
    EXPECT_EQ(program_.wait_exit(500ms), std::nullopt);
    server_->press_key(XK_x);
    EXPECT_EQ(program_.wait_exit(exit_bound), std::optional<int>(0)) << program_.output();
}

// The window stays until the process has ended: it is the runtime's to end.
TEST_F(program_under_wine, the_close_box_ends_with_status_0) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_and_check(screen, "abc"));
    server_->send_delete_window(window_);
    EXPECT_EQ(program_.wait_exit(exit_bound), std::optional<int>(0)) << program_.output();
}

// What the Linux build types for these keys on the same X server (its own
// layout test's rows), the Windows build types too. Under Wine, on Xvfb, a
// key that comes right after a dead-key or level-3 sequence is now and then
// typed at that sequence's level (Wine's own record of the keyboard lags the
// server's), so a dead-key sequence ends its program's typing here.
class program_under_wine_layout : public program_under_wine {
protected:
    void type_after(const std::vector<std::string>& layout, const std::function<void()>& presses,
                    const std::string& typed) {
        ASSERT_TRUE(server_->set_keyboard_layout(layout));
        ASSERT_NO_FATAL_FAILURE(start());
        chat_screen screen;
        ASSERT_NE(wait_for_screen(screen), 0);
        presses();
        screen.typing = typed;
        EXPECT_NE(wait_for_screen(screen), 0) << "typed: " << typed;
    }
    const std::vector<std::string> german = {"-layout", "de", "-option", ""};
};

TEST_F(program_under_wine_layout, a_dead_key_and_its_letter_type_the_letter_with_its_accent) {
    type_after(
        german,
        [&] {
            server_->type_text("x");
            server_->type_keysym(XK_adiaeresis);
            server_->type_keysym(XK_dead_acute);
            server_->type_keysym(XK_e);
        },
        "x\xE4\xE9");
}

// AltGr is not driven here: Wine gives Xvfb's level-3 key a virtual key of
// its own (0xDF, 0xE4), not the Ctrl and right Alt that Windows sends, and
// after a level-3 press the next key typed on the server, in this program or
// the next one started there, now and then comes at level 3. The Win32 part's
// own test (tests/win32) sends the messages Windows gives for AltGr.

// The keypad with Num Lock on types digits (with Ctrl, nothing), with it off
// moves (Shift gives the digit back), as the key table gives.
TEST_F(program_under_wine_layout, the_keypad_follows_num_lock_as_on_a_pc) {
    type_after(
        {"-layout", "us", "-option", ""},
        [&] {
            server_->press_key(XK_Num_Lock);
            server_->press_key(XK_KP_1);
            for (const x_keysym key : {XK_KP_2, XK_KP_3, XK_KP_7, XK_KP_Decimal}) server_->press_key(key, CTRL);
            server_->press_key(XK_Num_Lock);
            server_->press_key(XK_KP_5);
            server_->press_key(XK_KP_Delete);
            server_->press_key(XK_KP_6, SHIFT);
        },
        "16");
}

// Full screen is a borderless window over the monitor (1280 x 1024 here),
// which Wine asks the window manager to show as full screen; the fifth
// Alt+Enter gives back the 640 x 400 window.
TEST_F(program_under_wine, alt_enter_fills_the_monitor_and_gives_the_window_back) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NE(wait_for_screen({}), 0);
    server_->press_key(XK_Return, ALT);
    EXPECT_TRUE(server_->wait_window_size(window_, 1280, 1024));
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(300ms);
        server_->press_key(XK_Return, ALT);
    }
    EXPECT_TRUE(server_->wait_window_size(window_, 640, 400));
    EXPECT_NE(wait_for_screen({}), 0);
}

}  // namespace
}  // namespace snarkwobble::testing
