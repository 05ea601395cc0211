// The platform layer against a real X server (a private Xvfb, with and
// without a window manager), driven by real XTEST key events: the probe
// window's hooks and callbacks, the close request, the fixed window size and
// full screen, dialogs, lock keys and held keys.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <regex>
#include <thread>

#include "platform/os_host.h"
#include "runtime/host.h"
#include "tests/support/x11_harness.h"
#include "x11/display.h"
#include "x11/lock_keys.h"

namespace snarkwobble::platform {
namespace {

using namespace std::chrono_literals;
using testing::ALT;
using testing::CTRL;
using testing::NO_MODIFIER;
using testing::SHIFT;
using testing::x_server;

constexpr const char* PROBE_CAPTION = "platform probe";

// In-process readers (lock keys, held keys) keep their X connection for the
// life of the process, so they share one server, named in DISPLAY.
class shared_server : public ::testing::Environment {
public:
    void SetUp() override {
        server = std::make_unique<x_server>(false);
        if (server->ok()) setenv("DISPLAY", server->display_name().c_str(), 1);
    }
    void TearDown() override { server.reset(); }
    static inline std::unique_ptr<x_server> server;
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new shared_server);

// Sets DISPLAY for a test and puts the shared one back afterwards.
struct display_for_test {
    explicit display_for_test(const std::string& name) { setenv("DISPLAY", name.c_str(), 1); }
    ~display_for_test() {
        if (shared_server::server && shared_server::server->ok())
            setenv("DISPLAY", shared_server::server->display_name().c_str(), 1);
    }
};

// ---------------------------------------------------------------------------
// The probe window.

// The characters the key hook reported, pressed or released.
std::vector<int> char_events(const std::string& text, const std::regex& line) {
    std::vector<int> result;
    for (std::sregex_iterator i(text.begin(), text.end(), line), end; i != end; ++i)
        result.push_back(std::stoi((*i)[1]));
    return result;
}
std::vector<int> char_presses(const std::string& text) {
    static const std::regex line("char down (\\d+)");
    return char_events(text, line);
}
std::vector<int> char_releases(const std::string& text) {
    static const std::regex line("char up (\\d+)");
    return char_events(text, line);
}

std::vector<std::string> matching_lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind(prefix, 0) == 0) result.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

class probe_window : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        server_ = std::make_unique<x_server>(GetParam());
        ASSERT_TRUE(server_->ok()) << server_->error();
        probe_ = server_->launch(testing::sibling_path("window_probe"),
                                 busy_ ? std::vector<std::string>{"--busy"} : std::vector<std::string>{});
        ASSERT_TRUE(probe_.wait_output("ready\n", 20s)) << probe_.output();
        window_ = server_->find_window(PROBE_CAPTION);
        ASSERT_NE(window_, 0u);
        server_->focus(window_);
    }

    // What the probe printed while `act` ran: everything before an F9 marker
    // pressed after it. Waiting for the marker's release too keeps the
    // marker out of the next segment.
    template <typename F>
    std::string during(F act) {
        const std::size_t before = probe_.output().size();
        act();
        server_->press_key(XK_F9);
        static const std::regex marker("special down F9\n(?:[^\n]*\n)*?special up F9\n");
        for (int i = 0; i < 500; ++i) {
            const std::string all = probe_.output();
            const std::string after = all.substr(std::min(before, all.size()));
            std::smatch found;
            if (std::regex_search(after, found, marker))
                return after.substr(0, static_cast<std::size_t>(found.position(0)));
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no marker from the probe:\n" << probe_.output().substr(before);
        return {};
    }

    bool busy_ = false;
    std::unique_ptr<x_server> server_;
    testing::child_process probe_;
    ::x_window window_ = 0;
};

