// The real program's Wayland window under a private weston: keys in through
// the compositor's own seat, the compositor's screenshots compared with the
// frames the X11 window shows for the same screen (composed here from the
// page the chat promises).
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat.h"
#include "tests/support/chat_screen.h"
#include "tests/support/run_settings.h"
#include "tests/wayland/weston_harness.h"

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;

const std::string caption = window_caption;
const auto window_bound = std::chrono::milliseconds(30000 * sanitizer_slowdown);
const auto frame_bound = std::chrono::milliseconds(15000 * sanitizer_slowdown);
const auto exit_bound = std::chrono::milliseconds(15000 * sanitizer_slowdown);

// The frame as shown at n device pixels a pixel: every pixel an n x n block.
expected_frame scaled_by(const expected_frame& frame, int n) {
    expected_frame scaled;
    scaled.width = frame.width * n;
    scaled.height = frame.height * n;
    scaled.pixels.resize(static_cast<std::size_t>(scaled.width) * static_cast<std::size_t>(scaled.height));
    for (int y = 0; y < scaled.height; ++y)
        for (int x = 0; x < scaled.width; ++x)
            scaled.pixels[static_cast<std::size_t>(y) * scaled.width + x] =
                frame.pixels[static_cast<std::size_t>(y / n) * frame.width + x / n];
    return scaled;
}

// Empty when equal, else how they differ.
std::string difference(const screen_image& image, const expected_frame& frame) {
    if (image.width != frame.width || image.height != frame.height)
        return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i)
        if (image.pixels[i] != frame.pixels[i] && differing++ == 0) first = i;
    if (differing == 0) return {};
    std::ostringstream out;
    out << differing << " pixels differ, first at (" << first % frame.width << ", " << first / frame.width
        << "): " << std::hex << image.pixels[first] << " instead of " << frame.pixels[first];
    return out.str();
}

bool has_open_files(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator files("/proc/" + std::to_string(pid) + "/fd", error);
    return !error && files != std::filesystem::directory_iterator();
}

// Lines of the output that start with the program's name.
std::vector<std::string> program_lines(const std::string& output) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("snarkwobble simulator:", 0) == 0) found.push_back(line);
    return found;
}

class program_on_weston : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = weston_missing(); !why.empty()) GTEST_SKIP() << why;
    }

    // Starts weston with `settings`, then the program on it with --wayland
    // (and `arguments`), from `directory` when one is given.
    void start(weston_settings settings = {}, std::vector<std::string> arguments = {},
               const std::string& window_title = caption, bool from_deleted_directory = false) {
        weston_ = std::make_unique<weston_server>(settings);
        ASSERT_TRUE(weston_->ok()) << weston_->error();
        arguments.insert(arguments.begin(), "--wayland");
        if (from_deleted_directory) {
            arguments.insert(
                arguments.begin(),
                {"-c", "d=$(mktemp -d) && cd \"$d\" && rmdir \"$d\" && exec \"$0\" \"$@\"", SNARKWOBBLE_PROGRAM});
            program_ = weston_->launch("/bin/sh", arguments);
        } else {
            program_ = weston_->launch(SNARKWOBBLE_PROGRAM, arguments);
        }
        ASSERT_TRUE(program_.started());
        // Polled while the program runs: one that ended shows nothing.
        std::optional<snarkwobble::testing::wayland_window> found;
        for (const auto end = clock_type::now() + window_bound;
             !found && clock_type::now() < end && !wait_ended(program_.pid(), std::chrono::milliseconds(0));)
            found = weston_->find_window(window_title, std::chrono::milliseconds(0));
        ASSERT_TRUE(found) << "no toplevel titled \"" << window_title << "\"; output: " << program_.output()
                           << "\nweston: " << weston_->log();
        window_ = *found;
        scale_ = settings.scale;
    }

    // Polls the compositor's screenshots until the window shows `screen` in
    // either blink phase; the phases seen (bit 0 hidden, bit 1 shown), 0 at
    // the bound.
    // `picture` gives what is compared: the window by default.
    int wait_for_screen(const chat_screen& screen, int phases_wanted = 1, std::chrono::milliseconds bound = frame_bound,
                        const std::function<screen_image()>& picture = {}) {
        const expected_frame frames[2] = {scaled_by(expected_chat_frame(screen, false), scale_),
                                          scaled_by(expected_chat_frame(screen, true), scale_)};
        int seen = 0;
        std::string last;
        const auto end = clock_type::now() + bound;
        while (clock_type::now() < end) {
            const screen_image image = picture ? picture() : weston_->window_image(window_);
            for (int phase = 0; phase < 2; ++phase) {
                const std::string d = difference(image, frames[phase]);
                if (d.empty()) seen |= 1 << phase;
                if (phase == 0) last = d;
            }
            if (std::popcount(static_cast<unsigned>(seen)) >= phases_wanted) return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the window never showed the expected screen: " << last << ended_note();
        return 0;
    }

    // A window that is gone is told with the program's last words and the
    // compositor's, which say who ended it.
    std::string ended_note() {
        if (!program_.started() || !wait_ended(program_.pid(), std::chrono::milliseconds(0))) return {};
        return "\nthe program has ended; output: " + program_.output() + "\nweston: " + weston_->log();
    }

    void type_line(chat_screen& screen, const std::string& line) {
        for (char c : line) {
            weston_->type_text(std::string(1, c));
            screen.typing += c;
            ASSERT_NE(wait_for_screen(screen), 0) << "after typing '" << c << "' of \"" << line << "\"";
        }
        weston_->press_key(KEY_ENTER);
        screen.entered.push_back(screen.typing);
        screen.typing.clear();
        ASSERT_NE(wait_for_screen(screen), 0) << "after entering \"" << line << "\"";
    }

    // The program has ended with `status`, and nothing it started runs on.
    void expect_ended(int status) {
        const pid_t group = program_.pid();
        EXPECT_TRUE(wait_ended(group, exit_bound)) << "still running; output: " << program_.output();
        EXPECT_TRUE(running_in_group(group).empty()) << "processes left behind";
        EXPECT_EQ(program_.wait_exit(exit_bound), std::optional<int>(status)) << program_.output();
    }

    std::unique_ptr<weston_server> weston_;
    child_process program_;
    snarkwobble::testing::wayland_window window_;
    int scale_ = 1;
};

