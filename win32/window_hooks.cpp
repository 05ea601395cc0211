// The window procedure in front of FreeGLUT's: the close request, the keys
// as Windows gives them, and the window's fixed size.
#include "win32/window_hooks.h"

#include <GL/gl.h>

#include <array>
#include <atomic>

#include "platform/windows_api.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "win32/chat_window.h"
#include "win32/key_state.h"
#include "win32/window_procedure.h"

namespace snarkwobble::window_system {

std::atomic<bool> window_state_changed{false};
std::atomic<bool> display_changed{false};

namespace {

std::atomic<HWND> hooked_window{nullptr};
WNDPROC glut_procedure = nullptr;
window_hooks installed;  // what install_window_hooks was given

// glutGetModifiers' bits.
constexpr int SHIFT_BIT = 1, CTRL_BIT = 2, ALT_BIT = 4;

// What a key's press reported, by its scan code with the extended bit
// (lParam bits 16..24), so that its release and repeats report the same.
struct reported_press {
    enum class type : std::uint8_t { NONE, CODE, VIRTUAL, CHARACTER, NOTHING };
    type kind = type::NONE;  // NOTHING: taken here, and the WM_CHAR it brings is not a character
    std::int32_t value = 0;
    int modifiers = 0;
};
std::array<reported_press, 512> reported{};

// AltGr comes as a left Ctrl press just before a right Alt press of the
// same moment; neither is reported, so the character is typed alone. The
// right Alt may not be in the queue yet when the Ctrl is handled, so a left
// Ctrl press waits for the next key message to tell which it is: a Ctrl
// alone stores nothing in the key buffer, and it is reported before
// anything that follows it.
struct waiting_ctrl {
    bool waiting = false;
    LPARAM l = 0;
    LONG time_ms = 0;  // GetMessageTime of its press
};
waiting_ctrl left_ctrl;
constexpr LONG ALTGR_PAIR_MS = 10;  // the two presses' times differ by no more

unsigned scan_of(LPARAM l) { return static_cast<unsigned>(l >> 16) & 0x1FF; }
bool is_extended(LPARAM l) { return ((l >> 24) & 1) != 0; }
bool is_down(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

int held_modifier_bits() {
    return (is_down(VK_SHIFT) ? SHIFT_BIT : 0) | (is_down(VK_CONTROL) ? CTRL_BIT : 0) |
           (is_down(VK_MENU) ? ALT_BIT : 0);
}

// The keypad's digit keys by scan code, Num Lock or not: index 0..9 for the
// digits, 10 for the decimal key.
struct keypad_row {
    unsigned scan;
    std::int32_t index;
};
constexpr std::array<keypad_row, 11> keypad_keys = {{
    {0x52, 0},
    {0x4F, 1},
    {0x50, 2},
    {0x51, 3},
    {0x4B, 4},
    {0x4C, 5},
    {0x4D, 6},
    {0x47, 7},
    {0x48, 8},
    {0x49, 9},
    {0x53, 10},
}};

struct code_row {
    WPARAM virtual_key;
    std::int32_t code;
};
constexpr std::array<code_row, 7> code_keys = {{
    {VK_PAUSE, KEY_PAUSE},
    {VK_CANCEL, KEY_BREAK},
    {VK_SCROLL, KEY_SCROLL_LOCK},
    {VK_DIVIDE, KEY_KEYPAD_DIVIDE},
    {VK_MULTIPLY, KEY_KEYPAD_MULTIPLY},
    {VK_SUBTRACT, KEY_KEYPAD_SUBTRACT},
    {VK_ADD, KEY_KEYPAD_ADD},
}};

constexpr std::array<WPARAM, 22> virtual_keys = {
    VK_F1,  VK_F2,   VK_F3, VK_F4,    VK_F5,   VK_F6,    VK_F7,   VK_F8,   VK_F9,  VK_F10,    VK_F11,
    VK_F12, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN, VK_PRIOR, VK_NEXT, VK_HOME, VK_END, VK_INSERT, VK_DELETE,
};

// What a key's press is, before any character it brings.
reported_press classify(WPARAM virtual_key, LPARAM l) {
    using type = reported_press::type;
    const unsigned scan = scan_of(l);
    const bool extended = is_extended(l);
    switch (virtual_key) {
        case VK_SHIFT:
            // An extended Shift is one Windows makes up around a keypad key
            // with Num Lock on and Shift held.
            if (extended) return {type::NOTHING};
            return {type::CODE, (scan & 0xFF) == 0x36 ? KEY_RIGHT_SHIFT : KEY_LEFT_SHIFT};
        case VK_CONTROL: return {type::CODE, extended ? KEY_RIGHT_CTRL : KEY_LEFT_CTRL};
        case VK_MENU: return {type::CODE, extended ? KEY_RIGHT_ALT : KEY_LEFT_ALT};
        case VK_CAPITAL:
        case VK_NUMLOCK: return {type::NOTHING};
        default: break;
    }
    if (!extended) {
        for (const auto& row : keypad_keys) {
            if (row.scan != (scan & 0xFF)) continue;
            const bool num_lock = (GetKeyState(VK_NUMLOCK) & 1) != 0;
            return {type::CODE, (num_lock ? KEY_KEYPAD_0 : KEY_KEYPAD_NAVIGATION_FIRST) + row.index};
        }
    }
    for (const auto& row : code_keys)
        if (row.virtual_key == virtual_key) return {type::CODE, row.code};
    for (const WPARAM key : virtual_keys)
        if (key == virtual_key) return {type::VIRTUAL, static_cast<std::int32_t>(virtual_key)};
    return {};  // a character key: WM_CHAR tells what it types
}

void report(const reported_press& press, bool pressed) {
    using type = reported_press::type;
    if (press.kind == type::CODE && installed.key_code != nullptr) installed.key_code(press.value, pressed);
    if (press.kind == type::VIRTUAL && installed.virtual_key != nullptr)
        installed.virtual_key(static_cast<unsigned>(press.value), pressed);
    if (press.kind == type::CHARACTER && installed.character != nullptr)
        installed.character(static_cast<std::uint8_t>(press.value), pressed, press.modifiers);
}

void note_lock_keys() {
    if (refresh_lock_keys()) shared_run_state.display_wake.notify();
}

// The left Ctrl press that waited is reported now, as the key it is.
void report_waiting_ctrl() {
    if (!left_ctrl.waiting) return;
    left_ctrl.waiting = false;
    reported_press& slot = reported[scan_of(left_ctrl.l)];
    slot = {reported_press::type::CODE, KEY_LEFT_CTRL};
    report(slot, true);
}

// True when the press is taken here as half of AltGr, reporting nothing.
bool altgr_half(WPARAM virtual_key, LPARAM l) {
    if (virtual_key == VK_CONTROL && !is_extended(l)) {
        report_waiting_ctrl();  // a repeat of one that waited
        left_ctrl = {true, l, GetMessageTime()};
        return true;
    }
    if (virtual_key == VK_MENU && is_extended(l) && left_ctrl.waiting &&
        GetMessageTime() - left_ctrl.time_ms <= ALTGR_PAIR_MS) {
        left_ctrl.waiting = false;
        reported[scan_of(l)] = {reported_press::type::NOTHING};
        return true;
    }
    return false;
}

void key_pressed(WPARAM virtual_key, LPARAM l) {
    if (altgr_half(virtual_key, l)) return;
    report_waiting_ctrl();
    reported_press& slot = reported[scan_of(l)];
    const reported_press press = classify(virtual_key, l);
    if (press.kind == reported_press::type::NONE) {
        // A repeat of a character key reports its character again with the
        // WM_CHAR that comes with it.
        if (slot.kind != reported_press::type::CHARACTER) slot = {};
        return;
    }
    slot = press;
    report(press, true);
}

void key_released(LPARAM l) {
    report_waiting_ctrl();
    reported_press& slot = reported[scan_of(l)];
    report(slot, false);
    slot = {};
}

// The system's own conversion, so both builds store the same byte for a
// character: the C1 controls are no characters of the code page.
int western_byte(wchar_t unit) {
    if (unit >= 0x80 && unit < 0xA0) return -1;
    char byte = 0;
    BOOL defaulted = FALSE;
    if (WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, &unit, 1, &byte, 1, nullptr, &defaulted) != 1 || defaulted)
        return -1;
    return static_cast<unsigned char>(byte);
}

void character_typed(WPARAM unit, LPARAM l) {
    report_waiting_ctrl();
    reported_press& slot = reported[scan_of(l)];
    if (slot.kind == reported_press::type::CODE || slot.kind == reported_press::type::VIRTUAL ||
        slot.kind == reported_press::type::NOTHING)
        return;  // a key reported by its press (the keypad's) types no character besides
    // Ctrl+Backspace: Windows gives 127, which would read as Delete.
    if (unit == 0x7F && MapVirtualKeyW(scan_of(l) & 0xFF, MAPVK_VSC_TO_VK) == VK_BACK) unit = 8;
    const int byte = western_byte(static_cast<wchar_t>(unit));
    // A second character of one press (a dead key followed by one it does
    // not combine with) lets the first go before it.
    if (slot.kind == reported_press::type::CHARACTER && slot.value != byte) key_released(l);
    if (byte < 0) return;
    slot = {reported_press::type::CHARACTER, byte, held_modifier_bits()};
    report(slot, true);
}

void release_everything() {
    for (auto& slot : reported) {
        report(slot, false);
        slot = {};
    }
    left_ctrl.waiting = false;
}

// The modifiers the keyboard holds when the window gets the focus back.
void press_held_modifiers() {
    struct modifier_row {
        int virtual_key;
        unsigned scan;
        std::int32_t code;
    };
    static constexpr std::array<modifier_row, 6> modifiers = {{
        {VK_LSHIFT, 0x2A, KEY_LEFT_SHIFT},
        {VK_RSHIFT, 0x36, KEY_RIGHT_SHIFT},
        {VK_LCONTROL, 0x1D, KEY_LEFT_CTRL},
        {VK_RCONTROL, 0x11D, KEY_RIGHT_CTRL},
        {VK_LMENU, 0x38, KEY_LEFT_ALT},
        {VK_RMENU, 0x138, KEY_RIGHT_ALT},
    }};
    for (const auto& row : modifiers) {
        if ((GetAsyncKeyState(row.virtual_key) & 0x8000) == 0) continue;
        reported[row.scan] = {reported_press::type::CODE, row.code};
        report(reported[row.scan], true);
    }
}

LRESULT CALLBACK chat_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_CLOSE:
            if (installed.close_requested != nullptr) installed.close_requested();
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            note_lock_keys();
            key_pressed(w, l);
            // Alt+F4 is the window menu's Close as well as a key.
            if (message == WM_SYSKEYDOWN && w == VK_F4) break;
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            note_lock_keys();
            key_released(l);
            return 0;
        case WM_CHAR:
        case WM_SYSCHAR: character_typed(w, l); return 0;
        case WM_DEADCHAR:
        case WM_SYSDEADCHAR: return 0;  // the character comes with the next key
        case WM_KILLFOCUS: release_everything(); break;
        case WM_SETFOCUS:
            note_lock_keys();
            press_held_modifiers();
            break;
        case WM_DISPLAYCHANGE: display_changed.store(true); break;
        case WM_SIZE:
            if (w == SIZE_MAXIMIZED || w == SIZE_RESTORED) window_state_changed.store(true);
            break;
        default: break;
    }
    return CallWindowProcW(glut_procedure, window, message, w, l);
}

// The style's sizing border and the client area kept at the size given.
void set_style(HWND window, LONG_PTR style, int width, int height) {
    SetWindowLongPtrW(window, GWL_STYLE, style);
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace

HWND chat_window() { return hooked_window.load(); }
void set_chat_window(HWND window) { hooked_window.store(window); }

bool install_window_hooks(const window_hooks& hooks) {
    installed = hooks;
    if (chat_window() != nullptr) return true;
    const HDC context = wglGetCurrentDC();
    const HWND window = context != nullptr ? WindowFromDC(context) : nullptr;
    if (window == nullptr) return false;
    // The Unicode procedure: WM_CHAR comes to it as UTF-16.
    glut_procedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chat_window_procedure)));
    if (glut_procedure == nullptr) return false;
    set_chat_window(window);
    note_lock_keys();
    return true;
}

void fix_window_size(int width, int height) {
    const HWND window = chat_window();
    if (window == nullptr) return;
    const LONG_PTR style = (GetWindowLongPtrW(window, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_POPUP | WS_THICKFRAME)) |
                           (WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME);
    set_style(window, style, width, height);
}

void release_window_size() {}

}  // namespace snarkwobble::window_system
