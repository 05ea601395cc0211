// The real program under a private X server: real key events in, the
// window's pixels read back and compared with the frame the page should give.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "chat/chat.h"
#include "tests/end_to_end/chat_screen.h"
#include "tests/end_to_end/configure_events.h"
#include "tests/support/run_settings.h"
#include "tests/support/x11_harness.h"
#include "x11/display.h"

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;

const std::string caption = window_caption;

// Start-up waits up to a second for the wall clock; sanitizer builds are slow.
constexpr auto window_bound = 30s;
constexpr auto frame_bound = 15s;
constexpr auto exit_bound = 15s;

struct comparison {
    bool equal = false;
    std::string detail;
};

comparison compare(const window_image& image, const expected_frame& frame) {
    comparison c;
    if (image.width != frame.width || image.height != frame.height) {
        c.detail = "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
        return c;
    }
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        if (image.pixels[i] != frame.pixels[i]) {
            if (differing++ == 0) first = i;
        }
    }
    c.equal = differing == 0;
    if (!c.equal) {
        std::ostringstream out;
        out << differing << " pixels differ, first at (" << first % frame.width << ", " << first / frame.width
            << "): " << std::hex << image.pixels[first] << " instead of " << frame.pixels[first];
        c.detail = out.str();
    }
    return c;
}

bool has_open_files(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator files("/proc/" + std::to_string(pid) + "/fd", error);
    return !error && files != std::filesystem::directory_iterator();
}

// The frame as a window at scale n shows it: every pixel an n x n block.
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

// The window is `width` x `height` and its size hints hold it there.
void expect_fixed_size(const x_server& server, x_window window, int width, int height) {
    int shown_width = 0, shown_height = 0;
    ASSERT_TRUE(server.window_size(window, shown_width, shown_height));
    EXPECT_EQ(shown_width, width);
    EXPECT_EQ(shown_height, height);
    const size_hints hints = server.normal_hints(window);
    EXPECT_TRUE(hints.has_min && hints.has_max);
    EXPECT_EQ(hints.min_width, width);
    EXPECT_EQ(hints.max_width, width);
    EXPECT_EQ(hints.min_height, height);
    EXPECT_EQ(hints.max_height, height);
}

class program_window : public ::testing::Test {
protected:
    // `scale` is the window's scale the arguments ask for: what the pictures
    // are compared against. `environment` is added to the program's.
    void start(bool with_window_manager = false, std::vector<std::string> arguments = {}, int scale = 1,
               std::vector<std::string> environment = {}) {
        scale_ = scale;
        server_ = std::make_unique<x_server>(with_window_manager);
        ASSERT_TRUE(server_->ok()) << server_->error();
        arguments.insert(arguments.begin(), {"-geometry", "+0+0"});
        program_ = server_->launch(SNARKWOBBLE_PROGRAM, arguments, std::move(environment));
        ASSERT_TRUE(program_.started());
        window_ = server_->find_window(caption, window_bound);
        ASSERT_NE(window_, 0u) << "no window captioned \"" << caption << "\"; output: " << program_.output();
        server_->focus(window_);
    }

    // Polls the window until it shows `screen` in either blink phase. Returns
    // the phases seen matching (bit 0 hidden, bit 1 shown), 0 at the bound.
    // from_screen: read what the screen shows at the window's place (at
    // 0, 0), not the window's own contents, which the server may keep while
    // another window covers it.
    int wait_for_screen(const chat_screen& screen, int phases_wanted = 1, std::chrono::milliseconds bound = frame_bound,
                        bool from_screen = false) {
        const expected_frame hidden = scaled_by(expected_chat_frame(screen, false), scale_);
        const expected_frame shown = scaled_by(expected_chat_frame(screen, true), scale_);
        int seen = 0;
        std::string last;
        const auto end = clock_type::now() + bound;
        while (clock_type::now() < end) {
            const window_image image =
                from_screen ? server_->read_screen(0, 0, 640 * scale_, 400 * scale_) : server_->read_pixels(window_);
            const comparison a = compare(image, hidden), b = compare(image, shown);
            if (a.equal) seen |= 1;
            if (b.equal) seen |= 2;
            if (!a.equal && !b.equal) last = a.detail;
            if (std::popcount(static_cast<unsigned>(seen)) >= phases_wanted) return seen;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "window never showed the expected screen: " << last;
        return 0;
    }

    void type_line(chat_screen& screen, const std::string& line) {
        for (char c : line) {
            server_->type_text(std::string(1, c));
            screen.typing += c;
            ASSERT_NE(wait_for_screen(screen), 0) << "after typing '" << c << "' of \"" << line << "\"";
        }
        server_->press_key(XK_Return);
        screen.entered.push_back(screen.typing);
        screen.typing.clear();
        ASSERT_NE(wait_for_screen(screen), 0) << "after entering \"" << line << "\"";
    }

    // The close box's message while the program runs: the window must stay
    // until the process has ended, and the status must be 0.
    void close_and_expect_clean_exit() {
        server_->send_delete_window(window_);
        const auto end = clock_type::now() + exit_bound;
        while (clock_type::now() < end) {
            const bool exists = server_->window_exists(window_);
            // Files are closed early in a process's exit, before it can be
            // reaped: a window gone then went with the process.
            const bool alive = has_open_files(program_.pid());
            if (!program_.running()) break;
            ASSERT_TRUE(exists || !alive) << "the window went away while the process still ran";
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(program_.wait_exit(1s), std::optional<int>(0)) << program_.output();
    }

    // Five slow presses of Alt+Enter, each checked before the next, from the
    // window through the four full-screen states and back (with the
    // full-screen tests).
    void step_through_the_cycle();

    std::unique_ptr<x_server> server_;
    child_process program_;
    x_window window_ = 0;
    int scale_ = 1;
};

TEST_F(program_window, opens_captioned_at_640_by_400_without_sizing) {
    start();
    EXPECT_EQ(server_->caption(window_), caption);
    expect_fixed_size(*server_, window_, 640, 400);
}

TEST_F(program_window, first_screen_shows_hint_prompt_and_blinking_cursor) {
    start();
    // Both phases must be seen: the cursor at row 24, column 2 blinks.
    EXPECT_EQ(wait_for_screen({}, 2), 3);

    // Independent of the composer: ">" is cyan, its background black.
    const window_image image = server_->read_pixels(window_);
    std::set<std::uint32_t> prompt_colours;
    for (int y = 23 * 16; y < 24 * 16; ++y)
        for (int x = 0; x < 8; ++x) prompt_colours.insert(image.at(x, y));
    EXPECT_EQ(prompt_colours, (std::set<std::uint32_t>{0xFF000000u, 0xFF00AAAAu}));
}

TEST_F(program_window, worked_example_typed_key_by_key) {
    start();
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    for (const char* line : {"one", "two", "three", "four"}) {
        ASSERT_NO_FATAL_FAILURE(type_line(screen, line));
    }
    // Independent of the composer: the last user line (row 21) is green, the
    // reply below it (row 22) cyan, both on black.
    const window_image image = server_->read_pixels(window_);
    const auto colours_of_row = [&](int row) {
        std::set<std::uint32_t> colours;
        for (int y = (row - 1) * 16; y < row * 16; ++y)
            for (int x = 0; x < 640; ++x) colours.insert(image.at(x, y));
        return colours;
    };
    EXPECT_EQ(colours_of_row(21), (std::set<std::uint32_t>{0xFF000000u, 0xFF00AA00u}));
    EXPECT_EQ(colours_of_row(22), (std::set<std::uint32_t>{0xFF000000u, 0xFF00AAAAu}));
}

TEST_F(program_window, backspace_takes_back_the_last_character) {
    start();
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    server_->type_text("onx");
    screen.typing = "onx";
    ASSERT_NE(wait_for_screen(screen), 0);
    server_->press_key(XK_BackSpace);
    screen.typing = "on";
    ASSERT_NE(wait_for_screen(screen), 0);
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "e"));
    EXPECT_EQ(screen.entered.back(), "one");
}