TEST_F(program_on_weston, opens_as_a_640_by_400_toplevel_with_the_caption_and_app_id) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(window_.title, caption);
    EXPECT_EQ(window_.app_id, "snarkwobble");
    EXPECT_EQ(window_.width, 640);
    EXPECT_EQ(window_.height, 400);
    EXPECT_EQ(window_.buffer_scale, 1);
    EXPECT_FALSE(window_.fullscreen);
}

TEST_F(program_on_weston, first_screen_is_the_x11_windows_in_both_blink_phases) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(wait_for_screen({}, 2), 3);
    // Independent of the composer: ">" is cyan on black.
    const screen_image image = weston_->window_image(window_);
    std::set<std::uint32_t> prompt_colours;
    for (int y = 23 * 16; y < 24 * 16; ++y)
        for (int x = 0; x < 8; ++x) prompt_colours.insert(image.at(x, y));
    EXPECT_EQ(prompt_colours, (std::set<std::uint32_t>{0xFF000000u, 0xFF00AAAAu}));
}

TEST_F(program_on_weston, worked_example_typed_key_by_key) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    for (const char* line : {"one", "two", "three", "four"}) ASSERT_NO_FATAL_FAILURE(type_line(screen, line));
}

// The X11 window through XWayland on the same weston, typed into in turn
// with the Wayland window: at each step both show the same frame.
TEST_F(program_on_weston, each_turn_shows_as_the_x11_window_through_xwayland_shows_it) {
    weston_settings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.xwayland = true;
    ASSERT_NO_FATAL_FAILURE(start(settings));
    child_process x11 = weston_->launch(SNARKWOBBLE_PROGRAM, {"--x11"}, {"WAYLAND_DISPLAY="});
    std::optional<snarkwobble::testing::wayland_window> x11_window;
    for (const auto end = clock_type::now() + window_bound; !x11_window && clock_type::now() < end;) {
        for (const auto& w : weston_->windows())
            if (w.title == caption && w.app_id != "snarkwobble") x11_window = w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(x11_window) << "no X11 window; output: " << x11.output();
    // Side by side, not overlapping.
    ASSERT_TRUE(weston_->move_window(window_, 40, 40));
    ASSERT_TRUE(weston_->move_window(*x11_window, 900, 40));
    window_ = *weston_->wait_window(caption, [](const snarkwobble::testing::wayland_window& w) {
        return w.app_id == "snarkwobble" && w.x == 40 && w.y == 40;
    });
    x11_window = weston_->wait_window(caption, [](const snarkwobble::testing::wayland_window& w) {
        return w.app_id != "snarkwobble" && w.x == 900 && w.y == 40;
    });
    ASSERT_TRUE(x11_window);
    // Its surface holds weston's frame around the picture: the picture is
    // found there by the first screen, in either blink phase.
    std::optional<std::pair<int, int>> x11_place;
    for (const auto end = clock_type::now() + frame_bound; !x11_place && clock_type::now() < end;) {
        const screen_image shot = weston_->screenshot();
        for (const bool phase : {false, true}) {
            const expected_frame f = expected_chat_frame({}, phase);
            const screen_image needle{f.width, f.height, f.pixels};
            if (!x11_place)
                x11_place = locate(shot, needle, x11_window->x, x11_window->y, x11_window->x + x11_window->width - 640,
                                   x11_window->y + x11_window->height - 400);
        }
    }
    ASSERT_TRUE(x11_place) << "the X11 window never showed the first screen";
    const auto x11_picture = [&] { return weston_->screenshot(x11_place->first, x11_place->second, 640, 400); };

    chat_screen screen;
    weston_->click(window_.x + 20, window_.y + 20);
    ASSERT_NE(wait_for_screen(screen), 0);
    for (const char* line : {"one", "two", "three", "four"}) {
        SCOPED_TRACE(line);
        // Each window typed into on top, after a click that gives it the keyboard.
        weston_->click(x11_place->first + 20, x11_place->second + 20);
        weston_->move_pointer(1919, 1079);  // off the pictures
        weston_->type_text(std::string(line) + "\n");
        chat_screen next = screen;
        next.entered.push_back(line);
        ASSERT_NE(wait_for_screen(next, 1, frame_bound, x11_picture), 0) << "the X11 window";
        weston_->click(window_.x + 20, window_.y + 20);
        weston_->move_pointer(1919, 1079);
        ASSERT_NO_FATAL_FAILURE(type_line(screen, line));
    }
}

TEST_F(program_on_weston, backspace_takes_back_the_last_character) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    weston_->type_text("onx");
    screen.typing = "onx";
    ASSERT_NE(wait_for_screen(screen), 0);
    weston_->press_key(KEY_BACKSPACE);
    screen.typing = "on";
    ASSERT_NE(wait_for_screen(screen), 0);
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "e"));
    EXPECT_EQ(screen.entered.back(), "one");
}

