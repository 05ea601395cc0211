// More of the Windows build under Wine, on a private X server with openbox,
// driven with XTEST keys and clicks and read back from its pixels: the
// runtime-error boxes MessageBoxA shows (a Yes/No box naming the line, a
// critical box), answered by key and by click, and the statuses that follow;
// Alt+Enter through every full-screen state and back; Pause and the key that
// resumes; Ctrl+Pause; the screen after four turns beside the Linux build's.
//
// Known differences between Wine and Windows that these tests meet:
//  - MessageBoxA's box is drawn by Wine (user32) in an X window of its own,
//    managed by the window manager like any top-level window; its buttons
//    are no X windows, so a click is aimed at the button faces found in the
//    box's pixels (their dark frames), as a person aims by eye.
//  - Full screen is a borderless window over the monitor, which Wine asks
//    the window manager to show as full screen: its X window is the
//    monitor's size (1280 x 1024 here).
//  - As for the other Wine tests: one Wine session per prefix, bound to the
//    display of the program that starts it, so these share the prefix, run
//    one at a time and end the session after each.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat.h"
#include "screen/screen.h"
#include "tests/support/chat_screen.h"
#include "tests/windows/wine_session.h"
#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;

const std::string caption = window_caption;
constexpr auto frame_bound = wine_frame_bound;
constexpr auto exit_bound = wine_exit_bound;

// A horizontal run of a box's pixels: a button face's bottom edge.
struct button_face {
    int left = 0, right = 0, bottom = 0;
    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return bottom - 8; }
};

bool dark(std::uint32_t pixel) {
    return ((pixel >> 16) & 0xFF) < 0x80 && ((pixel >> 8) & 0xFF) < 0x80 && (pixel & 0xFF) < 0x80;
}

// The buttons of a message box, left to right: from the bottom up, runs of
// dark pixels at least 30 wide, one for each stretch of columns. Every
// button's bottom edge is its dark shadow (the top edge is light), one row
// lower on the focused button, which has a frame more; text has no runs
// that long.
std::vector<button_face> find_buttons(const window_image& box) {
    std::vector<button_face> faces;
    for (int y = box.height - 1; y >= box.height / 2; --y) {
        for (int x = 0; x < box.width;) {
            int end = x;
            while (end < box.width && dark(box.at(end, y))) ++end;
            const bool known = std::any_of(faces.begin(), faces.end(),
                                           [&](const button_face& f) { return x <= f.right && end - 1 >= f.left; });
            if (end - x >= 30 && !known) faces.push_back({x, end - 1, y});
            x = end + 1;
        }
    }
    std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.left < b.left; });
    return faces;
}

class program_rows_under_wine : public wine_program_test {
protected:
    void start(const std::string& program = SNARKWOBBLE_WINDOWS_PROGRAM) { start_program(program); }

    // Waits until the window has shown each of `wanted` (at least `count` of
    // them); the bits of those seen, 0 at the bound.
    int wait_for_pictures(x_window window, const std::vector<expected_frame>& wanted, int count,
                          std::chrono::milliseconds bound = frame_bound) const {
        int seen = 0;
        const auto end = clock_type::now() + bound;
        while (clock_type::now() < end) {
            const window_image image = server_->read_pixels(window);
            for (std::size_t i = 0; i < wanted.size(); ++i)
                if (image.width == wanted[i].width && image.height == wanted[i].height &&
                    image.pixels == wanted[i].pixels)
                    seen |= 1 << i;
            if (std::popcount(static_cast<unsigned>(seen)) >= count) return seen;
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }

    int wait_for_screen(const chat_screen& screen, int count = 1) const {
        return wait_for_pictures(window_, {expected_chat_frame(screen, false), expected_chat_frame(screen, true)},
                                 count);
    }
};

// ---------------------------------------------------------------------------
// The runtime-error boxes: the program with a console that raises error 9
// ("Subscript out of range") on the line "raise" and the strings' critical
// "Out of memory" on "critical".

enum class answer_by { key_y, key_n, click_yes, click_no, key_enter, click_ok };

struct box_row {
    const char* name;
    const char* line;  // typed at the prompt
    const char* box_caption;
    answer_by answer;
    std::optional<int> status;  // nullopt: the chat goes on
};

class error_boxes_under_wine : public program_rows_under_wine, public ::testing::WithParamInterface<box_row> {};

TEST_P(error_boxes_under_wine, the_box_is_answered_and_the_program_goes_on_or_ends_as_answered) {
    const box_row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(SNARKWOBBLE_WINDOWS_PROBE));
    ASSERT_NE(wait_for_screen({}), 0);
    server_->type_text(row.line);
    server_->press_key(XK_Return);
    const x_window box = server_->find_window(row.box_caption, 20s);
    ASSERT_NE(box, 0u) << "no box \"" << row.box_caption << "\"; output: " << program_.output();
    // The box belongs to the chat window and is above it.
    EXPECT_EQ(server_->values_property(box, "WM_TRANSIENT_FOR"), (std::vector<unsigned long>{window_}));
    const auto order = server_->stacking_order();
    const auto box_at = std::find(order.begin(), order.end(), server_->top_level(box));
    const auto chat_at = std::find(order.begin(), order.end(), server_->top_level(window_));
    EXPECT_TRUE(box_at != order.end() && chat_at != order.end() && box_at > chat_at) << "the box is below the chat";