// The orders people press modifiers in, and the focus going elsewhere while
// one is held: afterwards the line is still typeable and Enter sends it
// (a stuck Alt would swallow the letter and make Enter step full screen).
TEST_F(program_window, the_line_stays_typeable_whatever_order_modifiers_come_up_in) {
    start();
    const x_window other = server_->create_window("another client", 800, 600);
    ASSERT_NE(other, 0u);
    server_->focus(window_);
    struct event {
        x_keysym key;  // 0: the focus moves (to the other window, then back)
        bool pressed;
    };
    struct row {
        const char* name;
        std::vector<event> events;
    };
    const row rows[] = {
        {"Alt Shift Alt-up Shift-up", {{XK_Alt_L, true}, {XK_Shift_L, true}, {XK_Alt_L, false}, {XK_Shift_L, false}}},
        {"Shift Alt Alt-up Shift-up", {{XK_Shift_L, true}, {XK_Alt_L, true}, {XK_Alt_L, false}, {XK_Shift_L, false}}},
        {"Alt released in another window", {{XK_Alt_L, true}, {0, true}, {XK_Alt_L, false}, {0, false}}},
        {"Ctrl released in another window", {{XK_Control_L, true}, {0, true}, {XK_Control_L, false}, {0, false}}},
    };
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const auto& e : r.events) {
            if (e.key == 0)
                server_->focus(e.pressed ? other : window_);
            else
                server_->key_event(e.key, e.pressed);
        }
        ASSERT_NO_FATAL_FAILURE(type_line(screen, "ok"));
        int width = 0, height = 0;
        ASSERT_TRUE(server_->window_size(window_, width, height));
        EXPECT_EQ(width * 10000 + height, 640 * 10000 + 400) << "Enter stepped full screen";
    }
}

// What desktop keyboards put in the line: dead keys and Compose under
// layouts switched while the program runs (Windows-1252 bytes), AltGr, the
// keypad in both Num Lock states and with Ctrl, and Ctrl+Enter after Dvorak
// replaced the layout (a line feed, which the editor ignores, not Ctrl of
// the key that carried J at start-up, which would take a character back).
TEST_F(program_window, desktop_layouts_and_the_keypad_type_what_the_key_table_gives) {
    // The Compose table must not depend on this machine's locale or a
    // user's ~/.XCompose.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("window_test_home_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    start(false, {}, 1,
          {"LC_ALL=C", "LC_CTYPE=", "LANG=", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string()});
    constexpr unsigned AS_LEVEL = 0x100;  // Shift as the keysym's level needs
    constexpr unsigned ALTGR = 0x200;     // AltGr, the right Alt key, held
    struct press {
        x_keysym key;
        unsigned modifiers = AS_LEVEL;
    };
    struct row {
        const char* name;
        std::vector<std::string> layout;  // setxkbmap arguments; empty: unchanged
        std::vector<press> presses;
        std::string typed;
    };
    const std::vector<std::string> german = {"-layout", "de", "-option", "", "-option", "compose:menu"};
    const std::vector<std::string> french = {"-layout", "fr", "-option", "", "-option", "compose:menu"};
    const std::vector<std::string> dvorak = {"-layout", "us", "-variant", "dvorak", "-option", ""};
    const std::vector<std::string> us = {"-layout", "us", "-option", ""};
    const row rows[] = {
        {"de: dead acute, e", german, {{XK_dead_acute}, {XK_e}}, "\xE9"},
        {"de: Compose C =", {}, {{XK_Multi_key}, {XK_C}, {XK_equal}}, "\x80"},
        {"de: AltGr+q", {}, {{XK_q, ALTGR}}, "@"},
        {"de: AltGr+e", {}, {{XK_e, ALTGR}}, "\x80"},
        {"fr: dead circumflex, e", french, {{XK_dead_circumflex}, {XK_e}}, "\xEA"},
        {"fr: dead diaeresis, i", {}, {{XK_dead_diaeresis}, {XK_i}}, "\xEF"},
        {"Dvorak: j", dvorak, {{XK_j}}, "j"},
        {"Dvorak: Ctrl+Enter", {}, {{XK_Return, CTRL}}, ""},
        {"Num Lock on: keypad 1", us, {{XK_Num_Lock, NO_MODIFIER}, {XK_KP_1, NO_MODIFIER}}, "1"},
        {"Num Lock on: Ctrl+keypad 2, 3, 7",
         {},
         {{XK_KP_2, CTRL}, {XK_KP_3, CTRL}, {XK_KP_7, CTRL}, {XK_KP_Decimal, CTRL}},
         ""},
        {"Num Lock on: Shift+keypad 4 moves", {}, {{XK_KP_4, SHIFT}}, ""},
        {"Num Lock off: keypad 5 and Delete",
         {},
         {{XK_Num_Lock, NO_MODIFIER}, {XK_KP_5, NO_MODIFIER}, {XK_KP_Delete, NO_MODIFIER}},
         ""},
        {"Num Lock off: Shift+keypad 6", {}, {{XK_KP_6, SHIFT}}, "6"},
    };
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.layout.empty()) {
            ASSERT_TRUE(server_->set_keyboard_layout(r.layout));
            std::this_thread::sleep_for(100ms);
        }
        // Something to take back, were a key read as Backspace.
        server_->type_text("x");
        screen.typing += 'x';
        for (const press& p : r.presses) {
            if (p.modifiers == AS_LEVEL) {
                server_->type_keysym(p.key);
            } else if (p.modifiers == ALTGR) {
                const unsigned altgr = server_->keycode_by_name("RALT");
                server_->keycode_event(altgr, true);
                server_->press_key(p.key);
                server_->keycode_event(altgr, false);
            } else {
                server_->press_key(p.key, p.modifiers);
            }
        }
        screen.typing += r.typed;
        ASSERT_NE(wait_for_screen(screen), 0) << "typed so far: " << screen.typing;
    }
    server_->press_key(XK_Return);
    screen.entered.push_back(screen.typing);
    screen.typing.clear();
    EXPECT_NE(wait_for_screen(screen), 0);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