TEST_F(program_on_weston, a_300_character_line_keeps_its_first_255_bytes) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    std::string typed;
    for (int k = 0; k < 300; ++k) typed += static_cast<char>('a' + k % 26);
    // In bursts of 40, each beyond the 16-slot key ring. Not all 600 events
    // at once: the compositor's libwayland (1.21) drops a client once some
    // 400 to 500 writes to it wait unread (seen with the program stopped),
    // which a loaded machine reached with the program held off the processor.
    constexpr std::size_t burst = 40;
    for (std::size_t at = 0; at < typed.size(); at += burst) {
        weston_->type_text(typed.substr(at, burst));
        screen.typing = typed.substr(0, std::min<std::size_t>(at + burst, 255));
        ASSERT_NE(wait_for_screen(screen), 0) << "after " << std::min(at + burst, typed.size()) << " characters";
    }
    weston_->press_key(KEY_ENTER);
    screen.entered.push_back(screen.typing);
    screen.typing.clear();
    EXPECT_NE(wait_for_screen(screen), 0);
}

// The compositor does not repeat keys: the client does, at the rate and
// after the delay the compositor's keyboard settings give. A key held for
// `held` gives 1 + (held - delay) x rate characters; at rate 0, one.
TEST_F(program_on_weston, a_held_key_repeats_at_the_compositors_rate) {
    struct case_ {
        int rate, delay, held_ms;
    };
    std::vector<int> counts;
    for (const case_ c : {case_{8, 300, 1300}, case_{30, 200, 1200}, case_{0, 200, 1200}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " a second after " + std::to_string(c.delay) + " ms");
        weston_settings settings;
        settings.repeat_rate = c.rate;
        settings.repeat_delay = c.delay;
        ASSERT_NO_FATAL_FAILURE(start(settings));
        ASSERT_NE(wait_for_screen({}), 0);
        weston_->key_event(KEY_A, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.held_ms));
        weston_->key_event(KEY_A, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more comes after the release
        const int expected = 1 + (c.held_ms - c.delay) * c.rate / 1000;
        int count = -1;
        const screen_image image = weston_->window_image(window_);
        for (int n = 1; n <= 3 * expected + 5 && count < 0; ++n)
            for (const bool phase : {false, true})
                if (difference(image, expected_chat_frame({{}, std::string(static_cast<std::size_t>(n), 'a')}, phase))
                        .empty())
                    count = n;
        ASSERT_GT(count, 0) << "the line is not a run of a's";
        // A loaded machine may lose a repeat or two, never gain many.
        EXPECT_GE(count, expected * 7 / 10) << "expected about " << expected;
        EXPECT_LE(count, expected + 2) << "expected about " << expected;
        if (c.rate == 0) {
            EXPECT_EQ(count, 1) << "repeats where the compositor asks for none";
        }
        std::cout << count << " characters for about " << expected << "\n";
        counts.push_back(count);
        program_ = {};
        weston_.reset();
    }
    EXPECT_GT(counts[1], 2 * counts[0]) << "the rate did not follow the compositor's";
}

