// The window thread acts at once on work it gave itself: the real program at
// its idle prompt under a private X server, real XTEST events, and the time
// from each action to its effect. At the prompt the window thread sleeps
// between blink phases (267 ms); each trial acts just after a phase has been
// shown, so an effect that waits for the next wake of that thread shows as
// a whole sleep, not as a few milliseconds.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat.h"
#include "tests/support/x11_harness.h"

// Last: Xlib's macros (None, Bool) would clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace snarkwobble::testing {
namespace {

using clock_type = std::chrono::steady_clock;
using milliseconds_double = std::chrono::duration<double, std::milli>;

constexpr auto window_bound = 30s;
constexpr auto settle_bound = 15s;
constexpr int trials = 5;
// The median trial must be well under the sleep of the window thread
// between two blink phases, which an effect left to its next wake costs
// (about 250 ms). The effects themselves take a few milliseconds.
constexpr double median_bound_ms = 150.0;
constexpr int cell_height = 16;
constexpr int prompt_row = 23;  // 0-based: the row of the prompt and its blinking cursor

// A band of the window's pixels, the window's whole width.
std::vector<std::uint32_t> read_band(Display* d, Window w, int y, int height) {
    Window root = 0;
    int x0 = 0, y0 = 0;
    unsigned width = 0, window_height = 0, border = 0, depth = 0;
    if (XGetGeometry(d, w, &root, &x0, &y0, &width, &window_height, &border, &depth) == 0) return {};
    if (y + height > static_cast<int>(window_height)) return {};
    XImage* image = XGetImage(d, w, 0, y, width, static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < static_cast<int>(width); ++x)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, row)));
    XDestroyImage(image);
    return pixels;
}

bool has_size(Display* d, Window w, int width, int height) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned shown_width = 0, shown_height = 0, border = 0, depth = 0;
    return XGetGeometry(d, w, &root, &x, &y, &shown_width, &shown_height, &border, &depth) != 0 &&
           static_cast<int>(shown_width) == width && static_cast<int>(shown_height) == height;
}