// Random presses and releases of keys that type nothing themselves, the
// focus moving to another client and back in between: once every key is up
// and the window has the focus, the next letter echoes as itself. The seed
// is printed; SNARKWOBBLE_SEED=<seed> repeats a run.
TEST_F(program_window, after_random_interleavings_of_keys_and_focus_moves_a_letter_echoes) {
    const std::uint64_t seed = run_seed();
    std::printf("interleaving seed %llu\n", static_cast<unsigned long long>(seed));
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);
    start();
    const x_window other = server_->create_window("another client", 800, 600);
    ASSERT_NE(other, 0u);
    server_->focus(window_);
    const x_keysym keys[] = {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_F3, XK_Left};
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    for (int episode = 0; episode < 20; ++episode) {
        std::ostringstream trace;
        std::vector<x_keysym> held;
        bool focused = true;
        const int length = std::uniform_int_distribution<int>(1, 10)(random);
        for (int i = 0; i < length; ++i) {
            const int choice = std::uniform_int_distribution<int>(0, 5)(random);
            if (choice == 0) {
                server_->focus(focused ? other : window_);
                focused = !focused;
                trace << (focused ? " back" : " away");
            } else if (choice <= 2 && !held.empty()) {
                const auto at = std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(random);
                server_->key_event(held[at], false);
                trace << " -" << held[at];
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                const x_keysym k = keys[std::uniform_int_distribution<std::size_t>(0, std::size(keys) - 1)(random)];
                if (std::find(held.begin(), held.end(), k) != held.end()) continue;
                server_->key_event(k, true);
                trace << " +" << k;
                held.push_back(k);
            }
        }
        std::shuffle(held.begin(), held.end(), random);
        for (const x_keysym k : held) {
            server_->key_event(k, false);
            trace << " -" << k;
        }
        if (!focused) server_->focus(window_);
        SCOPED_TRACE("episode " + std::to_string(episode) + ":" + trace.str());
        server_->press_key(XK_x);
        screen.typing += 'x';
        ASSERT_NE(wait_for_screen(screen), 0);
    }
}

TEST_F(program_window, ragequit_prompts_then_any_key_ends_with_status_0) {
    start();
    chat_screen screen;
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "hello"));
    server_->type_text("ragequit");
    server_->press_key(XK_Return);
    chat_screen closing = screen;
    closing.closing_prompt = true;
    ASSERT_NE(wait_for_screen(closing), 0);
    // The prompt waits for a key that stores a pair: nothing ends the process
    // on its own, nor do keys that store none.
    for (const x_keysym key : {XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Shift_R}) server_->press_key(key);
    EXPECT_EQ(program_.wait_exit(500ms), std::nullopt);
    EXPECT_NE(wait_for_screen(closing), 0);
    server_->press_key(XK_x);
    EXPECT_EQ(program_.wait_exit(exit_bound), std::optional<int>(0)) << program_.output();
}

TEST_F(program_window, close_request_while_typing_ends_with_status_0) {
    start();
    chat_screen screen;
    server_->type_text("abc");
    screen.typing = "abc";
    ASSERT_NE(wait_for_screen(screen), 0);
    close_and_expect_clean_exit();
}

TEST_F(program_window, close_request_at_the_closing_prompt_ends_with_status_0) {
    start();
    chat_screen closing;
    closing.closing_prompt = true;
    server_->type_text("ragequit");
    server_->press_key(XK_Return);
    ASSERT_NE(wait_for_screen(closing), 0);
    close_and_expect_clean_exit();
}

// Ctrl+Pause, and Ctrl+Scroll Lock for keyboards without a Pause key: were
// the closing prompt shown instead, it would wait for a key.
TEST_F(program_window, break_key_ends_with_status_0_without_the_prompt) {
    for (const x_keysym key : {XK_Pause, XK_Scroll_Lock}) {
        SCOPED_TRACE(key == XK_Pause ? "Ctrl+Pause" : "Ctrl+Scroll Lock");
        start();
        chat_screen screen;
        server_->type_text("abc");
        screen.typing = "abc";
        ASSERT_NE(wait_for_screen(screen), 0);
        server_->press_key(key, CTRL);
        EXPECT_EQ(program_.wait_exit(exit_bound), std::optional<int>(0)) << program_.output();
        if (program_.running()) program_ = {};
    }
}

