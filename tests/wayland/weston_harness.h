// A private weston for the tests: the headless backend with the pixman
// renderer (no GPU), no animations, in a runtime directory of its own, with
// the tests' own module loaded (tests/wayland/weston_control.c). Through the
// module's control socket a test presses keys by evdev code, moves and clicks
// the pointer, lists the toplevels (title, app id, place, size, buffer scale,
// full screen) and takes screenshots of the output. Programs started here
// reach this compositor alone. Everything started is killed and the runtime
// directory removed by the destructor. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {

// Why the tests cannot run here (weston or its module missing), empty when
// they can.
std::string weston_missing();

struct weston_settings {
    int width = 1280, height = 1024;  // the output's logical size
    int scale = 1;                    // the output's scale (device pixels per logical pixel)
    int repeat_rate = 40;             // key repeat: keys a second (0: none) ...
    int repeat_delay = 400;           // ... after this many milliseconds
    bool xwayland = false;            // also start XWayland, for X clients
};

// A toplevel as the compositor shows it.
struct wayland_window {
    int x = 0, y = 0;           // place on the output, logical
    int width = 0, height = 0;  // logical size of its surface
    int buffer_scale = 1;
    bool fullscreen = false, activated = false;
    std::string title, app_id;
};

// Pixels as 0xFFRRGGBB, row-major.
struct screen_image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // The rectangle at (x, y), clipped to the image (what is outside is 0).
    screen_image crop(int x, int y, int w, int h) const;
};

// Where `needle` lies in `haystack` with its top left within (x0, y0) ..
// (x1, y1); nullopt when nowhere.
std::optional<std::pair<int, int>> locate(const screen_image& haystack, const screen_image& needle, int x0, int y0,
                                          int x1, int y1);

// Processes, from /proc. A stat line is "pid (command) state ppid pgrp
// ...", the command free to hold spaces and parentheses.
struct process_entry {
    pid_t pid = 0, parent = 0, group = 0;
    char state = 0;
    std::string command;
};
std::vector<process_entry> processes();
// The processes of a group that still run (zombies are past running).
std::vector<pid_t> running_in_group(pid_t group);
// The process has ended: a zombie not reaped yet, or gone, polled up to the
// bound. Checked before child_process reaps it, which kills what is left of
// its group.
bool wait_ended(pid_t pid, std::chrono::milliseconds bound);

class weston_server {
public:
    explicit weston_server(const weston_settings& settings = {});
    ~weston_server();
    weston_server(const weston_server&) = delete;
    weston_server& operator=(const weston_server&) = delete;

    bool ok() const { return control_fd_ >= 0; }
    const std::string& error() const { return error_; }
    const weston_settings& settings() const { return settings_; }
    const std::string& socket_name() const { return socket_name_; }   // WAYLAND_DISPLAY
    const std::string& runtime_dir() const { return runtime_dir_; }   // XDG_RUNTIME_DIR
    const std::string& x_display_name() const { return x_display_; }  // XWayland's ":N", or empty
    pid_t pid() const { return weston_.pid(); }
    std::string log() const { return weston_.output(); }

    // Starts a program on this compositor (WAYLAND_DISPLAY and
    // XDG_RUNTIME_DIR set; DISPLAY set to XWayland's when it runs, else unset).
    child_process launch(const std::string& path, const std::vector<std::string>& args = {},
                         std::vector<std::string> extra_env = {}) const;

    // Input, as a real keyboard and mouse on the compositor's own seat.
    void key_event(int code, bool pressed) const;  // evdev KEY_*
    void press_key(int code, std::vector<int> modifiers = {}) const;
    // Types ASCII text on the default US layout, with Shift where needed.
    void type_text(const std::string& text) const;
    // Presses the key; the time from the press to the next commit of the
    // toplevel titled `title` (the key stays down), nullopt when none came.
    std::optional<double> key_to_commit_ms(int code, const std::string& title) const;
    // Counts the commits of the toplevel titled `title` from now on, and
    // those after which a frame callback waits for the next repaint; false
    // when there is no such toplevel. counted() gives both and stops.
    struct commit_counts {
        long commits = 0, frame_callbacks = 0;
    };
    bool count_commits(const std::string& title) const;
    std::optional<commit_counts> counted() const;
    void move_pointer(double x, double y) const;
    void button_event(int code, bool pressed) const;  // evdev BTN_*
    void click(double x, double y) const;

    std::vector<wayland_window> windows() const;  // topmost first
    // The first toplevel titled `title`, polled up to the bound.
    std::optional<wayland_window> find_window(const std::string& title,
                                              std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
    // The toplevel titled `title` once `wanted` holds of it, polled up to
    // the bound; nullopt at the bound.
    std::optional<wayland_window> wait_window(const std::string& title,
                                              const std::function<bool(const wayland_window&)>& wanted,
                                              std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    bool wait_window_gone(const std::string& title, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Puts the toplevel with this title and app id at (x, y), logical.
    bool move_window(const wayland_window& window, int x, int y) const;
    // Asks the toplevel to close, as its close button does.
    bool close_window(const std::string& title) const;

    // The whole output after its next repaint, in device pixels; or only
    // the rectangle at (x, y), which must lie on the output.
    screen_image screenshot() const;
    screen_image screenshot(int x, int y, int width, int height) const;
    // The window's surface on it (at the output's scale).
    screen_image window_image(const wayland_window& window) const;

    // Ends the compositor at once (SIGKILL), as a crash does.
    void kill_compositor();

private:
    std::vector<std::string> command(const std::string& line) const;

    weston_settings settings_;
    std::string error_;
    std::string runtime_dir_, socket_name_, control_path_, x_display_;
    child_process weston_;
    int control_fd_ = -1;
    mutable std::string pending_;
};

}  // namespace snarkwobble::testing