    // The buttons, once the box has drawn them.
    std::vector<button_face> buttons;
    const auto end = clock_type::now() + 10s;
    const std::size_t want = row.answer == answer_by::click_ok || row.answer == answer_by::key_enter ? 1 : 2;
    while (buttons.size() != want && clock_type::now() < end) {
        std::this_thread::sleep_for(50ms);
        buttons = find_buttons(server_->read_pixels(box));
    }
    if (std::string(row.box_caption).starts_with("Unhandled")) {
        ASSERT_EQ(buttons.size(), 2u) << "Yes and No";
    }
    server_->focus(box);
    switch (row.answer) {
        case answer_by::key_y: server_->press_key(XK_y); break;
        case answer_by::key_n: server_->press_key(XK_n); break;
        case answer_by::key_enter: server_->press_key(XK_Return); break;
        case answer_by::click_yes: server_->click(box, buttons.at(0).centre_x(), buttons.at(0).centre_y()); break;
        case answer_by::click_no: server_->click(box, buttons.at(1).centre_x(), buttons.at(1).centre_y()); break;
        case answer_by::click_ok:
            ASSERT_EQ(buttons.size(), 1u) << "one button, OK";
            server_->click(box, buttons[0].centre_x(), buttons[0].centre_y());
            break;
    }
    if (row.status) {
        EXPECT_EQ(program_.wait_exit(exit_bound), row.status) << program_.output();
        return;
    }
    EXPECT_TRUE(server_->wait_window_gone(row.box_caption)) << "the box stayed up";
    // Yes: the statement goes on, and so does the chat, which answers the line.
    server_->focus(window_);
    chat_screen screen;
    screen.entered = {row.line};
    EXPECT_NE(wait_for_screen(screen), 0) << "the chat did not go on after Yes";
    EXPECT_EQ(program_.wait_exit(300ms), std::nullopt) << "it ended after Yes";
}

void PrintTo(const box_row& row, std::ostream* out) { *out << row.name; }