INSTANTIATE_TEST_SUITE_P(window_manager, probe_window, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

TEST_P(probe_window, characters_reach_key_capture_as_it_expects) {
    // The character the layout types, Ctrl and Alt not applied: key capture
    // takes them from its own held keys. Ctrl with @ [ \ ] ^ _ keeps its
    // control code.
    struct row {
        const char* name;
        x_keysym key;
        unsigned modifiers;
        int expected;
    };
    const row rows[] = {
        {"a", XK_a, NO_MODIFIER, 97},
        {"Shift+a", XK_a, SHIFT, 65},
        {"Ctrl+a", XK_a, CTRL, 97},
        {"Ctrl+Shift+a", XK_a, CTRL | SHIFT, 65},
        {"Alt+a", XK_a, ALT, 97},
        {"Ctrl+1", XK_1, CTRL, 49},
        {"Ctrl+2", XK_2, CTRL, 50},
        {"Ctrl+6", XK_6, CTRL, 54},
        {"Ctrl+8", XK_8, CTRL, 56},
        {"Ctrl+minus", XK_minus, CTRL, 45},
        {"Ctrl+comma", XK_comma, CTRL, 44},
        {"Ctrl+slash", XK_slash, CTRL, 47},
        {"Ctrl+Space", XK_space, CTRL, 32},
        {"Ctrl+Shift+1 (!)", XK_1, CTRL | SHIFT, 33},
        {"Ctrl+Shift+2 (@)", XK_2, CTRL | SHIFT, 0},
        {"Ctrl+Shift+6 (^)", XK_6, CTRL | SHIFT, 30},
        {"Ctrl+Shift+minus (_)", XK_minus, CTRL | SHIFT, 31},
        {"Ctrl+[", XK_bracketleft, CTRL, 27},
        {"Ctrl+backslash", XK_backslash, CTRL, 28},
        {"Ctrl+]", XK_bracketright, CTRL, 29},
        {"Enter", XK_Return, NO_MODIFIER, 13},
        {"Alt+Enter", XK_Return, ALT, 13},
        {"keypad Enter", XK_KP_Enter, NO_MODIFIER, 13},
        // Ctrl+Enter is Enter with Ctrl held: key capture's Ctrl column gives 10.
        {"Ctrl+Enter", XK_Return, CTRL, 13},
        {"Ctrl+Shift+Enter", XK_Return, CTRL | SHIFT, 13},
        {"Ctrl+keypad Enter", XK_KP_Enter, CTRL, 13},
        {"Ctrl+j", XK_j, CTRL, 106},
        {"Ctrl+Backspace", XK_BackSpace, CTRL, 8},
        {"Shift+Tab", XK_Tab, SHIFT, 9},
        {"Ctrl+Tab", XK_Tab, CTRL, 9},
        {"Ctrl+Shift+Tab", XK_Tab, CTRL | SHIFT, 9},
        {"Ctrl+Esc", XK_Escape, CTRL, 27},
        {"Delete", XK_Delete, NO_MODIFIER, 127},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string seen = during([&] { server_->press_key(r.key, r.modifiers); });
        EXPECT_EQ(char_presses(seen), std::vector<int>{r.expected}) << seen;
        // The release carries the same character, so held keys pair up.
        EXPECT_EQ(char_releases(seen), std::vector<int>{r.expected}) << seen;
        // The modifiers stay known to key capture through their own key codes.
        const std::pair<unsigned, const char*> modifier_codes[] = {
            {CTRL, "hook down 100306"}, {SHIFT, "hook down 100304"}, {ALT, "hook down 100308"}};
        for (const auto& [modifier, line] : modifier_codes)
            EXPECT_EQ(seen.find(line) != std::string::npos, (r.modifiers & modifier) != 0) << line << "\n" << seen;
        EXPECT_EQ(matching_lines(seen, "hook").size(), 2 * static_cast<std::size_t>(std::popcount(r.modifiers)))
            << seen;
        EXPECT_EQ(matching_lines(seen, "glut").size(), 0u) << seen;
    }
}

TEST_P(probe_window, a_held_key_repeats_as_presses_with_one_release) {
    const std::string seen = during([&] { server_->hold_key(XK_a, 1500ms); });
    EXPECT_GE(matching_lines(seen, "char down 97").size(), 3u) << seen;
    EXPECT_EQ(matching_lines(seen, "char up 97").size(), 1u) << seen;

    const std::string insert = during([&] { server_->hold_key(XK_Insert, 1500ms); });
    EXPECT_GE(matching_lines(insert, "special down Insert").size(), 3u) << insert;
    EXPECT_EQ(matching_lines(insert, "special up Insert").size(), 1u) << insert;
}

TEST_P(probe_window, pause_and_break_come_from_the_hook_and_releases_follow_the_press) {
    struct row {
        const char* name;
        std::vector<std::pair<x_keysym, bool>> events;
        std::vector<std::string> expected;
    };
    const row rows[] = {
        {"Pause", {{XK_Pause, true}, {XK_Pause, false}}, {"hook down 100019", "hook up 100019"}},
        {"Ctrl+Pause",
         {{XK_Control_L, true}, {XK_Pause, true}, {XK_Pause, false}, {XK_Control_L, false}},
         {"hook down 100318", "hook up 100318"}},
        {"Ctrl let go first",
         {{XK_Control_L, true}, {XK_Pause, true}, {XK_Control_L, false}, {XK_Pause, false}},
         {"hook down 100318", "hook up 100318"}},
        {"Ctrl pressed while Pause is held",
         {{XK_Pause, true}, {XK_Control_L, true}, {XK_Pause, false}, {XK_Control_L, false}},
         {"hook down 100019", "hook up 100019"}},
        {"Right Ctrl+Pause",
         {{XK_Control_R, true}, {XK_Pause, true}, {XK_Pause, false}, {XK_Control_R, false}},
         {"hook down 100318", "hook up 100318"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string seen = during([&] {
            for (const auto& [key, pressed] : r.events) server_->key_event(key, pressed);
        });
        std::vector<std::string> pause_lines;
        for (const auto& line : matching_lines(seen, "hook"))
            if (line.find(" 100019") != std::string::npos || line.find(" 100318") != std::string::npos)
                pause_lines.push_back(line);
        EXPECT_EQ(pause_lines, r.expected) << seen;
        EXPECT_TRUE(char_presses(seen).empty()) << seen;
        // The Ctrl keys come as their codes; nothing reaches FreeGLUT.
        EXPECT_TRUE(matching_lines(seen, "special").empty()) << seen;
        EXPECT_TRUE(matching_lines(seen, "glut").empty()) << seen;
    }
}

TEST_P(probe_window, lock_toggles_follow_the_keys_scroll_lock_once_per_physical_press) {
    // The probe prints the toggles whenever they change; Scroll Lock is the
    // one the server's indicator does not follow here.
    const auto last_locks = [&] {
        const auto lines = matching_lines(probe_.output(), "locks");
        return lines.empty() ? std::string("locks 0 0 0") : lines.back();
    };
    const auto settle = [&](const std::string& expected) {
        for (int i = 0; i < 300 && last_locks() != expected; ++i) std::this_thread::sleep_for(10ms);
        return last_locks();
    };
    ASSERT_EQ(settle("locks 0 0 0"), "locks 0 0 0");
    struct row {
        x_keysym key;
        std::chrono::milliseconds held;
        std::string expected;
    };
    const row rows[] = {
        {XK_Scroll_Lock, 0ms, "locks 1 0 0"},    {XK_Scroll_Lock, 0ms, "locks 0 0 0"},
        {XK_Scroll_Lock, 1500ms, "locks 1 0 0"},  // repeats do not toggle again
        {XK_Caps_Lock, 0ms, "locks 1 1 0"},      {XK_Num_Lock, 0ms, "locks 1 1 1"},
        {XK_Caps_Lock, 0ms, "locks 1 0 1"},      {XK_Scroll_Lock, 0ms, "locks 0 0 1"},
        {XK_Num_Lock, 0ms, "locks 0 0 0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected);
        during([&] { server_->hold_key(r.key, r.held); });
        std::this_thread::sleep_for(100ms);  // a few of the probe's polls
        EXPECT_EQ(settle(r.expected), r.expected);
    }
}

TEST_P(probe_window, the_window_keeps_its_size_and_goes_full_screen_and_back) {
    auto hints = server_->normal_hints(window_);
    EXPECT_TRUE(hints.has_min && hints.has_max);
    EXPECT_EQ(hints.min_width, 640);
    EXPECT_EQ(hints.min_height, 400);
    EXPECT_EQ(hints.max_width, 640);
    EXPECT_EQ(hints.max_height, 400);
    if (GetParam()) {
        // A window manager applies the hints to any request for a new size.
        server_->request_size(window_, 900, 700);
        std::this_thread::sleep_for(500ms);
        int width = 0, height = 0;
        ASSERT_TRUE(server_->window_size(window_, width, height));
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 400);
    }

    server_->press_key(XK_F5);
    EXPECT_TRUE(server_->wait_window_size(window_, 1280, 1024)) << probe_.output();
    hints = server_->normal_hints(window_);
    EXPECT_FALSE(hints.has_min || hints.has_max);

    server_->press_key(XK_F6);
    EXPECT_TRUE(probe_.wait_output("fixed\n")) << probe_.output();
    EXPECT_TRUE(server_->wait_window_size(window_, 640, 400));
    hints = server_->normal_hints(window_);
    EXPECT_TRUE(hints.has_min && hints.has_max);
    EXPECT_EQ(hints.max_width, 640);
    EXPECT_EQ(hints.max_height, 400);
}

TEST_P(probe_window, the_harness_reads_caption_size_and_pixels) {
    EXPECT_EQ(server_->caption(window_), PROBE_CAPTION);
    const auto image = server_->read_pixels(window_);
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 400);
    std::size_t on_screen = 0;
    for (const auto p : image.pixels) {
        if (p == 0) continue;  // off the screen
        ++on_screen;
        ASSERT_EQ(p, 0xFF336699u);
    }
    EXPECT_GE(on_screen, 639u * 399u);

    probe_.kill_now();
    EXPECT_TRUE(server_->wait_window_gone(PROBE_CAPTION));
}

// The close request with the window thread mostly asleep in a callback, so
// messages arrive while FreeGLUT is busy or draining its queue.
class busy_probe_window : public probe_window {
protected:
    void SetUp() override {
        busy_ = true;
        probe_window::SetUp();
    }
};
INSTANTIATE_TEST_SUITE_P(window_manager, busy_probe_window, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

TEST_P(busy_probe_window, every_close_request_is_caught_and_the_window_stays) {
    constexpr int REQUESTS = 25;
    for (int i = 0; i < REQUESTS; ++i) {
        server_->send_delete_window(window_);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + (i * 7) % 40));
    }
    EXPECT_TRUE(probe_.wait_output("close " + std::to_string(REQUESTS) + "\n", 20s)) << probe_.output();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(probe_.running());
    EXPECT_TRUE(server_->window_exists(window_));
    EXPECT_EQ(server_->find_window(PROBE_CAPTION, 2s), window_);
    EXPECT_EQ(matching_lines(probe_.output(), "close").size(), static_cast<std::size_t>(REQUESTS));
    // And the window still takes keys.
    const std::string seen = during([&] { server_->press_key(XK_b); });
    EXPECT_EQ(char_presses(seen), std::vector<int>{98}) << seen;
}

// The window is mapped before the hooks are installed, so a close request
// can already sit in Xlib's queue, converted without them; FreeGLUT would
// destroy the window on it and end its loop.
TEST(early_close_probe, a_request_queued_before_the_hooks_is_caught_and_the_window_stays) {
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    testing::child_process probe = server.launch(testing::sibling_path("window_probe"), {"--close-first"});
    // The close is reported while the hooks are installed, before the first frame.
    ASSERT_TRUE(probe.wait_output("ready\n", 20s)) << probe.output();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(probe.running()) << probe.output();
    EXPECT_NE(server.find_window(PROBE_CAPTION, 2s), 0u);
    EXPECT_EQ(matching_lines(probe.output(), "close").size(), 1u) << probe.output();
}

// ---------------------------------------------------------------------------
// Dialogs.

// A dialog shown on its own thread; the answer arrives when it is dismissed.
class dialog_call {
public:
    dialog_call(std::string text, std::string caption, std::uint32_t flags)
        : thread_([this, text, caption, flags] {
              answer_ = os_host().show_message_box(text, caption, flags);
              done_ = true;
          }) {}
    ~dialog_call() {
        if (done_)
            thread_.join();
        else
            thread_.detach();  // hung: the test has failed already and the process ends
    }
    std::optional<int> answer(std::chrono::milliseconds bound = 10s) {
        for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
            if (done_) return answer_.load();
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    std::atomic<int> answer_{-100};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The centres of the `count` buttons along the dialog's lowest row of them:
// runs of pixels that differ from the background, each wide enough to be a
// button.
std::vector<std::pair<int, int>> button_centres(const testing::window_image& image, std::size_t count) {
    const std::uint32_t background = image.at(1, 1);
    for (int y = image.height - 2; y > image.height / 2; --y) {
        std::vector<std::pair<int, int>> runs;
        int start = -1;
        for (int x = 0; x <= image.width; ++x) {
            const bool differs = x < image.width && image.at(x, y) != background;
            if (differs && start < 0) start = x;
            if (!differs && start >= 0) {
                if (x - start >= 30) runs.push_back({start, x});
                start = -1;
            }
        }
        if (runs.size() == count) {
            std::vector<std::pair<int, int>> centres;
            for (const auto& [a, b] : runs) centres.push_back({(a + b) / 2, y - 8});
            return centres;
        }
    }
    return {};
}

class dialog_test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        server_ = std::make_unique<x_server>(GetParam());
        ASSERT_TRUE(server_->ok()) << server_->error();
        display_.emplace(server_->display_name());
    }
    void TearDown() override { display_.reset(); }
    std::unique_ptr<x_server> server_;
    std::optional<display_for_test> display_;
};
INSTANTIATE_TEST_SUITE_P(window_manager, dialog_test, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

TEST_P(dialog_test, return_escape_close_and_a_click_give_the_expected_answers) {
    enum class answer_by { RETURN, ESCAPE, CLOSE, CLICK_FIRST, CLICK_LAST };
    struct row {
        const char* caption;
        std::uint32_t flags;
        answer_by by;
        int expected;
    };
    const row rows[] = {
        {"Unhandled Error #9", MB_SYSTEMMODAL | MB_YESNO, answer_by::RETURN, IDYES},
        {"Unhandled Error #15", MB_SYSTEMMODAL | MB_YESNO, answer_by::CLICK_FIRST, IDYES},
        {"Unhandled Error #5", MB_SYSTEMMODAL | MB_YESNO, answer_by::CLICK_LAST, IDNO},
        {"Alert", MB_OK, answer_by::RETURN, IDOK},
        {"Critical Error #301", MB_OK, answer_by::ESCAPE, IDOK},
        {"Alert", MB_OK, answer_by::CLOSE, IDOK},
        {"Critical Error", MB_SYSTEMMODAL, answer_by::CLICK_FIRST, IDOK},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.caption);
        dialog_call call("Line: 20 (in main module)\nSubscript out of range\nContinue?", r.caption, r.flags);
        const ::x_window w = server_->find_window(r.caption);
        ASSERT_NE(w, 0u);
        EXPECT_EQ(server_->caption(w), r.caption);
        server_->focus(w);
        switch (r.by) {
            case answer_by::RETURN: server_->press_key(XK_Return); break;
            case answer_by::ESCAPE: server_->press_key(XK_Escape); break;
            case answer_by::CLOSE: server_->send_delete_window(w); break;
            case answer_by::CLICK_FIRST:
            case answer_by::CLICK_LAST: {
                const std::size_t buttons = (r.flags & 0xF) == MB_YESNO ? 2 : 1;
                std::this_thread::sleep_for(200ms);  // drawn
                const auto centres = button_centres(server_->read_pixels(w), buttons);
                ASSERT_EQ(centres.size(), buttons);
                const auto& [x, y] = r.by == answer_by::CLICK_FIRST ? centres.front() : centres.back();
                server_->click(w, x, y);
                break;
            }
        }
        EXPECT_EQ(call.answer(), r.expected);
        EXPECT_TRUE(server_->wait_window_gone(r.caption));
    }
}

// Answered from the keyboard as a desktop's message box is: Tab, Shift+Tab and
// the arrows move the focus (from the default button, round the row), Return
// and Space press the focused button, Y and N (also with Alt or Shift) press
// Yes and No, and an OK box takes Return, Space and Escape.
TEST_P(dialog_test, the_keyboard_moves_the_focus_and_presses_the_buttons) {
    struct key {
        x_keysym symbol;
        unsigned modifiers = testing::NO_MODIFIER;
    };
    struct row {
        std::uint32_t flags;
        std::vector<key> keys;
        int expected;
    };
    constexpr std::uint32_t YES_NO = MB_SYSTEMMODAL | MB_YESNO;
    const row rows[] = {
        {YES_NO, {{XK_n}}, IDNO},
        {YES_NO, {{XK_n, testing::ALT}}, IDNO},
        {YES_NO, {{XK_n, testing::SHIFT}}, IDNO},
        {YES_NO, {{XK_y}}, IDYES},
        {YES_NO, {{XK_y, testing::ALT}}, IDYES},
        {YES_NO, {{XK_space}}, IDYES},
        {YES_NO, {{XK_Tab}, {XK_Return}}, IDNO},
        {YES_NO, {{XK_Tab}, {XK_space}}, IDNO},
        {YES_NO, {{XK_Tab}, {XK_Tab}, {XK_Return}}, IDYES},
        {YES_NO, {{XK_Tab, testing::SHIFT}, {XK_Return}}, IDNO},
        {YES_NO, {{XK_Right}, {XK_space}}, IDNO},
        {YES_NO, {{XK_Down}, {XK_Return}}, IDNO},
        {YES_NO, {{XK_Up}, {XK_Return}}, IDNO},
        {YES_NO, {{XK_Right}, {XK_Left}, {XK_Return}}, IDYES},
        {YES_NO, {{XK_Tab}, {XK_y}}, IDYES},
        {MB_OK, {{XK_space}}, IDOK},
        {MB_OK, {{XK_Return}}, IDOK},
        {MB_OK, {{XK_Escape}}, IDOK},
        {MB_OK, {{XK_Tab}, {XK_Right}, {XK_space}}, IDOK},
    };
    for (const row& r : rows) {
        std::string keys;
        for (const key& k : r.keys) keys += std::to_string(k.symbol) + "/" + std::to_string(k.modifiers) + " ";
        SCOPED_TRACE(keys);
        const char* caption = r.flags == MB_OK ? "Alert" : "Unhandled Error #9";
        dialog_call call("Line: 20 (in main module)\nSubscript out of range\nContinue?", caption, r.flags);
        const ::x_window w = server_->find_window(caption);
        ASSERT_NE(w, 0u);
        server_->focus(w);
        std::this_thread::sleep_for(100ms);  // mapped and focused
        for (const key& k : r.keys) server_->press_key(k.symbol, k.modifiers);
        EXPECT_EQ(call.answer(), r.expected);
        EXPECT_TRUE(server_->wait_window_gone(caption));
    }
}

// The focus is drawn: the focused button's border is blue, and it moves with
// Tab.
TEST_P(dialog_test, the_focused_button_is_drawn_so) {
    dialog_call call("Line: 1 (in main module)\nInternal error\nContinue?", "Unhandled Error #51",
                     MB_SYSTEMMODAL | MB_YESNO);
    const ::x_window w = server_->find_window("Unhandled Error #51");
    ASSERT_NE(w, 0u);
    server_->focus(w);
    std::this_thread::sleep_for(200ms);  // drawn
    // Blue pixels of the button row left and right of the gap between the two.
    const auto focus_pixels = [&] {
        const testing::window_image image = server_->read_pixels(w);
        const auto centres = button_centres(image, 2);
        std::pair<int, int> counts{-1, -1};
        if (centres.size() != 2) return counts;
        counts = {0, 0};
        const int middle = (centres[0].first + centres[1].first) / 2;
        for (int y = centres[0].second - 12; y < centres[0].second + 20 && y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (image.at(x, y) == 0xFF0060C0u) ++(x < middle ? counts.first : counts.second);
        return counts;
    };
    const auto before = focus_pixels();
    EXPECT_GT(before.first, 0) << "Yes is not drawn focused";
    EXPECT_EQ(before.second, 0) << "No is drawn focused";
    server_->press_key(XK_Tab);
    std::this_thread::sleep_for(200ms);
    const auto after = focus_pixels();
    EXPECT_EQ(after.first, 0) << "Yes is still drawn focused";
    EXPECT_GT(after.second, 0) << "No is not drawn focused";
    server_->press_key(XK_Return);
    EXPECT_EQ(call.answer(), IDNO);
}

// The Yes/No box has only its two buttons: Escape and closing it leave it up,
// unanswered, until one of them is chosen.
TEST_P(dialog_test, a_yes_no_box_stays_up_through_escape_and_close_until_a_button_is_chosen) {
    dialog_call call("Line: 1 (in main module)\nInternal error\nContinue?", "Unhandled Error #51",
                     MB_SYSTEMMODAL | MB_YESNO);
    const ::x_window w = server_->find_window("Unhandled Error #51");
    ASSERT_NE(w, 0u);
    server_->focus(w);
    for (int i = 0; i < 2; ++i) {
        server_->press_key(XK_Escape);
        EXPECT_FALSE(call.answer(300ms)) << "Escape answered the box";
        server_->send_delete_window(w);
        EXPECT_FALSE(call.answer(300ms)) << "closing answered the box";
        EXPECT_NE(server_->find_window("Unhandled Error #51", 2s), 0u) << "the box went away unanswered";
    }
    const ::x_window still = server_->find_window("Unhandled Error #51", 2s);
    ASSERT_NE(still, 0u);
    server_->focus(still);
    std::this_thread::sleep_for(200ms);  // drawn
    const auto centres = button_centres(server_->read_pixels(still), 2);
    ASSERT_EQ(centres.size(), 2u);
    server_->click(still, centres.back().first, centres.back().second);
    EXPECT_EQ(call.answer(), IDNO);
    EXPECT_TRUE(server_->wait_window_gone("Unhandled Error #51"));
}

// A box closed by force (its client killed, as xkill or a window manager's
// last resort does) is closed all the same: an OK box answers OK, and a
// Yes/No box comes back until one of its buttons is chosen.
TEST_P(dialog_test, a_box_whose_client_is_killed_is_closed_and_a_yes_no_box_comes_back) {
    {
        dialog_call call("Subscript out of range", "Alert", MB_OK);
        const ::x_window w = server_->find_window("Alert");
        ASSERT_NE(w, 0u);
        server_->kill_client(w);
        EXPECT_EQ(call.answer(), IDOK);
    }
    const std::string caption = "Unhandled Error #51";
    dialog_call call("Line: 1 (in main module)\nInternal error\nContinue?", caption, MB_SYSTEMMODAL | MB_YESNO);
    // Each box is a process of its own (the window id may well be the same).
    const auto box_process = [&](::x_window w) { return server_->values_property(w, "_NET_WM_PID"); };
    ::x_window w = server_->find_window(caption);
    ASSERT_NE(w, 0u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i + 1);
        const auto killed = box_process(w);
        ASSERT_TRUE(killed.has_value());
        server_->kill_client(w);
        EXPECT_FALSE(call.answer(300ms)) << "killing the box answered it";
        w = 0;
        for (const auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
            w = server_->find_window(caption, 20ms);
            if (w != 0 && box_process(w).has_value() && box_process(w) != killed) break;
            w = 0;
        }
        ASSERT_NE(w, 0u) << "the box did not come back";
    }
    server_->focus(w);
    server_->press_key(XK_Return);
    EXPECT_EQ(call.answer(), IDYES);
    EXPECT_TRUE(server_->wait_window_gone(caption));
}

// A Yes/No box whose process keeps dying once it is up does not come back
// for ever: after its third time it counts as a box that could not be
// shown, and the caller goes on.
TEST_P(dialog_test, a_yes_no_box_killed_each_time_it_comes_back_fails_after_three_shows) {
    const std::string caption = "Unhandled Error #51";
    dialog_call call("Line: 1 (in main module)\nInternal error\nContinue?", caption, MB_SYSTEMMODAL | MB_YESNO);
    const auto box_process = [&](::x_window w) { return server_->values_property(w, "_NET_WM_PID"); };
    std::optional<std::vector<unsigned long>> killed;
    for (int shown = 1; shown <= 3; ++shown) {
        SCOPED_TRACE(shown);
        ::x_window w = 0;
        for (const auto end = std::chrono::steady_clock::now() + 5s;
             w == 0 && std::chrono::steady_clock::now() < end;) {
            w = server_->find_window(caption, 20ms);
            if (w != 0 && (!box_process(w).has_value() || box_process(w) == killed)) w = 0;
        }
        ASSERT_NE(w, 0u) << "the box did not come back";
        killed = box_process(w);
        server_->kill_client(w);
        if (shown < 3) {
            EXPECT_FALSE(call.answer(300ms)) << "given up too soon";
        }
    }
    EXPECT_EQ(call.answer(), BOX_FAILED);
    EXPECT_TRUE(server_->wait_window_gone(caption, 2s));
}

TEST_P(dialog_test, two_threads_show_dialogs_at_once_and_each_gets_its_own_answer) {
    dialog_call first("from the program thread", "Unhandled Error #9", MB_SYSTEMMODAL | MB_YESNO);
    dialog_call second("from the display thread", "Alert", MB_OK);
    const ::x_window a = server_->find_window("Unhandled Error #9");
    const ::x_window b = server_->find_window("Alert");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_FALSE(first.answer(100ms));  // each blocks only its caller
    server_->focus(b);
    server_->press_key(XK_Return);
    EXPECT_EQ(second.answer(), IDOK);
    EXPECT_FALSE(first.answer(100ms));
    server_->focus(a);
    server_->press_key(XK_Return);
    EXPECT_EQ(first.answer(), IDYES);
}

// ---------------------------------------------------------------------------
// Lock keys and held keys, in this process, on the shared server.

class shared_server_keys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shared_server::server && shared_server::server->ok());
        server_ = shared_server::server.get();
    }
    x_server* server_ = nullptr;
};

