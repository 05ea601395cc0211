// The Win32 part on a real FreeGLUT window under Wine (on a private X
// server): the window procedure's close request and keys, the fixed size and
// full screen, and the message boxes shown with MessageBoxA.
//
// The key messages are sent to the window procedure as Windows delivers
// them (WM_KEYDOWN, WM_CHAR, WM_KEYUP with their lParam); no key is held
// meanwhile, so GetKeyState gives no modifiers.
#include "platform/windows_api.h"
// <windows.h> first, through the header that keeps the runtime's names.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_host.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "win32/full_screen.h"
#include "win32/window_hooks.h"
#include "win32/window_system.h"

namespace snarkwobble::window_system {
namespace {

struct report {
    enum class type { CLOSE, CODE, CHARACTER, VIRTUAL } kind;
    std::int32_t value = 0;
    bool pressed = false;
    int modifiers = 0;
    bool operator==(const report&) const = default;
};
std::vector<report> reports;

void on_close() { reports.push_back({report::type::CLOSE}); }
void on_code(std::int32_t code, bool pressed) { reports.push_back({report::type::CODE, code, pressed}); }
void on_character(std::uint8_t byte, bool pressed, int modifiers) {
    reports.push_back({report::type::CHARACTER, byte, pressed, modifiers});
}
void on_virtual(unsigned key, bool pressed) {
    reports.push_back({report::type::VIRTUAL, static_cast<std::int32_t>(key), pressed});
}

HWND chat = nullptr;

class win32_window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int argc = 1;
        char name[] = "win32_window_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
        glutInitWindowSize(640, 400);
        glutCreateWindow("win32 window test");
        glutDisplayFunc([] {});
        chat = WindowFromDC(wglGetCurrentDC());
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(install_window_hooks({on_close, on_code, on_character, on_virtual}));
        fix_window_size(640, 400);
    }
    void SetUp() override {
        ASSERT_NE(chat, nullptr);
        reports.clear();
    }
};

// lParam as Windows builds it: repeat count 1, the scan code, the extended
// bit, the previous state (bit 30) and the transition (bit 31).
LPARAM key_lparam(unsigned scan, bool extended, bool repeat, bool release) {
    return static_cast<LPARAM>(1u | (scan << 16) | (extended ? 1u << 24 : 0u) | (repeat || release ? 1u << 30 : 0u) |
                               (release ? 1u << 31 : 0u));
}
void send(UINT message, WPARAM w, LPARAM l) { SendMessageW(chat, message, w, l); }

void client_size(int& width, int& height);

