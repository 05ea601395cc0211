// The command line, read once before start-up so that the informational
// options work without a display and never open a window, and the window's
// scale chosen from the option and the desktop's settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace snarkwobble {

// Each frame pixel is drawn as an N x N block in a window. 16 gives a
// 10240 x 6400 window, beyond any screen made, and keeps the block edges
// exact under the texture coordinates' inset.
inline constexpr std::int32_t max_window_scale = 16;

// The window front-ends --x11 and --wayland choose, and the terminal's.
enum class front_end { automatic, x11, wayland, terminal };

// What the command line asks of start-up, read in one pass. The program's
// own options ("--help" or "-h", "--version", "--scale N" or "--scale=N",
// "--terminal", "--x11", "--wayland") are looked for before any "--" (what follows is the
// program's own data); FreeGLUT's "-display NAME" wherever it stands, as
// FreeGLUT reads it. Every argument stays in argv, for FreeGLUT and for
// command_line.
struct program_options {
    // What must be answered before start-up, the first one found winning.
    enum class early_answer { none, help, version, bad_scale };
    early_answer answer = early_answer::none;
    bool scale_refused = false;               // a --scale value is not a whole number from 1 to max_window_scale
    std::string refused_scale;                // the first refused value; empty when it was missing
    std::optional<std::int32_t> scale;        // the last good --scale; nullopt when none or any is refused
    bool terminal = false;                    // "--terminal": the chat runs in the terminal it was started from
    front_end window = front_end::automatic;  // the last of "--x11" and "--wayland"
    bool display_named = false;               // "-display" is among the arguments: FreeGLUT opens that display
    std::optional<std::string> display;       // its name (the last one wins); nullopt with no name after it
};

// Reads argv[1..argc-1]; argv is only read, and may be null when argc is 0.
// Window thread, before start-up.
program_options read_options(int argc, char** argv);

// Answers what must be answered before start-up: help and version go to
// `out` with status 0 (1 when the text could not be written; a note then
// goes to `errors`); a bad scale puts one line and a pointer to --help on
// `errors` with status 1, the way FreeGLUT answers a bad option of its own.
// main then returns that status at once. nullopt, with nothing written, when
// start-up goes on.
std::optional<int> answer_early_options(const program_options& options, std::ostream& out, std::ostream& errors);

// The same on standard output and standard error.
std::optional<int> answer_early_options(const program_options& options);

// The window's scale: the option when given; else the desktop's GDK_SCALE
// when it is a whole number from 1 to max_window_scale; else the X resource
// Xft.dpi divided by 96, rounded down, kept within 1 .. max_window_scale;
// else 1. `gdk_scale` is the variable's value (nullptr when unset);
// `read_xft_dpi` is asked only when the two before it decide nothing.
std::int32_t choose_window_scale(std::optional<std::int32_t> option, const char* gdk_scale,
                                 const std::function<std::optional<std::string>()>& read_xft_dpi);

// The room the screen leaves to a window, in pixels.
struct window_room {
    std::int32_t width = 0, height = 0;
};
// The scale chosen with the screen in view: one the desktop's settings gave
// (GDK_SCALE, Xft.dpi) is lowered to the largest whose window fits the room,
// at least 1; the option is the user's choice and kept, but a window it makes
// larger than the room gets `warning`, one line for standard error (empty
// otherwise). `read_room` is asked only when the scale is above 1 or given
// by the option; nullopt from it caps nothing.
struct window_scale_choice {
    std::int32_t scale = 1;
    std::string warning;
};
window_scale_choice choose_window_scale(std::optional<std::int32_t> option, const char* gdk_scale,
                                        const std::function<std::optional<std::string>()>& read_xft_dpi,
                                        const std::function<std::optional<window_room>()>& read_room);

// Which front-end shows the chat: --terminal wins when given; otherwise the
// last of --x11 and --wayland; automatic when none is given.
front_end front_end_option(const program_options& options);

// The window's front-end, from the option and what answers: with --x11 the X
// display, with --wayland the compositor; automatically the compositor
// WAYLAND_DISPLAY names when one answers there, else the X display. A
// display named on the command line (FreeGLUT's -display) is the X window's.
// The probes are asked only as far as the choice needs them.
enum class window_choice { x11, wayland, no_x11_display, no_compositor, neither };
window_choice choose_window_front_end(front_end option, bool display_named,
                                      const std::function<bool()>& compositor_answers,
                                      const std::function<bool()>& x11_display_answers);
// The one line when neither a compositor nor an X display answers: names
// both (WAYLAND_DISPLAY's and DISPLAY's values, empty when unset), what to
// do, and the terminal front-end (started from a terminal: this one).
std::string no_display_message(const std::string& wayland_name, const std::string& x11_name, bool terminal_here);

// The texts, for the man page and the tests to agree with.
const char* help_text();
const char* version_text();
// The one line --terminal gets where the terminal front-end is not built
// (Windows), with exit status 1.
const char* terminal_unavailable_text();

}  // namespace snarkwobble