// A commit asks the compositor to say when it has shown it (a frame
// callback, a wakeup each) only when pictures come faster than it shows
// them: at rest the blink commits alone, and asks at most once in a while to
// learn that the window is still shown; a held key repeating faster than
// the output's 60 Hz asks, and the pictures after it wait for the word.
TEST_F(program_on_weston, asks_to_be_told_of_a_shown_frame_only_while_frames_come_fast) {
    weston_settings settings;
    settings.repeat_rate = 100;
    settings.repeat_delay = 200;
    ASSERT_NO_FATAL_FAILURE(start(settings));
    ASSERT_EQ(wait_for_screen({}, 2), 3) << "no blink";

    ASSERT_TRUE(weston_->count_commits(caption));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const auto at_rest = weston_->counted();
    ASSERT_TRUE(at_rest);
    EXPECT_GE(at_rest->commits, 8) << "the blink commits about 15 times in 4 s";
    EXPECT_LE(at_rest->frame_callbacks, 1) << "of " << at_rest->commits << " commits at rest";

    ASSERT_TRUE(weston_->count_commits(caption));
    weston_->key_event(KEY_A, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    weston_->key_event(KEY_A, false);
    const auto repeating = weston_->counted();
    ASSERT_TRUE(repeating);
    EXPECT_GE(repeating->commits, 10) << "a line of repeated a's";
    EXPECT_GE(repeating->frame_callbacks * 4, repeating->commits) << "of " << repeating->commits << " commits";
    std::cout << at_rest->frame_callbacks << " of " << at_rest->commits << " commits at rest asked, "
              << repeating->frame_callbacks << " of " << repeating->commits << " while a key repeated\n";
}

// Alt+Enter: full screen stretched, stretched and smooth, aspect kept, aspect
// kept and smooth, then the 640 x 400 window again.
TEST_F(program_on_weston, alt_enter_steps_through_full_screen_and_back_to_the_same_size) {
    weston_settings settings;
    settings.width = 1280;
    settings.height = 1024;
    ASSERT_NO_FATAL_FAILURE(start(settings));
    ASSERT_NE(wait_for_screen({}), 0);
    const expected_frame frame = expected_chat_frame({}, false), shown = expected_chat_frame({}, true);
    // Where the frame's pixel (u, v) lies within the picture (x0, y0, w, h):
    // centres well inside a source pixel must be that pixel (sharp) and the
    // picture must hold colours the frame has not (smooth), bars black.
    const auto check = [&](int x0, int y0, int w, int h, bool smooth) -> std::string {
        std::string detail;
        for (int attempt = 0; attempt < 300; ++attempt) {
            const auto now = weston_->find_window(caption);
            if (!now || !now->fullscreen || now->width != 1280 || now->height != 1024) {
                detail = "not full screen at 1280 x 1024";
            } else {
                const screen_image image = weston_->window_image(*now);
                const std::set<std::uint32_t> colours(frame.pixels.begin(), frame.pixels.end());
                int bars = 0, blended = 0, mismatches[2] = {0, 0};
                for (int y = 0; y < 1024; ++y)
                    for (int x = 0; x < 1280; ++x) {
                        const std::uint32_t p = image.at(x, y);
                        if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) {
                            bars += p != 0xFF000000u;
                            continue;
                        }
                        if (colours.count(p) == 0) ++blended;
                        const double u = (x - x0 + 0.5) * 640 / w, v = (y - y0 + 0.5) * 400 / h;
                        const double fu = u - static_cast<int>(u), fv = v - static_cast<int>(v);
                        if (fu < 0.1 || fu > 0.9 || fv < 0.1 || fv > 0.9) continue;
                        const std::size_t i = static_cast<std::size_t>(static_cast<int>(v)) * 640 +
                                              static_cast<std::size_t>(static_cast<int>(u));
                        mismatches[0] += p != frame.pixels[i];
                        mismatches[1] += p != shown.pixels[i];
                    }
                const int mismatched = std::min(mismatches[0], mismatches[1]);
                if (bars == 0 && (smooth ? blended > 0 : blended == 0 && mismatched == 0)) return {};
                detail = "bars " + std::to_string(bars) + ", blended " + std::to_string(blended) + ", mismatched " +
                         std::to_string(mismatched);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return detail;
    };
    weston_->press_key(KEY_ENTER, {KEY_LEFTALT});
    EXPECT_EQ(check(0, 0, 1280, 1024, false), "") << "stretched";
    weston_->press_key(KEY_ENTER, {KEY_LEFTALT});
    EXPECT_EQ(check(0, 0, 1280, 1024, true), "") << "stretched, smooth";
    weston_->press_key(KEY_ENTER, {KEY_LEFTALT});
    EXPECT_EQ(check(0, 112, 1280, 800, false), "") << "aspect kept";
    weston_->press_key(KEY_ENTER, {KEY_LEFTALT});
    EXPECT_EQ(check(0, 112, 1280, 800, true), "") << "aspect kept, smooth";
    weston_->press_key(KEY_ENTER, {KEY_LEFTALT});
    const auto back = weston_->wait_window(
        caption,
        [](const snarkwobble::testing::wayland_window& w) {
            return !w.fullscreen && w.width == 640 && w.height == 400;
        },
        frame_bound);
    ASSERT_TRUE(back) << "not back to the 640 x 400 window";
    window_ = *back;
    // No Enter reached the line.
    EXPECT_NE(wait_for_screen({}), 0);
}

TEST_F(program_on_weston, at_output_scale_2_every_pixel_is_a_2_by_2_block) {
    weston_settings settings;
    settings.scale = 2;
    ASSERT_NO_FATAL_FAILURE(start(settings));
    EXPECT_EQ(window_.width, 640);
    EXPECT_EQ(window_.height, 400);
    EXPECT_EQ(window_.buffer_scale, 2);
    chat_screen screen;
    EXPECT_EQ(wait_for_screen(screen, 2), 3);
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "one"));
}

