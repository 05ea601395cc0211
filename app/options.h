// The program's own options, read before start-up so that the informational
// ones work without a display and never open a window. Every argument is left
// in argv untouched, for FreeGLUT and for command_line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace snarkwobble {

// Looks through argv[1..argc-1] for what must be answered before start-up:
// "--help" or "-h", "--version", or a "--scale" without a usable value. The
// first one found wins, and a "--" ends the search (what follows is the
// program's own data). Help and version go to `out` with `exit_status` 0 (1
// when the text could not be written; a note then goes to `errors`); a bad
// scale puts one line and a pointer to --help on `errors` with status 1, the
// way FreeGLUT answers a bad option of its own. The result is then true and
// main returns exit_status at once. Otherwise the result is false and nothing
// is written. argv is only read. Window thread, before start-up.
bool handle_information_options(int argc, char** argv, std::ostream& out, std::ostream& errors, int& exit_status);

// The same on standard output and standard error.
bool handle_information_options(int argc, char** argv, int& exit_status);

// Each frame pixel is drawn as an N x N block in a window. 16 gives a
// 10240 x 6400 window, beyond any screen made, and keeps the block edges
// exact under the texture coordinates' inset.
inline constexpr std::int32_t max_window_scale = 16;

// The N of "--scale N" or "--scale=N" (the last one before any "--" wins);
// nullopt when none is given or its value is not a whole number from 1 to
// max_window_scale (handle_information_options has refused those already).
std::optional<std::int32_t> scale_option(int argc, char** argv);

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

// True when "--terminal" is among argv[1..argc-1] before any "--": the chat
// runs in the terminal it was started from, not in a window.
bool terminal_option_given(int argc, char** argv);

// Which front-end shows the chat. --terminal wins when given; otherwise the
// last of --x11 and --wayland before any "--"; automatic when none is given.
enum class front_end { automatic, x11, wayland, terminal };
front_end front_end_option(int argc, char** argv);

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

}  // namespace snarkwobble
