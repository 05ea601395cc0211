/*
 * Starts the program on a private X server, judges its window by pixels and gives tests raw access
 * to the keyboard. start_program launches it, finds and focuses its window, then polls until the
 * pixels equal an expected frame, composed in this process and cached for both blink phases. An
 * exit is watched without reaping, so the process group can still be listed from /proc. Functions
 * that change keyboard state end with XSync, so the server has handled the request when they
 * return. The frame cache has no lock and composing resets global display state, so screen checks
 * belong on one thread.
 */
#include "tests/support/program_driver.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "chat/chat.h"

namespace snarkwobble::testing {

namespace {

constexpr int cell_height = 16;

// Composing a frame takes a few milliseconds; polls compare many times.
const std::array<expected_frame, 2>& frames_of(const chat_screen& screen) {
    // Index 0 holds the frame for cursor phase false, index 1 the one for true. Entries are never
    // dropped and map nodes do not move, so a returned reference stays valid after later
    // insertions.
    static std::map<std::string, std::array<expected_frame, 2>> cache;
    std::string key = screen.typing + '\n' + (screen.closing_prompt ? "closing\n" : "");
    for (const auto& line : screen.entered) key += line + '\n';
    auto it = cache.find(key);
    if (it == cache.end())
        it =
            cache.emplace(key, std::array{expected_chat_frame(screen, false), expected_chat_frame(screen, true)}).first;
    return it->second;
}

// Whether rows first_row..last_row of the image equal those of the frame;
// otherwise `detail` says where they first differ.
bool rows_equal(const window_image& image, const expected_frame& frame, int first_row, int last_row,
                std::string* detail) {
    // Sizes come first because the loop below indexes both images with the frame's width.
    if (image.width != frame.width || image.height != frame.height) {
        if (detail != nullptr) *detail = "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
        return false;
    }
    // Rows count from 1 and last_row is included: at a width of 640, rows 24 to 24 run from 23 *
    // 16 * 640 = 235520 up to, but not including, 24 * 16 * 640 = 245760.
    const std::size_t begin = static_cast<std::size_t>((first_row - 1) * cell_height) * frame.width;
    const std::size_t end = static_cast<std::size_t>(last_row * cell_height) * frame.width;
    for (std::size_t i = begin; i < end; ++i) {
        if (image.pixels[i] != frame.pixels[i]) {
            if (detail != nullptr) {
                std::ostringstream out;
                out << "first difference at (" << i % frame.width << ", " << i / frame.width << "): " << std::hex
                    << image.pixels[i] << " instead of " << frame.pixels[i];
                *detail = out.str();
            }
            return false;
        }
    }
    return true;
}

bool image_shows(const window_image& image, const chat_screen& screen, int first_row, int last_row,
                 std::string* detail) {
    // Both comparisons write to the same detail, so after a failure it describes the second phase.
    // A match in the second phase leaves the first one's difference there, so detail counts only
    // when the result is false.
    for (const expected_frame& frame : frames_of(screen))
        if (rows_equal(image, frame, first_row, last_row, detail)) return true;
    return false;
}

}  // namespace

bool wait_for_screen(const x_server& server, x_window window, const chat_screen& screen,
                     std::chrono::milliseconds bound, std::string* detail) {
    // The window is compared before the clock is read, so even a zero bound gets one look, and
    // detail at a timeout comes from the last look.
    const auto end = driver_clock::now() + bound;
    for (;;) {
        if (image_shows(server.read_pixels(window), screen, 1, 25, detail)) return true;
        if (driver_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
}

bool shows_rows(const x_server& server, x_window window, const chat_screen& screen, int first_row, int last_row) {
    return image_shows(server.read_pixels(window), screen, first_row, last_row, nullptr);
}

// The program ends by _exit while its other threads still run, by design.
// ThreadSanitizer then waits a second before it lets the process go, which
// would land inside every exit bound: the programs these runs start skip it.
void skip_sanitizer_exit_pause() {
#if defined(__SANITIZE_THREAD__)
    // The static initialiser runs once per process. It must come before a launch, since a running
    // program does not see a later setenv. A pause already chosen by the user is kept; other
    // options are extended, so "halt_on_error=1" becomes "halt_on_error=1:atexit_sleep_ms=0".
    static const bool done = [] {
        const char* given = std::getenv("TSAN_OPTIONS");
        std::string options = given != nullptr ? given : "";
        if (options.find("atexit_sleep_ms") == std::string::npos) {
            options += options.empty() ? "atexit_sleep_ms=0" : ":atexit_sleep_ms=0";
            setenv("TSAN_OPTIONS", options.c_str(), 1);
        }
        return true;
    }();
    (void)done;
#endif
}

started_program start_program(const x_server& server, const std::string& path) {
    skip_sanitizer_exit_pause();
    started_program started;
    // Placed on the screen, so every pixel can be read back.
    started.process = server.launch(path, {"-geometry", "640x400+0+0"});
    if (!started.process.started()) {
        started.failure = "cannot start " + path;
        return started;
    }
    started.window = server.find_window(window_caption, 30s);
    if (started.window == 0) {
        started.failure = "no window; output: " + started.process.output();
        return started;
    }
    server.focus(started.window);
    std::string detail;
    // The empty braces are a chat_screen with nothing entered or typed, so this waits for the
    // greeting page. On a timeout the process and window stay in the result; success is told by an
    // empty failure, not by a nonzero window.
    if (!wait_for_screen(server, started.window, {}, 30s, &detail))
        started.failure = "the first screen never showed: " + detail + "; output: " + started.process.output();
    return started;
}

std::optional<driver_clock::time_point> wait_exit_unreaped(pid_t pid, std::chrono::milliseconds bound) {
    const auto end = driver_clock::now() + bound;
    for (;;) {
        // With WNOHANG, waitid also returns 0 when nothing has exited and leaves si_pid at 0,
        // hence the cleared struct and the si_pid test. WNOWAIT leaves the child as a zombie, so
        // its pid cannot be reused before the caller reaps it. The pid must be a child of this
        // process.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return driver_clock::now();
        if (driver_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
}

std::vector<pid_t> others_in_group(pid_t group) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps purely numeric names: "self" converts to 0, and a name with letters after the
        // digits leaves end short of the terminator.
        if (pid <= 0 || *end != '\0' || pid == group) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        // A process can end between the directory read and this one; it is then simply skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        // Searching from the right copes with a name such as "a) b": "42 (a) b) S 1 40" leaves " S
        // 1 40", read as state S, parent 1 and group 40.
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        fields >> state >> ppid >> pgrp;
        // A zombie has ended; only its parent's reaping is left.
        if (pgrp == group && state != 'Z') found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

keyboard_layout read_keyboard_layout(const x_server& server) {
    Display* d = server.connection();
    keyboard_layout layout;
    int first = 0, last = 0;
    XDisplayKeycodes(d, &first, &last);
    for (int code = first; code <= last; ++code) {
        // Group 0, level 0 is the key's unshifted symbol; a keycode without one is left out.
        const KeySym symbol = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
        if (symbol != NoSymbol) layout.keycodes.push_back(static_cast<unsigned>(code));
    }
    XModifierKeymap* map = XGetModifierMapping(d);
    for (int k = 0; k < map->max_keypermod; ++k) {
        // The map is a table of max_keypermod slots per modifier. With 4 slots, Control, at index
        // 2, owns entries 8 to 11, and a zero marks an unused slot.
        const KeyCode code = map->modifiermap[ControlMapIndex * map->max_keypermod + k];
        if (code != 0) layout.control_keys.push_back(code);
    }
    XFreeModifiermap(map);
    // XKeysymToKeycode gives 0 for a symbol on no key, so a zero in these fields means the
    // keyboard lacks that key.
    layout.pause_key = XKeysymToKeycode(d, XK_Pause);
    layout.scroll_lock_key = XKeysymToKeycode(d, XK_Scroll_Lock);
    layout.caps_lock_key = XKeysymToKeycode(d, XK_Caps_Lock);
    layout.shift_key = XKeysymToKeycode(d, XK_Shift_L);
    return layout;
}

void disable_accessibility_controls(const x_server& server) {
    // The mask names the controls to change and the 0 below is their new value, so controls
    // outside the mask keep their state.
    constexpr unsigned controls = XkbStickyKeysMask | XkbSlowKeysMask | XkbBounceKeysMask | XkbMouseKeysMask |
                                  XkbMouseKeysAccelMask | XkbAccessXKeysMask;
    XkbChangeEnabledControls(server.connection(), XkbUseCoreKbd, controls, 0);
    XSync(server.connection(), False);
}

void fake_keycode(const x_server& server, unsigned keycode, bool pressed) {
    XTestFakeKeyEvent(server.connection(), keycode, pressed ? True : False, CurrentTime);
    XSync(server.connection(), False);
}

std::vector<unsigned> keys_down(const x_server& server) {
    char keys[32] = {};
    XQueryKeymap(server.connection(), keys);
    std::vector<unsigned> down;
    // The server packs one bit per keycode, lowest bit first: keycode 38 is bit 6 of byte 4.
    for (unsigned code = 0; code < 256; ++code)
        if ((keys[code / 8] >> (code % 8)) & 1) down.push_back(code);
    return down;
}

lock_state read_lock_state(const x_server& server) {
    XkbStateRec state{};
    XkbGetState(server.connection(), XkbUseCoreKbd, &state);
    lock_state result;
    // Caps Lock is read out of locked_mods, which is also passed on whole, so LockMask appears
    // there too.
    result.caps_lock = (state.locked_mods & LockMask) != 0;
    result.latched_mods = state.latched_mods;
    result.locked_mods = state.locked_mods;
    result.group = state.locked_group;
    return result;
}

void clear_latches(const x_server& server) {
    // 0xFF selects all eight modifiers and 0 unlatches them; locked modifiers are not touched.
    XkbLatchModifiers(server.connection(), XkbUseCoreKbd, 0xFF, 0);
    XkbLockGroup(server.connection(), XkbUseCoreKbd, 0);
    XSync(server.connection(), False);
}

}  // namespace snarkwobble::testing
