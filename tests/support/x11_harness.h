// A small X11 test harness: a private Xvfb (optionally with openbox), child
// processes started on it, and the few things a test does to windows there:
// find one by caption, read its caption, size and pixels, send real key and
// button events through XTEST, and ask it to close as a window manager does.
//
// Every server gets its own display number (Xvfb -displayfd), so tests run in
// parallel without clashing. Everything started here is killed and reaped by
// the destructors; nothing is left behind. Not thread-safe: one test thread
// drives a harness.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Xlib types without pulling Xlib into every test that includes this.
struct _XDisplay;
using x_display = _XDisplay;
using x_window = unsigned long;  // XID
using x_keysym = unsigned long;  // KeySym

namespace snarkwobble::testing {

using namespace std::chrono_literals;

// A started program. The destructor kills it (SIGKILL to its process group)
// and reaps it, unless it has already been reaped by wait_exit.
class child_process {
public:
    struct options {
        std::string path;
        std::vector<std::string> args;       // after argv[0]
        std::string display;                 // DISPLAY for the child; empty: DISPLAY unset
        std::vector<std::string> extra_env;  // "NAME=value", replacing NAME from this environment
        bool capture_output = true;          // stdout and stderr go to a temporary file
    };
    child_process() = default;
    explicit child_process(const options& o);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    child_process(child_process&& other) noexcept;
    child_process& operator=(child_process&& other) noexcept;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True while the process has not exited (reaps it when it has).
    bool running();
    // Waits at most `bound` for the exit. The exit status (0..255), or -signal
    // when killed by a signal; nullopt when it is still running at the bound.
    std::optional<int> wait_exit(std::chrono::milliseconds bound);
    // Everything written to stdout and stderr so far.
    std::string output() const;
    // Polls output() until it contains `text`; false at the bound.
    bool wait_output(const std::string& text, std::chrono::milliseconds bound = 10s) const;
    void kill_now();

private:
    friend class x_server;  // starts Xvfb with its -displayfd pipe
    void reap_status(int status);
    pid_t pid_ = -1;
    std::optional<int> exit_;
    std::string output_path_;
};

// The window manager's idea of a window's normal-size hints.
struct size_hints {
    bool has_min = false, has_max = false;
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};

// A client area read back as 0xAARRGGBB pixels, row-major. Pixels off the
// screen read as 0 (alpha 0); all others have alpha FF.
struct window_image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Key modifiers for press_key and friends.
enum modifier : unsigned {
    NO_MODIFIER = 0,
    SHIFT = 1,
    CTRL = 2,
    ALT = 4,
};

// The window managers a server can be started with (as Debian installs them).
enum class manager_kind { none, openbox, i3, fluxbox, icewm };
const char* manager_name(manager_kind kind);

// A rectangle on the screen, in root coordinates.
struct screen_rectangle {
    int x = 0, y = 0, width = 0, height = 0;
};

// A private X server and a connection to it.
class x_server {
public:
    // The same with the named window manager (none: no manager at all).
    explicit x_server(manager_kind window_manager, const std::string& screen = "1280x1024x24");
    // Starts Xvfb (1280 x 1024 x 24 unless another screen is named) and,
    // when asked, openbox on it; waits until both are ready. ok() tells
    // whether that worked; error() why not.
    explicit x_server(bool with_window_manager = false, const std::string& screen = "1280x1024x24");
    ~x_server();
    x_server(const x_server&) = delete;
    x_server& operator=(const x_server&) = delete;

