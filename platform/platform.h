// What the runtime asks of the operating system, on Linux and X11: clocks,
// sleeping, threads, the executable's folder, the floating-point unit, dialogs,
// lock-key states, the window's class, icon and names, and the X11 hooks that
// FreeGLUT lacks (close request, Pause and Break, key repeat, a window without
// a sizing border).
//
// The rest of the program reaches the window system only through here and
// display/; nothing in this header names an X11 type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"

namespace snarkwobble::platform {

// The real system_host: dialog boxes in a process of their own (see
// show_dialog), nanosleep, sched_yield, _exit, and the lock-key toggles read
// over an X connection of its own.
class linux_system_host : public system_host {
public:
    int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) override;
    void sleep_ms(int milliseconds) override;
    void yield() override;
    [[noreturn]] void exit_process(int status) override;
    [[noreturn]] void park_forever() override;
    lock_key_states read_lock_keys() override;
};
system_host& linux_host();

// What a dialog box shows: the box's texts as given, and its buttons left to
// right. Return picks the default button and Escape the escape button, when
// there is one; closing the box through the window manager answers the
// escape button, and a box without one stays until a button is chosen (one
// closed by force, its client killed, is shown again).
struct message_box_button {
    int answer = 0;  // IDYES, IDNO or IDOK
    std::string label;
    bool return_default = false;
    bool escape_default = false;
};
struct message_box_layout {
    std::string text;
    std::string caption;
    std::vector<message_box_button> buttons;
};
message_box_layout describe_message_box(std::string_view text, std::string_view caption, std::uint32_t flags);

// Shows the box from a fresh process of this executable (started with
// posix_spawn, so no copy of our threads runs library code) and waits for
// the answer: the button's answer, or BOX_FAILED when the box cannot be shown
// or when stop_requested is set while it is up (the box is then taken down).
// A box whose process ends without an answer once it is up was closed from
// outside: the escape button's answer; a box without one is shown again, at
// most three times in all, and then counts as one that cannot be shown. When
// no box could be shown (and no stop asked for), its caption and text are
// written to standard error.
// Blocks the calling thread only; threads may show boxes at once. The box
// process ends with the thread that started it.
int show_dialog(const message_box_layout& layout);
// The dialog process's entry, first thing in main: in that mode it shows the
// box asked for, answers and gives the exit status; otherwise nullopt, and
// from then on show_dialog may start this executable as its dialog process
// (until then show_dialog answers BOX_FAILED, so a program without this
// entry never starts copies of itself).
std::optional<int> serve_dialog_if_asked(int argc, char** argv);

// The program's windows as desktops see them: WM_CLASS, _NET_WM_ICON (each
// size as size x size pixels 0xAARRGGBB, rows top down), _NET_WM_PID and
// WM_CLIENT_MACHINE, on the chat window and on every dialog box.
struct window_icon {
    int size = 0;
    std::vector<std::uint32_t> argb;
};
struct program_identity {
    std::string instance_name = "snarkwobble";
    std::string class_name = "Snarkwobble";
    std::vector<window_icon> icons;
};
// Start-up, before the other threads: the identity, and that the chat window
// is coming, so a dialog raised before it exists waits (up to 2 s) to belong
// to it.
void announce_program_window(program_identity identity);
// Window thread, just before glutCreateWindow: the next top-level window
// mapped gets the identity and `caption` as _NET_WM_NAME before it is first
// mapped, and becomes the window dialogs belong to.
void dress_next_window(std::string_view caption);
// Window thread, after each glutSetWindowTitle on the current GLX window:
// _NET_WM_NAME follows WM_NAME. Caption bytes are Latin-1, as WM_NAME's.
void name_window(std::string_view caption);
// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view text);

// Process and files.
std::optional<std::string> executable_path();    // /proc/self/exe
std::optional<std::string> current_directory();  // nullopt when it cannot be read consistently
bool change_directory(const std::string& path);

// Clocks.
std::optional<std::int64_t> wall_clock_seconds();
// Milliseconds until the wall clock's next second has begun as
// wall_clock_seconds sees it: 1 to 1000 and one tick of that clock.
int ms_to_next_wall_second();
// Local time of day of a wall-clock second, in milliseconds; nullopt on failure.
std::optional<std::int64_t> local_day_offset_ms(std::int64_t wall_seconds);