TEST_F(program_on_weston, the_close_request_ends_it_with_status_0_the_window_staying_till_then) {
    for (const bool at_closing_prompt : {false, true}) {
        SCOPED_TRACE(at_closing_prompt ? "at the closing prompt" : "while typing");
        ASSERT_NO_FATAL_FAILURE(start());
        chat_screen screen;
        screen.typing = at_closing_prompt ? "" : "abc";
        screen.closing_prompt = at_closing_prompt;
        weston_->type_text(at_closing_prompt ? "ragequit\n" : "abc");
        ASSERT_NE(wait_for_screen(screen), 0);
        ASSERT_TRUE(weston_->close_window(caption));
        // The request goes to the runtime: the window stays while the
        // process runs (its files are closed early in its exit, before it
        // is a zombie: a window gone then went with the process).
        for (const auto end = clock_type::now() + exit_bound;
             !wait_ended(program_.pid(), std::chrono::milliseconds(0)) && clock_type::now() < end;) {
            const bool listed = weston_->find_window(caption, std::chrono::milliseconds(0)).has_value();
            ASSERT_TRUE(listed || !has_open_files(program_.pid())) << "the window went while the process ran";
        }
        expect_ended(0);
        EXPECT_TRUE(weston_->wait_window_gone(caption));
        program_ = {};
        weston_.reset();
    }
}

TEST_F(program_on_weston, ragequit_prompts_then_any_key_ends_with_status_0) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "hello"));
    weston_->type_text("ragequit\n");
    screen.closing_prompt = true;
    ASSERT_NE(wait_for_screen(screen), 0);
    // Modifiers alone store no key: nothing ends yet.
    for (const int key : {KEY_LEFTSHIFT, KEY_LEFTCTRL, KEY_LEFTALT, KEY_RIGHTSHIFT}) weston_->press_key(key);
    EXPECT_EQ(program_.wait_exit(std::chrono::milliseconds(500)), std::nullopt);
    weston_->press_key(KEY_X);
    expect_ended(0);
}

