// The X display itself: whether it can be had, which one, what the desktop's
// resources say of it, and the end of the process when it is lost.
#pragma once

#include <optional>
#include <string>

namespace snarkwobble::window_system {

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

// Unless the user chose a number (LP_NUM_THREADS), Mesa's software
// rasteriser draws on the window thread itself: a frame touches a few rows
// a few times a second, and a pool of worker threads woken for each draw
// costs more than it saves. Call before any other thread starts.
void prefer_few_software_rendering_threads();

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

}  // namespace snarkwobble::window_system