// Threads and the floating-point unit (called on the thread concerned).
void set_normal_priority();
void set_extended_precision();  // x87 precision control: 64-bit significand
void install_float_exception_handler(void (*handler)(int));

// The X display: true when it can be opened; `name` gets the name tried
// (DISPLAY, empty when unset).
bool display_available(std::string& name);
// The one line to print when it cannot: names the display, says what to do;
// `terminal_here` (standard input and output are a terminal) adds --terminal.
std::string no_display_message(const std::string& name, bool terminal_here = false);
// Sets DISPLAY to `name`, so that every connection opened after it (the
// lock keys', a dialog's) goes to that display. Start-up, while the process
// has one thread: the environment is not safe to change under others.
void use_display(const std::string& name);

// The X resource Xft.dpi (the desktop's text resolution) as the display's
// resource string holds it, read over a connection of its own to the display
// the window opens on (nullptr: DISPLAY); nullopt when the display cannot be
// opened or the resource is not set. Call before other threads use Xlib.
std::optional<std::string> read_xft_dpi(const char* display_name);

// A broken X connection (the server went away: a logout, an X restart) ends
// the process: the first thread to meet the break writes one line naming the
// display, "snarkwobble simulator: lost the X display ...", and ends the
// process with status 1 at once, without exit handlers; any other thread
// that meets it waits for that end. Process-wide, so it covers every
// connection: call at start-up, before the first one opens. SIGPIPE is
// ignored from then on, so a write to a server that has gone ends the same way.
// A failed request is told once per kind on stderr and survived, except one
// that says the chat window is gone, which ends the process as above with
// its own line. Once the program's threads run, an exit() from any library
// ends the process at once with its status, without exit handlers. Until
// watch_window_connection, a crash (SIGSEGV, SIGBUS) while DISPLAY's server
// takes no connection ends as a lost display too; any other crash goes to
// the handler that was there before.
void end_process_on_lost_display();
// The same for FreeGLUT's connection (the current GLX display) should the
// process-wide handler be replaced, and its current drawable becomes the chat
// window whose loss ends the process; window thread, after the window opens.
void watch_window_connection();

// Key states at start-up: which lock keys are on, which modifiers are down.
struct startup_key_state : held_modifiers {
    lock_key_states locks;
};
startup_key_state read_startup_key_state();

// Held by the window thread while it calls into the GL driver (opening the
// window, each frame); sections may nest. Under AddressSanitizer the leak
// check at exit first waits for the section to be free (5 s at most) and
// keeps it: inside a call the driver may hold memory only through a pointer
// the check does not count (its memory contexts are referred to just past
// their block), which would read as a leak.
class driver_section {
public:
    driver_section();
    ~driver_section();
    driver_section(const driver_section&) = delete;
    driver_section& operator=(const driver_section&) = delete;
};