// Keys typed faster than any person types, 1 ms apart: each one wakes the
// editor, which takes every waiting key before it sleeps again, so the ring
// never fills; the line keeps exactly its first 255 bytes.
TEST_F(program_window, a_300_character_line_at_1_ms_a_key_keeps_its_first_255_bytes) {
    start();
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);
    std::string typed;
    for (int k = 0; k < 300; ++k) typed += static_cast<char>('a' + k % 26);
    auto next = clock_type::now();
    for (const char c : typed) {
        server_->key_event(static_cast<x_keysym>(c), true);
        server_->key_event(static_cast<x_keysym>(c), false);
        next += 1ms;
        std::this_thread::sleep_until(next);
    }
    screen.typing = typed.substr(0, 255);
    ASSERT_NE(wait_for_screen(screen), 0);
    server_->press_key(XK_Return);
    screen.entered.push_back(screen.typing);
    screen.typing.clear();
    EXPECT_NE(wait_for_screen(screen), 0);
}

// Without a compositor a covered window loses its pixels; when it is
// uncovered it must paint them again at once, also while the program is
// paused (then with the picture shown when the pause began).
TEST_F(program_window, covered_and_uncovered_it_is_repainted_also_while_paused) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        start();
        ASSERT_NE(wait_for_screen({}), 0);
        if (paused) {
            server_->press_key(XK_Pause);
            std::this_thread::sleep_for(200ms);  // the pause is in force
        }
        const x_window cover = server_->cover_screen(0, 0, 640, 400);
        const auto end = clock_type::now() + frame_bound;
        while (server_->read_screen(320, 200, 1, 1).at(0, 0) != 0xFFFFFFFFu && clock_type::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(server_->read_screen(320, 200, 1, 1).at(0, 0), 0xFFFFFFFFu) << "the cover never showed";
        server_->destroy_window(cover);
        EXPECT_NE(wait_for_screen({}, 1, 2s, true), 0) << "not repainted after being uncovered";
        close_and_expect_clean_exit();
    }
}

// ---------------------------------------------------------------------------
// Which display the program opens.

child_process launch_without_display_variable(const std::vector<std::string>& args) {
    child_process::options o;
    o.path = SNARKWOBBLE_PROGRAM;
    o.args = args;
    o.display = "";  // DISPLAY unset
    return child_process(o);
}

TEST(program_display, without_any_display_it_says_so_and_ends_with_status_1) {
    child_process program = launch_without_display_variable({});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_exit(exit_bound), std::optional<int>(1));
    // Neither a Wayland compositor nor an X display: the line names both.
    EXPECT_EQ(program.output(), no_display_message("", "", false) + "\n");
}

TEST(program_display, the_display_option_opens_the_window_there) {
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    child_process program =
        launch_without_display_variable({"-display", server.display_name(), "-geometry", "640x400+0+0"});
    ASSERT_TRUE(program.started());
    const x_window window = server.find_window(caption, window_bound);
    ASSERT_NE(window, 0u) << "no window; output: " << program.output();
    server.send_delete_window(window);
    EXPECT_EQ(program.wait_exit(exit_bound), std::optional<int>(0)) << program.output();
}

// DISPLAY names one server and -display another: every connection of the
// program belongs to the named one, so the other going away is nothing to it.
TEST_F(program_window, the_display_option_wins_over_display_for_every_connection) {
    x_server environment_server;
    ASSERT_TRUE(environment_server.ok()) << environment_server.error();
    server_ = std::make_unique<x_server>();
    ASSERT_TRUE(server_->ok()) << server_->error();
    program_ = environment_server.launch(SNARKWOBBLE_PROGRAM,
                                         {"-display", server_->display_name(), "-geometry", "640x400+0+0"});
    ASSERT_TRUE(program_.started());
    window_ = server_->find_window(caption, window_bound);
    ASSERT_NE(window_, 0u) << "no window on the named display; output: " << program_.output();
    server_->focus(window_);
    chat_screen screen;
    ASSERT_NE(wait_for_screen(screen), 0);

    environment_server.kill_server();
    std::this_thread::sleep_for(300ms);  // many lock-key reads
    ASSERT_TRUE(program_.running()) << "ended with DISPLAY's server: " << program_.output();
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "still here"));
    close_and_expect_clean_exit();
}

// A display FreeGLUT cannot open, found only once the other threads run: the
// process must end with status 1, not crash in exit handlers run under them.
// Several at once, since such a crash depends on timing.
TEST(program_display, a_display_option_that_cannot_be_opened_ends_with_status_1) {
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string missing_screen = server.display_name() + ".7";
    std::vector<child_process> programs;
    for (int i = 0; i < 8; ++i) programs.push_back(server.launch(SNARKWOBBLE_PROGRAM, {"-display", missing_screen}));
    for (auto& program : programs) {
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.wait_exit(exit_bound), std::optional<int>(1)) << program.output();
        EXPECT_NE(program.output().find("'" + missing_screen + "'"), std::string::npos) << program.output();
    }
}

// ---------------------------------------------------------------------------
// Scaled pictures. The window is 1280 x 1024 in full screen; the frame is
// compared at sample points away from texel edges, where nearest sampling
// must give exactly the texel.

struct scaled_check {
    std::size_t mismatches = 0, samples = 0, blended = 0, bar_faults = 0;
};

scaled_check check_scaled(const window_image& image, const expected_frame& frame, int x0, int y0, int vw, int vh) {
    scaled_check c;
    const std::set<std::uint32_t> colours(frame.pixels.begin(), frame.pixels.end());
    const double sx = static_cast<double>(vw) / frame.width, sy = static_cast<double>(vh) / frame.height;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t pixel = image.at(x, y);
            const bool inside = x >= x0 && x < x0 + vw && y >= y0 && y < y0 + vh;
            if (!inside) {
                if (pixel != 0xFF000000u) ++c.bar_faults;
                continue;
            }
            if (colours.count(pixel) == 0) ++c.blended;
            const double u = (x - x0 + 0.5) / sx, v = (y - y0 + 0.5) / sy;
            const double fu = u - static_cast<int>(u), fv = v - static_cast<int>(v);
            if (fu < 0.1 || fu > 0.9 || fv < 0.1 || fv > 0.9) continue;
            ++c.samples;
            if (pixel !=
                frame.pixels[static_cast<std::size_t>(static_cast<int>(v)) * frame.width + static_cast<int>(u)])
                ++c.mismatches;
        }
    }
    return c;
}

enum class picture { sharp, smooth };