const box_row box_rows[] = {
    {"yes_by_key", "raise", "Unhandled Error #9", answer_by::key_y, std::nullopt},
    {"no_by_key", "raise", "Unhandled Error #9", answer_by::key_n, 0},
    {"yes_by_click", "raise", "Unhandled Error #9", answer_by::click_yes, std::nullopt},
    {"no_by_click", "raise", "Unhandled Error #9", answer_by::click_no, 0},
    {"critical_by_key", "critical", "Critical Error #1", answer_by::key_enter, 1},
    {"critical_by_click", "critical", "Critical Error #1", answer_by::click_ok, 1},
};
INSTANTIATE_TEST_SUITE_P(answers, error_boxes_under_wine, ::testing::ValuesIn(box_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Alt+Enter: stretched, stretched and smooth, aspect kept, aspect kept and
// smooth, then the window again.

// The rows of a picture that hold anything but black: first and last.
std::pair<int, int> content_rows(const window_image& image) {
    int first = -1, last = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if ((image.at(x, y) & 0xFFFFFF) != 0) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

// Colours of the picture that are none of the sixteen text colours: what
// smoothing mixes between two of them.
std::size_t mixed_colours(const window_image& image) {
    const std::set<std::uint32_t> text(standard_text_palette.begin(), standard_text_palette.end());
    std::set<std::uint32_t> mixed;
    for (const std::uint32_t p : image.pixels)
        if (!text.count(0xFF000000u | p)) mixed.insert(0xFF000000u | p);
    return mixed.size();
}

// The full screen is a borderless window of the program's own: the WM_SIZE
// that entering it sends must not read as the manager ending it (it did:
// under Wine with openbox the window was the monitor's size for about 12 ms,
// then 640 x 400 again).
TEST_F(program_rows_under_wine, alt_enter_steps_through_each_full_screen_state_and_back) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NE(wait_for_screen({}), 0);
    const expected_frame first = expected_chat_frame({}, false);
    const window_image window_picture{first.width, first.height, first.pixels};
    const auto [top, bottom] = content_rows(window_picture);
    ASSERT_GE(top, 0);
    struct state {
        const char* name;
        bool aspect_kept, smooth;
    };
    const state states[] = {
        {"stretched", false, false},
        {"stretched and smooth", false, true},
        {"aspect kept", true, false},
        {"aspect kept and smooth", true, true},
    };
    for (const state& s : states) {
        SCOPED_TRACE(s.name);
        server_->press_key(XK_Return, ALT);
        ASSERT_TRUE(server_->wait_window_size(window_, 1280, 1024));
        // Stretched: 400 rows over 1024; aspect kept: 640 x 400 doubled to
        // 1280 x 800, 112 black rows above and below.
        const double scale = s.aspect_kept ? 2.0 : 1024.0 / 400.0;
        const int offset = s.aspect_kept ? 112 : 0;
        const int want_top = offset + static_cast<int>(top * scale);
        const int want_bottom = offset + static_cast<int>((bottom + 1) * scale) - 1;
        bool matched = false;
        std::string seen;
        const auto end = clock_type::now() + frame_bound;
        while (!matched && clock_type::now() < end) {
            const window_image image = server_->read_pixels(window_);
            const auto [got_top, got_bottom] = content_rows(image);
            const std::size_t mixed = mixed_colours(image);
            // Smoothing blends at every glyph edge; the sharp states show
            // the text colours alone.
            matched = std::abs(got_top - want_top) <= 3 && std::abs(got_bottom - want_bottom) <= 3 &&
                      (s.smooth ? mixed > 16 : mixed == 0);
            seen = "rows " + std::to_string(got_top) + ".." + std::to_string(got_bottom) + ", " +
                   std::to_string(mixed) + " mixed colours";
            if (!matched) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(matched) << "wanted rows " << want_top << ".." << want_bottom << (s.smooth ? ", smooth" : ", sharp")
                             << "; last seen " << seen;
    }
    server_->press_key(XK_Return, ALT);
    EXPECT_TRUE(server_->wait_window_size(window_, 640, 400));
    EXPECT_NE(wait_for_screen({}), 0) << "the window came back without its screen";
}

// ---------------------------------------------------------------------------
// Pause, the key that resumes, Ctrl+Pause.

TEST_F(program_rows_under_wine, pause_freezes_the_picture_and_the_next_key_resumes_without_typing) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    server_->type_text("ab");
    screen.typing = "ab";
    // Running, the cursor blinks: both phases within a second or two.
    ASSERT_EQ(wait_for_screen(screen, 2), 3);
    server_->press_key(XK_Pause);
    std::this_thread::sleep_for(300ms);  // the pause is in force
    const window_image frozen = server_->read_pixels(window_);
    const auto end = clock_type::now() + 1500ms;
    std::size_t changes = 0;
    while (clock_type::now() < end) {
        changes += server_->read_pixels(window_).pixels != frozen.pixels;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(changes, 0u) << "the picture moved while paused";
    server_->press_key(XK_c);  // resumes, and is typed nowhere
    server_->type_text("d");
    screen.typing = "abd";
    EXPECT_EQ(wait_for_screen(screen, 2), 3) << "not resumed, or the resuming key was typed";
}

TEST_F(program_rows_under_wine, ctrl_pause_ends_at_once_with_status_0) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    server_->type_text("abc");
    screen.typing = "abc";
    ASSERT_NE(wait_for_screen(screen), 0);
    server_->press_key(XK_Pause, CTRL);
    // At once: no closing prompt, which would wait for a key.
    EXPECT_EQ(program_.wait_exit(exit_bound), std::optional<int>(0)) << program_.output();
}

// ---------------------------------------------------------------------------
// The worked example of four turns: the Linux build on the same server
// first, both blink phases of its last screen read back; the Windows build
// must show both, and both are the frames the page gives.

TEST_F(program_rows_under_wine, after_four_turns_the_screen_is_the_linux_builds_pixel_for_pixel) {
    const std::vector<std::string> lines = {"one", "two", "three", "four"};
    chat_screen screen;
    screen.entered = lines;
    const std::vector<expected_frame> page_frames = {expected_chat_frame(screen, false),
                                                     expected_chat_frame(screen, true)};
    std::vector<expected_frame> linux_frames;
    {
        child_process linux_program = server_->launch(SNARKWOBBLE_PROGRAM, {"-geometry", "+0+0"});
        ASSERT_TRUE(linux_program.started());
        const x_window linux_window = server_->find_window(caption, 30s);
        ASSERT_NE(linux_window, 0u) << linux_program.output();
        server_->focus(linux_window);
        for (const auto& line : lines) {
            server_->type_text(line);
            server_->press_key(XK_Return);
        }
        ASSERT_EQ(wait_for_pictures(linux_window, page_frames, 2), 3) << "the Linux build's four turns";
        const auto end = clock_type::now() + frame_bound;
        while (linux_frames.size() < 2 && clock_type::now() < end) {
            const window_image image = server_->read_pixels(linux_window);
            bool known = false;
            for (const auto& frame : linux_frames) known = known || frame.pixels == image.pixels;
            if (!known) linux_frames.push_back({image.width, image.height, image.pixels});
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(linux_frames.size(), 2u);
        linux_program.kill_now();
        ASSERT_TRUE(server_->wait_window_gone(caption));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NE(wait_for_screen({}), 0);
    for (const auto& line : lines) {
        server_->type_text(line);
        server_->press_key(XK_Return);
    }
    EXPECT_EQ(wait_for_pictures(window_, linux_frames, 2), 3) << "not the Linux build's frames";
    EXPECT_EQ(wait_for_pictures(window_, page_frames, 2), 3);
}

}  // namespace
}  // namespace snarkwobble::testing