// Hooks on FreeGLUT's own X connection (the current GLX display), installed
// on the window thread right after glutCreateWindow. They run while Xlib
// converts events off the wire, under its display lock, so the functions
// given here must make no Xlib call (setting flags and key capture's entry
// points are fine). What they do:
//  - WM_DELETE_WINDOW: close_requested, and the message is dropped, so
//    FreeGLUT never destroys the window; one already queued when the hooks
//    are installed is taken out the same way.
//  - Every key event is taken here and FreeGLUT sees none. Each press is
//    reported once as one of:
//      key_code (runtime/key_codes.h): KEY_PAUSE, with Ctrl KEY_BREAK;
//        KEY_SCROLL_LOCK; the Shift, Ctrl and Alt codes for the keys the
//        modifier mapping gives Shift, Control and Mod1, whatever symbol the
//        level shows (AltGr is none of them); the keypad digits and decimal
//        key as KEY_KEYPAD_0 + 0..10 with Num Lock on and
//        KEY_KEYPAD_NAVIGATION_FIRST + 0..10 with it off, / * - + as
//        KEY_KEYPAD_DIVIDE..KEY_KEYPAD_ADD;
//      special_key: a GLUT special-key number (F1..F12, arrows, Home, End,
//        PgUp, PgDn, Insert);
//      character: the Unicode character the layout types (Shift, Caps Lock,
//        AltGr, dead keys and Compose applied, Ctrl and Alt not), except
//        that Ctrl with @ [ \ ] ^ _ gives its control code; Delete is 127.
//    A release, and a repeat, report what the key's press reported.
//    Caps Lock and Num Lock report nothing (their toggles are read).
//  - When the window gets the focus back, keys released meanwhile are
//    reported released, and Shift, Ctrl and Alt keys pressed meanwhile
//    pressed; every other modifier code whose key is up is released.
//  - Keymap changes (setxkbmap, a new modifier mapping) apply from the next
//    key event on.
//  - Key repeat arrives as further presses (detectable auto-repeat).
//  - Scroll Lock presses are counted for read_lock_keys where the server's
//    indicator does not follow the key.
// False when there is no current GLX display or the keyboard extension is
// missing, or when the keymap cannot be read (the close request is hooked
// then, but key events stay FreeGLUT's). Installing again replaces the
// callbacks.
struct window_hooks {
    void (*close_requested)() = nullptr;
    void (*key_code)(std::int32_t code, bool pressed) = nullptr;
    void (*character)(char32_t character, bool pressed) = nullptr;
    void (*special_key)(std::int32_t glut_key, bool pressed) = nullptr;
};
bool install_window_hooks(const window_hooks& hooks);
// WM_NORMAL_HINTS with minimum = maximum = `width` x `height` on the current
// GLX window, so the window manager offers no sizing. Window thread.
void fix_window_size(int width, int height);
// Lifts those hints; call before glutFullScreen (a window manager will not
// make a fixed-size window full screen) and fix again once back in a window.
void release_window_size();

// Full screen for the chat window, window thread. Where the window manager
// offers EWMH full screen, it is asked to add or remove the state (true: the
// manager was asked, its answer comes as a window-state change). Without one
// the window is moved and sized to the monitor it is on (RandR's monitors,
// else the screen) and leave_full_screen gives it its place back at
// `width` x `height` (false: nobody else is asked).
bool enter_full_screen();
bool leave_full_screen(int width, int height);
// Window thread, each turn: after a change of the screen (RandR), a window
// that fills its monitor without a manager fills the one it is on now.
void follow_screen_changes();
// What the window manager reports in the window's _NET_WM_STATE.
struct window_manager_state {
    bool full_screen = false;
    bool maximised = false;  // vertically, horizontally or both
};
window_manager_state read_window_state();
// True when the manager changed the state since the last call, with the
// state now in `state`. Window thread.
bool take_window_state(window_manager_state& state);

// The room the primary monitor leaves to windows: its part of the desktop's
// work area (_NET_WORKAREA), else the monitor, else the screen; read over a
// connection of its own (nullptr: DISPLAY), nullopt when the display cannot
// be opened. Call before other threads use Xlib.
struct screen_room {
    int width = 0, height = 0;
};
std::optional<screen_room> read_screen_room(const char* display_name);

// Unless the user chose a number (LP_NUM_THREADS), Mesa's software
// rasteriser draws on the window thread itself: a frame touches a few rows
// a few times a second, and a pool of worker threads woken for each draw
// costs more than it saves. Call before any other thread starts.
void prefer_few_software_rendering_threads();

// The window thread's event loop sleeps here: until FreeGLUT's connection
// has events, wake_window_thread is called, or `timeout_ms` passes. Lock-key
// notifications that arrive meanwhile are read and the display thread woken.
void wait_for_window_events(int timeout_ms);
// Any thread, any time after start-up: ends the window thread's sleep.
void wake_window_thread();
// Window thread: copies that part of the current back buffer to the window
// (x, y from the bottom left, as GL counts), leaving the back buffer as it
// is. False, with nothing done, where the driver cannot or the server has
// told of another size than window_width x window_height, in an event not yet
// handled. No round trip: the events that have arrived are read, not waited for.
bool present_window_part(int window_width, int window_height, int x, int y, int width, int height);
// Window thread: the driver can copy parts of the back buffer to the window.
// Only a swap makes it follow a new window size.
bool can_present_window_parts();

}  // namespace snarkwobble::platform