// Polls until the window shows the first screen scaled into (x0, y0, vw, vh).
// The window is `width` x `height` (the screen's size unless told).
bool wait_for_scaled(const x_server& server, x_window window, int x0, int y0, int vw, int vh, picture kind,
                     std::string& detail, int width = 1280, int height = 1024) {
    const expected_frame frames[2] = {expected_chat_frame({}, false), expected_chat_frame({}, true)};
    const auto end = clock_type::now() + frame_bound;
    while (clock_type::now() < end) {
        const window_image image = server.read_pixels(window);
        if (image.width == width && image.height == height) {
            for (const auto& frame : frames) {
                const scaled_check c = check_scaled(image, frame, x0, y0, vw, vh);
                const bool ok = c.bar_faults == 0 && c.samples > 0 &&
                                (kind == picture::sharp ? c.mismatches == 0 && c.blended == 0 : c.blended > 0);
                if (ok) return true;
                detail = "bars " + std::to_string(c.bar_faults) + ", mismatches " + std::to_string(c.mismatches) +
                         " of " + std::to_string(c.samples) + ", blended " + std::to_string(c.blended);
            }
        } else {
            detail = "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void program_window::step_through_the_cycle() {
    const x_server& server = *server_;
    const x_window window = window_;
    std::string detail;

    server.press_key(XK_Return, ALT);  // full screen, stretched, sharp
    ASSERT_TRUE(server.wait_window_size(window, 1280, 1024, frame_bound));
    EXPECT_TRUE(wait_for_scaled(server, window, 0, 0, 1280, 1024, picture::sharp, detail)) << detail;

    server.press_key(XK_Return, ALT);  // stretched, smooth
    EXPECT_TRUE(wait_for_scaled(server, window, 0, 0, 1280, 1024, picture::smooth, detail)) << detail;

    // Aspect kept on 1280 x 1024: 800 rows from row 112, black above and below.
    server.press_key(XK_Return, ALT);
    EXPECT_TRUE(wait_for_scaled(server, window, 0, 112, 1280, 800, picture::sharp, detail)) << detail;

    server.press_key(XK_Return, ALT);  // aspect kept, smooth
    EXPECT_TRUE(wait_for_scaled(server, window, 0, 112, 1280, 800, picture::smooth, detail)) << detail;

    server.press_key(XK_Return, ALT);  // back to the window, 1:1
    ASSERT_TRUE(server.wait_window_size(window, 640, 400, frame_bound));
    // No Enter reached the line: still the first screen, hint and empty prompt.
    EXPECT_NE(wait_for_screen({}), 0);
    const size_hints hints = server.normal_hints(window);
    EXPECT_TRUE(hints.has_min && hints.has_max && hints.min_width == 640 && hints.max_height == 400);
}

TEST_F(program_window, alt_enter_steps_through_the_five_states) {
    start(true);
    ASSERT_TRUE(server_->has_window_manager());
    ASSERT_NE(wait_for_screen({}), 0);
    step_through_the_cycle();
}

// Alt+Enter far faster than the window manager answers: each burst of 50
// (ten whole turns of the cycle) ends back in the 640 x 400 window, and five
// slow presses after it still step through every state.
TEST_F(program_window, bursts_of_alt_enter_leave_the_cycle_working) {
    start(true);
    ASSERT_TRUE(server_->has_window_manager());
    ASSERT_NE(wait_for_screen({}), 0);
    for (int burst = 1; burst <= 3; ++burst) {
        SCOPED_TRACE(::testing::Message() << "after burst " << burst);
        for (int k = 0; k < 50; ++k) server_->press_key(XK_Return, ALT);
        // Settled: 640 x 400 showing the first screen, and still so a while later.
        ASSERT_NE(wait_for_screen({}), 0);
        std::this_thread::sleep_for(500ms);
        ASSERT_NE(wait_for_screen({}), 0);
        ASSERT_NO_FATAL_FAILURE(step_through_the_cycle());
    }
}

TEST_F(program_window, a_larger_size_is_answered_by_a_reshape_back) {
    start();
    ASSERT_NE(wait_for_screen({}), 0);
    watch_configure_events(server_->connection(), window_);
    // With no window manager the request takes effect at once, as a maximise would.
    server_->request_size(window_, 1000, 800);

    bool grown = false, back = false;
    const auto end = clock_type::now() + frame_bound;
    while (!back && clock_type::now() < end) {
        for (const auto& [width, height] : take_configured_sizes(server_->connection(), window_)) {
            if (width == 1000 && height == 800) grown = true;
            if (grown && width == 640 && height == 400) back = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(grown) << "the window never took the larger size";
    EXPECT_TRUE(back) << "the program did not reshape the window back to 640 x 400";
    EXPECT_NE(wait_for_screen({}), 0);
}

// ---------------------------------------------------------------------------
// High-density screens: the window at a whole-number scale.

// Polls the window's configure events until a size other than the window's
// own has come and gone: it was grown to (width, height), then given back
// (own_width, own_height).
bool resized_and_answered(const x_server& server, x_window window, int width, int height, int own_width,
                          int own_height) {
    bool grown = false;
    const auto end = clock_type::now() + frame_bound;
    while (clock_type::now() < end) {
        for (const auto& [w, h] : take_configured_sizes(server.connection(), window)) {
            if (w == width && h == height) grown = true;
            if (grown && w == own_width && h == own_height) return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << (grown ? "the window was not reshaped back" : "the window never took the other size");
    return false;
}

TEST_F(program_window, at_scale_2_every_pixel_is_a_2_by_2_block_of_a_1280_by_800_window) {
    start(false, {"--scale", "2"}, 2);
    // Every window pixel against the 1 x frame scaled by 2, in both cursor
    // phases, then after a typed line.
    chat_screen screen;
    EXPECT_EQ(wait_for_screen(screen, 2), 3);
    ASSERT_NO_FATAL_FAILURE(type_line(screen, "hi"));

    expect_fixed_size(*server_, window_, 1280, 800);

    // Both a larger and a smaller size are answered by 1280 x 800.
    watch_configure_events(server_->connection(), window_);
    server_->request_size(window_, 1000, 600);
    EXPECT_TRUE(resized_and_answered(*server_, window_, 1000, 600, 1280, 800));
    server_->request_size(window_, 1600, 1000);
    EXPECT_TRUE(resized_and_answered(*server_, window_, 1600, 1000, 1280, 800));
    EXPECT_NE(wait_for_screen(screen), 0);
}

TEST_F(program_window, at_scale_2_full_screen_is_as_at_scale_1_and_leaving_it_gives_1280_by_800) {
    start(true, {"--scale", "2"}, 2);
    ASSERT_TRUE(server_->has_window_manager());
    // Framed by the window manager, a 1280-pixel client does not fit this
    // 1280-pixel screen whole, so the window's own pictures are checked only
    // in full screen here.
    ASSERT_TRUE(server_->wait_window_size(window_, 1280, 800, frame_bound));
    std::string detail;
    server_->press_key(XK_Return, ALT);  // full screen, stretched, sharp
    ASSERT_TRUE(server_->wait_window_size(window_, 1280, 1024, frame_bound));
    EXPECT_TRUE(wait_for_scaled(*server_, window_, 0, 0, 1280, 1024, picture::sharp, detail)) << detail;
    for (int press = 0; press < 4; ++press) server_->press_key(XK_Return, ALT);  // ... back to the window
    ASSERT_TRUE(server_->wait_window_size(window_, 1280, 800, frame_bound));
    const size_hints hints = server_->normal_hints(window_);
    EXPECT_TRUE(hints.has_min && hints.has_max && hints.min_width == 1280 && hints.max_height == 800);
}

// Without --scale the desktop's settings decide; the option beats them.
TEST(program_scale, follows_gdk_scale_else_xft_dpi_and_the_option_before_both) {
    struct scale_case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string resources;
        int width, height;
    };
    const scale_case cases[] = {
        {"gdk_scale", {}, {"GDK_SCALE=2"}, "", 1280, 800},
        {"xft_dpi", {}, {}, "Xft.dpi:\t192\n", 1280, 800},
        {"xft_dpi_rounded_down", {}, {}, "Xft.antialias:\t1\nXft.dpi:\t287\n", 1280, 800},
        {"gdk_scale_before_xft_dpi", {}, {"GDK_SCALE=1"}, "Xft.dpi:\t192\n", 640, 400},
        {"option_before_gdk_scale", {"--scale", "1"}, {"GDK_SCALE=2"}, "", 640, 400},
        {"option_before_xft_dpi", {"--scale=3"}, {}, "Xft.dpi:\t96\n", 1920, 1200},
    };
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_resources(c.resources);
        std::vector<std::string> arguments = {"-geometry", "+0+0"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        child_process program = server.launch(SNARKWOBBLE_PROGRAM, arguments, c.environment);
        ASSERT_TRUE(program.started());
        const x_window window = server.find_window(caption, window_bound);
        ASSERT_NE(window, 0u) << "no window; output: " << program.output();
        EXPECT_TRUE(server.wait_window_size(window, c.width, c.height, frame_bound));
        // The size comes with the window; the fixed-size hints just after it.
        size_hints hints = server.normal_hints(window);
        for (const auto end = clock_type::now() + frame_bound; !hints.has_max && clock_type::now() < end;) {
            std::this_thread::sleep_for(10ms);
            hints = server.normal_hints(window);
        }
        EXPECT_EQ(hints.min_width, c.width);
        EXPECT_EQ(hints.max_height, c.height);
        server.send_delete_window(window);
        EXPECT_EQ(program.wait_exit(exit_bound), std::optional<int>(0)) << program.output();
        ASSERT_TRUE(server.wait_window_gone(caption));
    }
}

// On a 1920 x 1080 screen the desktop's scale is kept to what fits (the
// work area when the desktop publishes one); the option is not, but says so.
TEST(program_scale, the_desktop_scale_fits_the_screen_and_a_larger_option_says_so) {
    struct room_case {
        const char* name;
        std::vector<std::string> arguments;
        std::string resources;
        std::vector<long> work_area;  // _NET_WORKAREA; empty: none
        int width, height;
        bool warned;
    };
    const room_case cases[] = {
        {"xft_dpi_288", {}, "Xft.dpi:\t288\n", {}, 1280, 800, false},
        {"xft_dpi_4000", {}, "Xft.dpi:\t4000\n", {}, 1280, 800, false},
        {"work_area", {}, "Xft.dpi:\t192\n", {0, 0, 1920, 700}, 640, 400, false},
        {"option_3", {"--scale", "3"}, "", {}, 1920, 1200, true},
    };
    x_server server(manager_kind::none, "1920x1080x24");
    ASSERT_TRUE(server.ok()) << server.error();
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_resources(c.resources);
        server.set_cardinals(server.root(), "_NET_WORKAREA", c.work_area);
        std::vector<std::string> arguments = {"-geometry", "+0+0"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        child_process program = server.launch(SNARKWOBBLE_PROGRAM, arguments);
        ASSERT_TRUE(program.started());
        const x_window window = server.find_window(caption, window_bound);
        ASSERT_NE(window, 0u) << "no window; output: " << program.output();
        EXPECT_TRUE(server.wait_window_size(window, c.width, c.height, frame_bound));
        server.send_delete_window(window);
        EXPECT_EQ(program.wait_exit(exit_bound), std::optional<int>(0)) << program.output();
        const std::string warning =
            "snarkwobble: --scale 3 gives a 1920 x 1200 window, larger than the 1920 x 1080 "
            "the screen has room for\n";
        const std::string output = program.output();
        if (c.warned) {
            EXPECT_EQ(output.find(warning), output.rfind(warning)) << "said more than once: " << output;
            EXPECT_NE(output.find(warning), std::string::npos) << output;
        } else {
            EXPECT_EQ(output.find("larger than"), std::string::npos) << output;
        }
        ASSERT_TRUE(server.wait_window_gone(caption));
    }
}

// ---------------------------------------------------------------------------
// Window managers that decide the window's size or state themselves.

namespace window_managers {

// Processor time the process used (user and system), in clock ticks.
std::int64_t process_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    std::int64_t user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoll(field);
        if (i == 15) system = std::stoll(field);
    }
    return user + system;
}

// Share of one core the process used over 3 s.
double cpu_at_rest(pid_t pid) {
    const std::int64_t before = process_ticks(pid);
    std::this_thread::sleep_for(3s);
    const std::int64_t after = process_ticks(pid);
    return static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / 3.0;
}

// A spin costs most of a core; at rest the program costs about 1 %. The
// bound leaves room for a loaded machine and a sanitizer build.
constexpr double rest_bound = 0.25;

// The first screen at the window's top-left, in either blink phase, with
// black beyond it: what a window larger than asked shows.
bool shows_at_top_left(const window_image& image, std::string& detail) {
    if (image.width < 640 || image.height < 400) {
        detail = "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
        return false;
    }
    for (const bool cursor : {false, true}) {
        const expected_frame frame = expected_chat_frame({}, cursor);
        std::size_t differing = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const std::uint32_t wanted =
                    x < 640 && y < 400 ? frame.pixels[static_cast<std::size_t>(y) * 640 + x] : 0xFF000000u;
                if (image.at(x, y) != wanted) ++differing;
            }
        if (differing == 0) return true;
        detail = std::to_string(differing) + " pixels differ";
    }
    return false;
}

bool wait_top_left(const x_server& server, x_window window, std::string& detail) {
    const auto end = clock_type::now() + frame_bound;
    while (clock_type::now() < end) {
        if (shows_at_top_left(server.read_pixels(window), detail)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool wait_state(const x_server& server, x_window window, bool full_screen) {
    const auto end = clock_type::now() + frame_bound;
    while (clock_type::now() < end) {
        if (server.has_window_state(window, "_NET_WM_STATE_FULLSCREEN") == full_screen) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

struct manager_case {
    manager_kind manager;
    bool grants_the_size;  // false: the manager keeps a size of its own (a tiling one)
    bool maximises;        // maximises the window though its size hints fix it
};

class window_manager_table : public ::testing::TestWithParam<manager_case> {
protected:
    void SetUp() override {
        server_ = std::make_unique<x_server>(GetParam().manager);
        ASSERT_TRUE(server_->ok()) << server_->error();
        program_ = server_->launch(SNARKWOBBLE_PROGRAM, {"-geometry", "+0+0"});
        ASSERT_TRUE(program_.started());
        window_ = server_->find_window(caption, window_bound);
        ASSERT_NE(window_, 0u) << "no window; output: " << program_.output();
        server_->focus(window_);
    }

    // The window as the manager leaves it: 640 x 400 where the size is
    // granted, another size otherwise, the screen readable at its top-left,
    // and the program at rest.
    void expect_window_at_rest(const char* when) {
        SCOPED_TRACE(when);
        std::string detail;
        EXPECT_TRUE(wait_top_left(*server_, window_, detail)) << detail;
        int width = 0, height = 0;
        ASSERT_TRUE(server_->window_size(window_, width, height));
        if (GetParam().grants_the_size) {
            EXPECT_TRUE(server_->wait_window_size(window_, 640, 400, frame_bound)) << width << "x" << height;
        } else {
            EXPECT_NE(width * 10000 + height, 640 * 10000 + 400) << "the manager was expected to refuse the size";
        }
        std::cout << manager_name(GetParam().manager) << ", " << when << ": window " << width << "x" << height << "\n";
        expect_rest(when);
    }

    void expect_rest(const char* when) {
        const double share = cpu_at_rest(program_.pid());
        std::cout << manager_name(GetParam().manager) << ", " << when << ": " << share * 100.0
                  << " % of a core over 3 s\n";
        EXPECT_LT(share, rest_bound) << when;
    }

    std::unique_ptr<x_server> server_;
    child_process program_;
    x_window window_ = 0;
};

TEST_P(window_manager_table, the_window_takes_what_it_is_given_and_rests) { expect_window_at_rest("as opened"); }

// A maximised window keeps the manager's size and shows the screen at its
// top-left; a manager that will not maximise it leaves it as it was.
TEST_P(window_manager_table, a_maximised_window_keeps_its_size_and_rests) {
    if (GetParam().manager == manager_kind::none) GTEST_SKIP() << "no manager to maximise it";
    std::string detail;
    ASSERT_TRUE(wait_top_left(*server_, window_, detail)) << detail;
    int width = 0, height = 0;
    ASSERT_TRUE(server_->window_size(window_, width, height));
    server_->change_window_state(window_, "_NET_WM_STATE_MAXIMIZED_VERT", true);
    server_->change_window_state(window_, "_NET_WM_STATE_MAXIMIZED_HORZ", true);
    if (GetParam().maximises) {
        const auto end = clock_type::now() + frame_bound;
        int now_width = width, now_height = height;
        while (now_width == width && now_height == height && clock_type::now() < end) {
            std::this_thread::sleep_for(20ms);
            server_->window_size(window_, now_width, now_height);
        }
        EXPECT_NE(now_width * 10000 + now_height, width * 10000 + height) << "not maximised";
        std::cout << manager_name(GetParam().manager) << ", maximised: window " << now_width << "x" << now_height
                  << "\n";
    } else {
        std::this_thread::sleep_for(500ms);
        int now_width = 0, now_height = 0;
        ASSERT_TRUE(server_->window_size(window_, now_width, now_height));
        EXPECT_EQ(now_width * 10000 + now_height, width * 10000 + height);
    }
    EXPECT_TRUE(wait_top_left(*server_, window_, detail)) << detail;
    expect_rest("maximised");
    EXPECT_TRUE(wait_top_left(*server_, window_, detail)) << detail;
}

// The manager's own full screen is the first full-screen state: the cycle
// goes on from it (smooth, aspect kept, aspect kept and smooth, window).
TEST_P(window_manager_table, the_cycle_goes_on_from_an_outside_full_screen) {
    if (GetParam().manager == manager_kind::none) GTEST_SKIP() << "no manager to make it full screen";
    std::string detail;
    ASSERT_TRUE(wait_top_left(*server_, window_, detail)) << detail;
    server_->change_window_state(window_, "_NET_WM_STATE_FULLSCREEN", true);
    ASSERT_TRUE(server_->wait_window_size(window_, 1280, 1024, frame_bound));
    EXPECT_TRUE(wait_for_scaled(*server_, window_, 0, 0, 1280, 1024, picture::sharp, detail)) << detail;
    expect_rest("in an outside full screen");

    server_->focus(window_);
    server_->press_key(XK_Return, ALT);  // stretched and smooth, still full screen
    EXPECT_TRUE(wait_for_scaled(*server_, window_, 0, 0, 1280, 1024, picture::smooth, detail)) << detail;
    EXPECT_TRUE(server_->has_window_state(window_, "_NET_WM_STATE_FULLSCREEN"));
    server_->press_key(XK_Return, ALT);  // aspect kept
    EXPECT_TRUE(wait_for_scaled(*server_, window_, 0, 112, 1280, 800, picture::sharp, detail)) << detail;
    server_->press_key(XK_Return, ALT);  // aspect kept and smooth
    EXPECT_TRUE(wait_for_scaled(*server_, window_, 0, 112, 1280, 800, picture::smooth, detail)) << detail;
    server_->press_key(XK_Return, ALT);  // the window
    EXPECT_TRUE(wait_state(*server_, window_, false));
    expect_window_at_rest("after the cycle");
}

// A full screen of the program's that the manager ends gives the window
// back, and the next Alt+Enter enters full screen again.
TEST_P(window_manager_table, an_outside_end_of_full_screen_gives_the_window_back) {
    if (GetParam().manager == manager_kind::none) GTEST_SKIP() << "no manager to end full screen";
    std::string detail;
    ASSERT_TRUE(wait_top_left(*server_, window_, detail)) << detail;
    server_->press_key(XK_Return, ALT);
    ASSERT_TRUE(server_->wait_window_size(window_, 1280, 1024, frame_bound));
    EXPECT_TRUE(wait_state(*server_, window_, true));
    EXPECT_TRUE(wait_for_scaled(*server_, window_, 0, 0, 1280, 1024, picture::sharp, detail)) << detail;

    server_->change_window_state(window_, "_NET_WM_STATE_FULLSCREEN", false);
    EXPECT_TRUE(wait_state(*server_, window_, false));
    expect_window_at_rest("after an outside end of full screen");

    server_->focus(window_);
    server_->press_key(XK_Return, ALT);  // full screen again, stretched and sharp
    EXPECT_TRUE(wait_state(*server_, window_, true));
    ASSERT_TRUE(server_->wait_window_size(window_, 1280, 1024, frame_bound));
    EXPECT_TRUE(wait_for_scaled(*server_, window_, 0, 0, 1280, 1024, picture::sharp, detail)) << detail;
}

// Without a window manager full screen fills the monitor the window is on
// (the screen when there is one monitor), follows the monitor when it
// shrinks, and gives the window its place back.
TEST(program_without_a_manager, full_screen_fills_the_monitor_the_window_is_on) {
    struct kiosk_case {
        const char* name;
        std::vector<screen_rectangle> monitors;  // empty: the screen alone
        int x, y;                                // where the window is put first
        screen_rectangle full, shrunk;           // the monitor before and after the shrink
        std::vector<screen_rectangle> shrunk_monitors;
    };
    const std::vector<screen_rectangle> two = {{0, 0, 640, 1024}, {640, 0, 640, 1024}};
    const kiosk_case cases[] = {
        {"one_screen", {}, 300, 200, {0, 0, 1280, 1024}, {0, 0, 800, 600}, {{0, 0, 800, 600}}},
        {"right_of_two",
         two,
         600,
         100,
         {640, 0, 640, 1024},
         {640, 0, 640, 512},
         {{0, 0, 640, 1024}, {640, 0, 640, 512}}},
        {"left_of_two", two, 10, 500, {0, 0, 640, 1024}, {0, 0, 640, 512}, {{0, 0, 640, 512}, {640, 0, 640, 1024}}},
    };
    for (const kiosk_case& c : cases) {
        SCOPED_TRACE(c.name);
        x_server server;
        ASSERT_TRUE(server.ok()) << server.error();
        if (!c.monitors.empty()) {
            ASSERT_TRUE(server.set_monitors(c.monitors));
        }
        const std::string place = "+" + std::to_string(c.x) + "+" + std::to_string(c.y);
        child_process program = server.launch(SNARKWOBBLE_PROGRAM, {"-geometry", place});
        const x_window window = server.find_window(caption, window_bound);
        ASSERT_NE(window, 0u) << program.output();
        server.focus(window);
        const auto at = [&](const screen_rectangle& r) {
            const auto end = clock_type::now() + frame_bound;
            int x = 0, y = 0, width = 0, height = 0;
            while (clock_type::now() < end) {
                if (server.window_origin(window, x, y) && server.window_size(window, width, height) && x == r.x &&
                    y == r.y && width == r.width && height == r.height)
                    return true;
                std::this_thread::sleep_for(20ms);
            }
            ADD_FAILURE() << "at " << x << ", " << y << " size " << width << "x" << height << ", not " << r.x << ", "
                          << r.y << " size " << r.width << "x" << r.height;
            return false;
        };
        ASSERT_TRUE(at({c.x, c.y, 640, 400}));

        std::string detail;
        server.press_key(XK_Return, ALT);  // full screen, stretched and sharp
        EXPECT_TRUE(at(c.full));
        EXPECT_TRUE(wait_for_scaled(server, window, 0, 0, c.full.width, c.full.height, picture::sharp, detail,
                                    c.full.width, c.full.height))
            << detail;

        ASSERT_TRUE(server.set_monitors(c.shrunk_monitors));
        EXPECT_TRUE(at(c.shrunk));
        EXPECT_TRUE(wait_for_scaled(server, window, 0, 0, c.shrunk.width, c.shrunk.height, picture::sharp, detail,
                                    c.shrunk.width, c.shrunk.height))
            << detail;

        for (int press = 0; press < 4; ++press) server.press_key(XK_Return, ALT);  // ... back to the window
        EXPECT_TRUE(at({c.x, c.y, 640, 400}));
        const auto end = clock_type::now() + frame_bound;
        bool shown = false;
        while (!shown && clock_type::now() < end) {
            shown = shows_at_top_left(server.read_pixels(window), detail);
            if (!shown) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(shown) << detail;
    }
}

void PrintTo(const manager_case& c, std::ostream* out) { *out << manager_name(c.manager); }

INSTANTIATE_TEST_SUITE_P(managers, window_manager_table,
                         ::testing::Values(manager_case{manager_kind::none, true, false},
                                           manager_case{manager_kind::openbox, true, false},
                                           manager_case{manager_kind::i3, false, false},
                                           manager_case{manager_kind::fluxbox, true, true},
                                           manager_case{manager_kind::icewm, true, false}),
                         [](const auto& info) { return std::string(manager_name(info.param.manager)); });

}  // namespace window_managers

}  // namespace
}  // namespace snarkwobble::testing