TEST_F(win32_window, the_close_request_reaches_the_hook_and_the_window_stays) {
    send(WM_CLOSE, 0, 0);
    SendMessageW(chat, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(reports, (std::vector<report>{{report::type::CLOSE}, {report::type::CLOSE}}));
    EXPECT_NE(IsWindow(chat), 0);
}

// One key each: its press (and a repeat), the character it brings, its
// release; what the hooks report for it.
TEST_F(win32_window, each_key_reports_its_press_repeat_and_release_once) {
    using type = report::type;
    struct row {
        const char* name;
        WPARAM virtual_key;
        unsigned scan;
        bool extended;
        wchar_t character;  // 0: none comes
        report press;
    };
    const row rows[] = {
        {"a letter", 'A', 0x1E, false, L'a', {type::CHARACTER, 'a', true}},
        {"e acute", 0xDE, 0x28, false, L'\u00E9', {type::CHARACTER, 233, true}},
        {"the euro sign", 'E', 0x12, false, L'\u20AC', {type::CHARACTER, 128, true}},
        {"Ctrl+letter as its control code", 'A', 0x1E, false, 1, {type::CHARACTER, 1, true}},
        {"Ctrl+Backspace as Backspace", VK_BACK, 0x0E, false, 0x7F, {type::CHARACTER, 8, true}},
        {"Pause", VK_PAUSE, 0x45, false, 0, {type::CODE, KEY_PAUSE, true}},
        {"Ctrl+Pause", VK_CANCEL, 0x46, true, 0, {type::CODE, KEY_BREAK, true}},
        {"Scroll Lock", VK_SCROLL, 0x46, false, 0, {type::CODE, KEY_SCROLL_LOCK, true}},
        {"left Shift", VK_SHIFT, 0x2A, false, 0, {type::CODE, KEY_LEFT_SHIFT, true}},
        {"right Shift", VK_SHIFT, 0x36, false, 0, {type::CODE, KEY_RIGHT_SHIFT, true}},
        {"right Ctrl", VK_CONTROL, 0x1D, true, 0, {type::CODE, KEY_RIGHT_CTRL, true}},
        {"left Ctrl", VK_CONTROL, 0x1D, false, 0, {type::CODE, KEY_LEFT_CTRL, true}},
        {"left Alt", VK_MENU, 0x38, false, 0, {type::CODE, KEY_LEFT_ALT, true}},
        {"keypad /", VK_DIVIDE, 0x35, true, L'/', {type::CODE, KEY_KEYPAD_DIVIDE, true}},
        {"keypad +", VK_ADD, 0x4E, false, L'+', {type::CODE, KEY_KEYPAD_ADD, true}},
        {"F1", VK_F1, 0x3B, false, 0, {type::VIRTUAL, VK_F1, true}},
        {"the grey Home", VK_HOME, 0x47, true, 0, {type::VIRTUAL, VK_HOME, true}},
        {"Delete", VK_DELETE, 0x53, true, 0, {type::VIRTUAL, VK_DELETE, true}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        reports.clear();
        for (const bool repeat : {false, true}) {
            send(WM_KEYDOWN, r.virtual_key, key_lparam(r.scan, r.extended, repeat, false));
            if (r.character != 0) send(WM_CHAR, r.character, key_lparam(r.scan, r.extended, repeat, false));
        }
        send(WM_KEYUP, r.virtual_key, key_lparam(r.scan, r.extended, false, true));
        report released = r.press;
        released.pressed = false;
        EXPECT_EQ(reports, (std::vector<report>{r.press, r.press, released}));
    }
}

TEST_F(win32_window, a_character_without_a_western_byte_types_nothing) {
    for (const wchar_t character : {L'\u0100', L'\u0081', L'\u4E2D'}) {
        reports.clear();
        send(WM_KEYDOWN, 'A', key_lparam(0x1E, false, false, false));
        send(WM_CHAR, character, key_lparam(0x1E, false, false, false));
        send(WM_KEYUP, 'A', key_lparam(0x1E, false, false, true));
        EXPECT_TRUE(reports.empty()) << "U+" << std::hex << static_cast<unsigned>(character);
    }
}

// The keypad's digit keys by their scan code, as Num Lock says; the
// character Windows sends along with a digit is not typed again.
TEST_F(win32_window, keypad_digits_follow_num_lock) {
    const bool num_lock = (GetKeyState(VK_NUMLOCK) & 1) != 0;
    const std::int32_t first = num_lock ? KEY_KEYPAD_0 : KEY_KEYPAD_NAVIGATION_FIRST;
    send(WM_KEYDOWN, num_lock ? VK_NUMPAD7 : VK_HOME, key_lparam(0x47, false, false, false));
    if (num_lock) send(WM_CHAR, L'7', key_lparam(0x47, false, false, false));
    send(WM_KEYUP, num_lock ? VK_NUMPAD7 : VK_HOME, key_lparam(0x47, false, false, true));
    EXPECT_EQ(reports,
              (std::vector<report>{{report::type::CODE, first + 7, true}, {report::type::CODE, first + 7, false}}));
}

// AltGr: a left Ctrl press, then a right Alt press of the same moment;
// neither is reported, the character alone is. Sent one by one, so the Alt
// is not yet there when the Ctrl is handled, as under a loaded Wine.
TEST_F(win32_window, altgr_types_its_character_without_ctrl_or_alt) {
    send(WM_KEYDOWN, VK_CONTROL, key_lparam(0x1D, false, false, false));
    send(WM_SYSKEYDOWN, VK_MENU, key_lparam(0x38, true, false, false));
    send(WM_KEYDOWN, 'Q', key_lparam(0x10, false, false, false));
    send(WM_CHAR, L'@', key_lparam(0x10, false, false, false));
    send(WM_KEYUP, 'Q', key_lparam(0x10, false, false, true));
    send(WM_KEYUP, VK_CONTROL, key_lparam(0x1D, false, false, true));
    send(WM_KEYUP, VK_MENU, key_lparam(0x38, true, false, true));
    EXPECT_EQ(reports,
              (std::vector<report>{{report::type::CHARACTER, '@', true}, {report::type::CHARACTER, '@', false}}));
}

// A left Ctrl press may be AltGr's first half until the next key message
// says otherwise; then it is reported before that message's key.
TEST_F(win32_window, a_left_ctrl_is_reported_before_the_key_that_follows_it) {
    send(WM_KEYDOWN, VK_CONTROL, key_lparam(0x1D, false, false, false));
    send(WM_KEYDOWN, 'A', key_lparam(0x1E, false, false, false));
    send(WM_CHAR, 1, key_lparam(0x1E, false, false, false));
    send(WM_KEYUP, 'A', key_lparam(0x1E, false, false, true));
    send(WM_KEYUP, VK_CONTROL, key_lparam(0x1D, false, false, true));
    EXPECT_EQ(reports, (std::vector<report>{{report::type::CODE, KEY_LEFT_CTRL, true},
                                            {report::type::CHARACTER, 1, true},
                                            {report::type::CHARACTER, 1, false},
                                            {report::type::CODE, KEY_LEFT_CTRL, false}}));
}

void client_size(int& width, int& height) {
    RECT client{};
    GetClientRect(chat, &client);
    width = client.right - client.left;
    height = client.bottom - client.top;
}

TEST_F(win32_window, no_sizing_border_and_full_screen_gives_the_window_back) {
    const LONG_PTR style = GetWindowLongPtrW(chat, GWL_STYLE);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    int width = 0, height = 0;
    client_size(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
    RECT before{};
    GetWindowRect(chat, &before);

    EXPECT_FALSE(enter_full_screen());  // nobody else asked
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_NE(GetMonitorInfoW(MonitorFromWindow(chat, MONITOR_DEFAULTTONEAREST), &monitor), 0);
    RECT full{};
    GetWindowRect(chat, &full);
    EXPECT_TRUE(EqualRect(&full, &monitor.rcMonitor));
    EXPECT_EQ(GetWindowLongPtrW(chat, GWL_STYLE) & WS_CAPTION, 0);

    // Moved off by someone else, it fills the monitor again once the display
    // changes (a new resolution, a monitor more or less), not before.
    SetWindowPos(chat, nullptr, 10, 10, 300, 200, SWP_NOZORDER);
    follow_screen_changes();
    GetWindowRect(chat, &full);
    EXPECT_FALSE(EqualRect(&full, &monitor.rcMonitor));
    SendMessageW(chat, WM_DISPLAYCHANGE, 24, MAKELPARAM(1280, 1024));
    follow_screen_changes();
    GetWindowRect(chat, &full);
    EXPECT_TRUE(EqualRect(&full, &monitor.rcMonitor));

    EXPECT_FALSE(leave_full_screen(640, 400));
    fix_window_size(640, 400);
    client_size(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
    RECT after{};
    GetWindowRect(chat, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(GetWindowLongPtrW(chat, GWL_STYLE) & WS_THICKFRAME, 0);
}

// This thread owns the chat window, which a box of another thread sends
// messages to as it opens and closes (the box is owned by it): it goes on
// handling them while it waits, as the window thread's loop does.
template <typename done>
bool pump_until(done finished) {
    for (int i = 0; i < 1000; ++i) {
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) DispatchMessageW(&message);
        if (finished()) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return false;
}

// The box a thread shows, found by its caption from this one.
HWND find_box(const char* caption) {
    HWND box = nullptr;
    pump_until([&] { return (box = FindWindowA("#32770", caption)) != nullptr; });
    return box;
}

std::string text_of(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

TEST_F(win32_window, message_boxes_carry_the_runtimes_texts_buttons_and_answers) {
    attach_win32_window_system();
    std::atomic<int> answer{-1};
    std::thread asking([&] {
        answer = platform::os_host().show_message_box("Line: 20 (in main module)\nSubscript out of range\nContinue?",
                                                      "Unhandled Error #9", MB_SYSTEMMODAL | MB_YESNO);
    });
    const HWND box = find_box("Unhandled Error #9");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(GetWindow(box, GW_OWNER), chat);  // kept above the chat window
    EXPECT_EQ(text_of(GetDlgItem(box, 0xFFFF)), "Line: 20 (in main module)\nSubscript out of range\nContinue?");
    EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
    EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDOK), nullptr);
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(pump_until([&] { return answer.load() != -1; }));
    asking.join();
    EXPECT_EQ(answer.load(), IDNO);

    // The stop takes a box down: the thread waiting in it must park.
    answer = -1;
    std::thread stopped(
        [&] { answer = platform::os_host().show_message_box("Division by zero", "Critical Error", MB_SYSTEMMODAL); });
    ASSERT_NE(find_box("Critical Error"), nullptr);
    shared_run_state.stop_requested.store(1);
    ASSERT_TRUE(pump_until([&] { return answer.load() != -1; }));
    stopped.join();
    shared_run_state.stop_requested.store(0);
    EXPECT_EQ(answer.load(), BOX_FAILED);
    platform::attach_window_system({});
}

}  // namespace
}  // namespace snarkwobble::window_system