TEST_F(program_on_weston, ctrl_pause_and_ctrl_scroll_lock_end_it_with_status_0) {
    for (const int key : {KEY_PAUSE, KEY_SCROLLLOCK}) {
        SCOPED_TRACE(key == KEY_PAUSE ? "Ctrl+Pause" : "Ctrl+Scroll Lock");
        ASSERT_NO_FATAL_FAILURE(start());
        chat_screen screen;
        weston_->type_text("abc");
        screen.typing = "abc";
        ASSERT_NE(wait_for_screen(screen), 0);
        weston_->press_key(key, {KEY_LEFTCTRL});
        expect_ended(0);
        program_ = {};
        weston_.reset();
    }
}

// Started in a deleted directory the program reports error 51 in a box of
// its own, a toplevel beside the chat window (untitled: the error comes
// before the chat names it).
TEST_F(program_on_weston, an_error_box_answered_no_ends_it_and_yes_goes_on) {
    const std::string box = "Unhandled Error #51", untitled = "Untitled";
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ASSERT_NO_FATAL_FAILURE(start({}, {}, box, true));
        ASSERT_TRUE(weston_->find_window(untitled, window_bound)) << "no chat window beside the box";
        ASSERT_TRUE(weston_->wait_window(box, [](const snarkwobble::testing::wayland_window& w) {
            return w.activated;
        })) << "the box has not the keyboard";
        weston_->press_key(yes ? KEY_Y : KEY_N);
        EXPECT_TRUE(weston_->wait_window_gone(box));
        if (yes) {
            // The chat goes on: it still takes a line and its closing key.
            EXPECT_EQ(program_.wait_exit(std::chrono::milliseconds(500)), std::nullopt) << program_.output();
            weston_->type_text("ragequit\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            weston_->press_key(KEY_X);
        }
        expect_ended(0);
        program_ = {};
        weston_.reset();
    }
}

// The compositor gone at once, as in a crash: one line says so and the
// program ends with status 1 within a second (a hang bound), not by a signal.
TEST_F(program_on_weston, the_compositor_killed_ends_it_with_status_1_within_a_second) {
    ASSERT_NO_FATAL_FAILURE(start());
    chat_screen screen;
    weston_->type_text("abc");
    screen.typing = "abc";
    ASSERT_NE(wait_for_screen(screen), 0);
    const pid_t group = program_.pid();
    const auto killed = clock_type::now();
    weston_->kill_compositor();
    EXPECT_TRUE(wait_ended(group, std::chrono::milliseconds(1000 * sanitizer_slowdown)))
        << "still running a second after the compositor went";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - killed);
    std::cout << "ended " << took.count() << " ms after the compositor was killed\n";
    EXPECT_TRUE(running_in_group(group).empty()) << "processes left behind";
    EXPECT_EQ(program_.wait_exit(exit_bound), std::optional<int>(1)) << program_.output();
    EXPECT_EQ(program_lines(program_.output()).size(), 1u) << program_.output();
}

// Frame buffers the system refuses (here: an address-space limit below the
// three buffers of a window 16 times the frame) leave the window without a
// picture; the debug channel tells why, and only when asked. Not under the
// sanitizers, whose shadow memory no such limit leaves room for.
TEST(program_on_weston_debug, buffers_refused_are_told_on_the_debug_channel_only) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit leaves the sanitizers no room";
#else
    if (const std::string why = weston_missing(); !why.empty()) GTEST_SKIP() << why;
    weston_server weston(weston_settings{});
    ASSERT_TRUE(weston.ok()) << weston.error();
    const std::string told = "snarkwobble: wayland: no frame buffers of 10240 x 6400 (mmap: ";
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "SNARKWOBBLE_DEBUG=wayland" : "SNARKWOBBLE_DEBUG unset");
        // 600 MB of address space: the program runs, 3 x 262 MB of buffers do not fit.
        child_process program = weston.launch(
            "/bin/sh", {"-c", "ulimit -v 600000 && exec \"$0\" --wayland --scale 16", SNARKWOBBLE_PROGRAM},
            {asked ? "SNARKWOBBLE_DEBUG=wayland" : "SNARKWOBBLE_DEBUG="});
        ASSERT_TRUE(program.started());
        if (asked) {
            EXPECT_TRUE(program.wait_output(told, 15s)) << program.output();
        } else {
            // Long enough for the line to have come when asked for.
            std::this_thread::sleep_for(3s);
            EXPECT_EQ(program.output().find("snarkwobble: wayland:"), std::string::npos) << program.output();
        }
        EXPECT_TRUE(program.running()) << program.output();
        program.kill_now();
    }
#endif
}

}  // namespace
}  // namespace snarkwobble::testing