// Polls every millisecond until `done`; the time it took, or nullopt at the bound.
std::optional<double> time_until(const std::function<bool()>& done, clock_type::time_point from,
                                 std::chrono::milliseconds bound = settle_bound) {
    while (clock_type::now() - from < bound) {
        if (done()) return milliseconds_double(clock_type::now() - from).count();
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// Alt+Enter as one burst: the four events sent together, one sync after.
void alt_enter_burst(Display* d) {
    const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), enter = XKeysymToKeycode(d, XK_Return);
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XTestFakeKeyEvent(d, enter, True, CurrentTime);
    XTestFakeKeyEvent(d, enter, False, CurrentTime);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    XSync(d, False);
}

// Blink phases are 8 ticks of 1/30 s.
constexpr auto blink_phase = std::chrono::microseconds(800'000 / 3);

// Where the prompt row is drawn: windowed at 1:1, or full screen with the
// aspect kept on the 1280 x 1024 screen (800 rows from row 112).
struct band {
    int y, height;
};
constexpr band windowed_prompt{prompt_row * cell_height, cell_height};
constexpr band aspect_kept_prompt{112 + prompt_row * 2 * cell_height, 2 * cell_height};

// The program under test and what a case does with it.
struct program_at_prompt {
    std::unique_ptr<x_server> server;
    child_process program;
    x_window window = 0;
    std::vector<std::uint32_t> frozen;  // the picture a pause holds
    clock_type::time_point next_phase;  // when the display thread composes the next blink phase

    void start(bool with_window_manager) {
        server = std::make_unique<x_server>(with_window_manager);
        ASSERT_TRUE(server->ok()) << server->error();
        program = server->launch(SNARKWOBBLE_PROGRAM, {"-geometry", "+0+0"});
        ASSERT_TRUE(program.started());
        window = server->find_window(window_caption, window_bound);
        ASSERT_NE(window, 0u) << "no window; output: " << program.output();
        server->focus(window);
        // The first screen is up: the prompt's cursor has blinked.
        ASSERT_TRUE(blink_shown(windowed_prompt).has_value()) << "the cursor never blinked";
    }

    Display* d() const { return server->connection(); }
    std::vector<std::uint32_t> read(band where) const { return read_band(d(), window, where.y, where.height); }

    // Waits for the next change of the band (a blink phase shown): when it
    // was seen, or nullopt at the bound.
    std::optional<clock_type::time_point> blink_shown(band where) const {
        const std::vector<std::uint32_t> before = read(where);
        if (before.empty()) return std::nullopt;
        if (!time_until([&] { return read(where) != before; }, clock_type::now())) return std::nullopt;
        return clock_type::now();
    }

    // Just after a blink phase was shown: the window thread has presented it
    // and gone back to sleep.
    void just_after_a_blink(band where) const {
        ASSERT_TRUE(blink_shown(where).has_value()) << "no blink seen";
        std::this_thread::sleep_for(20ms);
    }

    bool windowed() const { return has_size(d(), window, 640, 400); }
    bool full_screen() const { return has_size(d(), window, 1280, 1024); }

    // Back to the window from anywhere in the cycle: at most four presses.
    void back_to_the_window() const {
        for (int press = 0; press < 4 && !windowed(); ++press) {
            server->press_key(XK_Return, ALT);
            std::this_thread::sleep_for(300ms);
        }
        ASSERT_TRUE(time_until([&] { return windowed(); }, clock_type::now()).has_value()) << "not back at 640 x 400";
    }
};

struct wake_case {
    const char* name;
    bool with_window_manager;
    // Brings the program to where the action acts, just after a blink.
    std::function<void(program_at_prompt&)> prepare;
    std::function<void(program_at_prompt&)> act;
    std::function<bool(program_at_prompt&)> done;
};

// Named by its name in test listings.
void PrintTo(const wake_case& c, std::ostream* out) { *out << c.name; }

class window_wakes : public ::testing::TestWithParam<wake_case> {};

TEST_P(window_wakes, the_effect_comes_without_waiting_for_the_next_blink) {
    const wake_case& c = GetParam();
    program_at_prompt p;
    ASSERT_NO_FATAL_FAILURE(p.start(c.with_window_manager));
    std::vector<double> latencies;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        ASSERT_NO_FATAL_FAILURE(c.prepare(p));
        c.act(p);
        const auto acted = clock_type::now();
        const std::optional<double> took = time_until([&] { return c.done(p); }, acted);
        ASSERT_TRUE(took.has_value()) << "the effect never came";
        latencies.push_back(*took);
    }
    std::string shown;
    for (const double ms : latencies) shown += " " + std::to_string(static_cast<int>(ms + 0.5));
    std::printf("%s: ms from the action to its effect:%s\n", c.name, shown.c_str());
    std::sort(latencies.begin(), latencies.end());
    EXPECT_LT(latencies[latencies.size() / 2], median_bound_ms) << "in order:" << shown;
    EXPECT_TRUE(p.program.running()) << p.program.output();
}

const wake_case wake_cases[] = {
    {.name = "alt_enter_as_one_burst_goes_full_screen",
     .with_window_manager = true,
     .prepare =
         [](program_at_prompt& p) {
             ASSERT_NO_FATAL_FAILURE(p.back_to_the_window());
             p.just_after_a_blink(windowed_prompt);
         },
     .act = [](program_at_prompt& p) { alt_enter_burst(p.d()); },
     .done = [](program_at_prompt& p) { return p.full_screen(); }},
    // The keys read inside the window thread's own round trip: it presents
    // the next blink phase while this client holds the server, the keys are
    // sent meanwhile, and the server is let go.
    {.name = "alt_enter_read_inside_a_present_goes_full_screen",
     .with_window_manager = true,
     .prepare =
         [](program_at_prompt& p) {
             ASSERT_NO_FATAL_FAILURE(p.back_to_the_window());
             const std::optional<clock_type::time_point> shown = p.blink_shown(windowed_prompt);
             ASSERT_TRUE(shown.has_value()) << "no blink seen";
             p.next_phase = *shown + blink_phase;
         },
     .act =
         [](program_at_prompt& p) {
             std::this_thread::sleep_until(p.next_phase - 25ms);
             XGrabServer(p.d());
             XSync(p.d(), False);
             std::this_thread::sleep_until(p.next_phase + 25ms);  // the present waits for the server
             alt_enter_burst(p.d());
             XUngrabServer(p.d());
             XSync(p.d(), False);
         },
     .done = [](program_at_prompt& p) { return p.full_screen(); }},
    {.name = "alt_enter_from_the_last_full_screen_state_gives_the_window_back",
     .with_window_manager = false,
     .prepare =
         [](program_at_prompt& p) {
             ASSERT_NO_FATAL_FAILURE(p.back_to_the_window());
             // Into full screen, then on to the last state: aspect kept, smooth.
             p.server->press_key(XK_Return, ALT);
             ASSERT_TRUE(time_until([&] { return p.full_screen(); }, clock_type::now()).has_value());
             for (int press = 0; press < 3; ++press) p.server->press_key(XK_Return, ALT);
             std::this_thread::sleep_for(500ms);  // the last state is drawn
             ASSERT_TRUE(p.full_screen());
             p.just_after_a_blink(aspect_kept_prompt);
         },
     .act = [](program_at_prompt& p) { alt_enter_burst(p.d()); },
     .done = [](program_at_prompt& p) { return p.windowed(); }},
    {.name = "a_resize_by_another_client_is_answered",
     .with_window_manager = false,
     .prepare =
         [](program_at_prompt& p) {
             ASSERT_TRUE(time_until([&] { return p.windowed(); }, clock_type::now()).has_value());
             p.just_after_a_blink(windowed_prompt);
         },
     .act =
         [](program_at_prompt& p) {
             XResizeWindow(p.d(), p.window, 1000, 800);  // no window manager: the server does it at once
             XSync(p.d(), False);
         },
     .done = [](program_at_prompt& p) { return p.windowed(); }},
    // Paused just after a phase was shown, the picture holds that phase while
    // the next is composed; the key that ends the pause comes just after
    // that next phase began, and the window must show it then.
    {.name = "the_key_that_ends_a_pause_shows_the_newest_frame",
     .with_window_manager = false,
     .prepare =
         [](program_at_prompt& p) {
             const std::optional<clock_type::time_point> shown = p.blink_shown(windowed_prompt);
             ASSERT_TRUE(shown.has_value()) << "no blink seen";
             std::this_thread::sleep_for(20ms);
             p.server->press_key(XK_Pause);
             p.frozen = p.read(windowed_prompt);
             std::this_thread::sleep_until(*shown + blink_phase + 15ms);
             ASSERT_EQ(p.read(windowed_prompt), p.frozen) << "the pause did not hold the picture";
         },
     .act = [](program_at_prompt& p) { p.server->press_key(XK_x); },
     .done = [](program_at_prompt& p) { return p.read(windowed_prompt) != p.frozen; }},
};

INSTANTIATE_TEST_SUITE_P(actions, window_wakes, ::testing::ValuesIn(wake_cases),
                         [](const ::testing::TestParamInfo<wake_case>& info) { return info.param.name; });

}  // namespace
}  // namespace snarkwobble::testing