TEST_F(shared_server_keys, caps_and_num_lock_toggles_are_read_back) {
    struct row {
        x_keysym key;
        lock_key_states expected;
    };
    const row rows[] = {
        {XK_Caps_Lock, {false, true, false}},
        {XK_Num_Lock, {false, true, true}},
        {XK_Caps_Lock, {false, false, true}},
        {XK_Num_Lock, {false, false, false}},
    };
    auto now = os_host().read_lock_keys();
    ASSERT_FALSE(now.caps_lock || now.num_lock);
    for (const auto& r : rows) {
        server_->press_key(r.key);
        now = os_host().read_lock_keys();
        EXPECT_EQ(now.caps_lock, r.expected.caps_lock);
        EXPECT_EQ(now.num_lock, r.expected.num_lock);
    }
}

TEST_F(shared_server_keys, held_modifiers_are_seen_at_start_up) {
    struct row {
        x_keysym key;
        bool startup_key_state::*field;
    };
    const row rows[] = {
        {XK_Shift_L, &startup_key_state::left_shift},  {XK_Shift_R, &startup_key_state::right_shift},
        {XK_Control_L, &startup_key_state::left_ctrl}, {XK_Control_R, &startup_key_state::right_ctrl},
        {XK_Alt_L, &startup_key_state::left_alt},      {XK_Scroll_Lock, &startup_key_state::scroll_lock_down},
    };
    const bool startup_key_state::*all[] = {
        &startup_key_state::left_shift,       &startup_key_state::right_shift, &startup_key_state::left_ctrl,
        &startup_key_state::right_ctrl,       &startup_key_state::left_alt,    &startup_key_state::right_alt,
        &startup_key_state::scroll_lock_down,
    };
    for (const auto& r : rows) {
        server_->key_event(r.key, true);
        const auto held = read_startup_key_state();
        server_->key_event(r.key, false);
        for (const auto field : all) EXPECT_EQ(held.*field, field == r.field) << r.key;
    }
    server_->press_key(XK_Caps_Lock);
    EXPECT_TRUE(read_startup_key_state().locks.caps_lock);
    server_->press_key(XK_Caps_Lock);
    EXPECT_FALSE(read_startup_key_state().locks.caps_lock);
}