    bool ok() const { return connection_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& display_name() const { return display_name_; }  // ":N"
    x_display* connection() const { return connection_; }
    x_window root() const;  // the screen's root window
    bool has_window_manager() const { return window_manager_.started(); }

    // Starts a program with DISPLAY set to this server.
    child_process launch(const std::string& path, const std::vector<std::string>& args = {},
                         std::vector<std::string> extra_env = {}) const;

    // The first viewable top-level window whose WM_NAME or _NET_WM_NAME is
    // exactly `caption`, searched through the whole tree (a window manager
    // reparents clients into frames); 0 at the bound.
    x_window find_window(const std::string& caption, std::chrono::milliseconds bound = 20s) const;
    // True when no such window exists any more, polled up to the bound.
    bool wait_window_gone(const std::string& caption, std::chrono::milliseconds bound = 10s) const;
    // Polls until the window's size is width x height; false at the bound.
    bool wait_window_size(x_window w, int width, int height, std::chrono::milliseconds bound = 10s) const;
    std::string caption(x_window w) const;  // _NET_WM_NAME, else WM_NAME, else ""
    bool window_size(x_window w, int& width, int& height) const;
    // The window's position relative to the root.
    bool window_origin(x_window w, int& x, int& y) const;
    size_hints normal_hints(x_window w) const;
    window_image read_pixels(x_window w) const;
    bool window_exists(x_window w) const;

    // Gives the window the keyboard focus and puts the pointer over it, so
    // XTEST key events reach it with or without a window manager.
    void focus(x_window w) const;
    // Real key events through XTEST. press_key holds the modifiers (left
    // Shift, left Ctrl, left Alt), presses and releases the key, then
    // releases the modifiers. Keysyms as in <X11/keysymdef.h>.
    void key_event(x_keysym key, bool pressed) const;
    void press_key(x_keysym key, unsigned modifiers = NO_MODIFIER) const;
    // Holds the key down for `held`; a held key auto-repeats.
    void hold_key(x_keysym key, std::chrono::milliseconds held) const;
    // Types ASCII text, with Shift for the characters that need it.
    void type_text(const std::string& text) const;
    // The keycode of the physical key the keymap names `name` ("RALT" for
    // the right Alt or AltGr key); 0 when it has none.
    unsigned keycode_by_name(const std::string& name) const;
    // A real key event for a keycode, whatever its symbols.
    void keycode_event(unsigned keycode, bool pressed) const;
    // Presses and releases the key that carries `key`, with Shift when the
    // keysym is on the key's Shift level.
    void type_keysym(x_keysym key) const;
    // Runs setxkbmap against this server with `arguments` ("-layout", "de",
    // ...) and makes this connection's keysym lookups follow the new map.
    // False when setxkbmap failed.
    bool set_keyboard_layout(const std::vector<std::string>& arguments) const;
    // Moves the key that carries `key` to core modifier `modifier` (0 Shift,
    // 1 Lock, 2 Control, 3..7 Mod1..Mod5; -1 none), as xmodmap does; false
    // when the server refused.
    bool set_key_modifier(x_keysym key, int modifier) const;
    // A mapped top-level window of this connection (another client than
    // the program under test), to move the keyboard focus to.
    x_window create_window(const std::string& caption, int x, int y) const;
    // A left click at (x, y) inside the window.
    void click(x_window w, int x, int y) const;
    // What a window manager sends for the close box: a WM_PROTOCOLS client
    // message carrying WM_DELETE_WINDOW.
    void send_delete_window(x_window w) const;
    // Asks for a new size as any client may (through the window manager when
    // one runs, which applies the window's size hints).
    void request_size(x_window w, int width, int height) const;
    // Moves the window (through the window manager when one runs).
    void move_window(x_window w, int x, int y) const;
    // A plain white window over the given part of the screen, above every
    // other (no window manager places it); destroy_window takes it away.
    x_window cover_screen(int x, int y, int width, int height) const;
    void destroy_window(x_window w) const;
    // What the screen shows there, whichever window it belongs to.
    window_image read_screen(int x, int y, int width, int height) const;
    void sync() const;
    // Loads X resources as xrdb does ("Xft.dpi:\t192\n"), into the property
    // clients read when they connect; empty removes them.
    void set_resources(const std::string& resources) const;
    // Ends the server (and its window manager) at once, as a crash or an X
    // restart does. This harness's own connection is closed first, so only
    // the programs on the server meet the loss; afterwards only
    // display_name() and error() are of use. The display's number stays
    // this harness's till it goes: no other test's server takes it, so a
    // program looking for its server finds none.
    void kill_server();

    // Properties as the server holds them: the bytes of an 8-bit property
    // and the values of a 32-bit one (any type); nullopt when it is absent or
    // of the other format.
    std::optional<std::string> bytes_property(x_window w, const std::string& name) const;
    std::optional<std::vector<unsigned long>> values_property(x_window w, const std::string& name) const;
    // Sets a 32-bit CARDINAL property (on the root: what a desktop
    // publishes, as _NET_WORKAREA); empty removes it.
    void set_cardinals(x_window w, const std::string& name, const std::vector<long>& values) const;
    // The children of the root, bottom to top, and the one of them that
    // holds `w` (its window manager frame, or `w` itself); 0 when none.
    std::vector<x_window> stacking_order() const;
    x_window top_level(x_window w) const;
    // Ends the connection of the window's client, as xkill does.
    void kill_client(x_window w) const;
    // Asks for the window to be raised (through the window manager when one
    // runs), as a click on it would.
    void raise(x_window w) const;
    // Asks the window manager to add or remove a state of the window
    // ("_NET_WM_STATE_FULLSCREEN"), as a pager or wmctrl does.
    void change_window_state(x_window w, const std::string& state, bool add) const;
    // The window's _NET_WM_STATE holds `state`.
    bool has_window_state(x_window w, const std::string& state) const;
    // Sets the RandR monitors (up to 8, replacing those set before): the
    // first takes the screen's output, each other is one of no output. They
    // last as long as this connection.
    // False when the server refused.
    bool set_monitors(const std::vector<screen_rectangle>& monitors) const;

private:
    std::string display_name_;
    std::string error_;
    child_process server_;
    child_process window_manager_;
    std::string manager_home_;  // HOME of the window manager, removed with the server
    int number_kept_ = -1;      // kill_server's socket on the display's abstract name
    x_display* connection_ = nullptr;
};

// A path next to the test executable (helper programs are built there).
std::string sibling_path(const std::string& name);

}  // namespace snarkwobble::testing