// ---------------------------------------------------------------------------
// The desktop's text resolution, as xrdb leaves it on the server.

TEST(xft_dpi, is_read_from_the_named_display_resources) {
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string name = server.display_name();
    struct resource_case {
        const char* resources;
        std::optional<std::string> value;
    };
    const resource_case cases[] = {
        {"", std::nullopt},
        {"Xft.dpi:\t192\n", "192"},
        {"Xcursor.size:\t48\nXft.dpi:\t144.5\nXft.hinting:\t1\n", "144.5"},
        {"*dpi:\t120\n", "120"},  // a wildcard that names it too
        {"Xft.antialias:\t1\n", std::nullopt},
        {"Xft.dpi:\t96\nXft.dpi:\t288\n", "288"},  // the later line wins, as in xrdb
    };
    for (const resource_case& c : cases) {
        SCOPED_TRACE(c.resources);
        server.set_resources(c.resources);
        EXPECT_EQ(read_xft_dpi(name.c_str()), c.value);
    }
    // The shared server, through DISPLAY, has none.
    EXPECT_EQ(read_xft_dpi(nullptr), std::nullopt);
    EXPECT_EQ(read_xft_dpi(":93817"), std::nullopt);
}

// ---------------------------------------------------------------------------
// No display at all.

TEST(no_display_probe, prints_one_clear_line_and_exits_with_status_1) {
    testing::child_process::options o;
    o.path = testing::sibling_path("window_probe");
    o.display = ":93817";
    testing::child_process probe(o);
    EXPECT_EQ(probe.wait_exit(10s), 1);
    EXPECT_EQ(probe.output(), no_display_message(":93817") + "\n");
}

}  // namespace
}  // namespace snarkwobble::platform
