// The terminal front-end: the chat in the terminal the program was started
// from, beside the window's front-end and in its place. The page is drawn
// with the terminal's own cells by the display thread at the display's
// cadence, the window thread reads the terminal's input into the same key
// codes the window gives, and the runtime's dialogs become boxes drawn over
// the page. The terminal is given back on every way out of the process.
#pragma once

#include <string>

#include "runtime/host.h"

namespace snarkwobble::terminal {

// True when standard input and output are both a terminal.
bool stdio_is_a_terminal();

// Window thread, at start-up: reads the terminal's description, saves its
// modes, sets raw input, enters the alternate screen and installs the
// handlers that give the terminal back on every signal that ends the
// process (crash handlers on each thread's alternate signal stack), and on
// the stops of job control, taking it again on SIGCONT. False with `error`
// set when standard input and output are not a terminal or it has no
// usable description; nothing is changed then.
bool open_terminal(std::string& error);

// The system host for a run in the terminal: dialogs as boxes in the
// terminal (answered on the window thread's keys while the calling thread
// waits), the terminal given back before the process exits, no lock keys to
// read, each thread's alternate signal stack made at its first wait.
// Everything else as the platform's host.
system_host& terminal_host();

// The display thread's frame step (for run_display_loop): the display page,
// its blink and the dialog over it, written to the terminal as one write of
// the cells that changed.
void terminal_frame_step();

// The window thread's loop: terminal input to the key buffer (fed as the
// program reads it, so a paste loses nothing) or to a dialog that is up,
// Ctrl+C as Break, Ctrl+Z as the job's stop, the terminal's size after
// SIGWINCH and the terminal taken again after SIGCONT. An end of input
// (the terminal hung up) is a close request. Never returns.
[[noreturn]] void run_terminal_event_loop();

}  // namespace snarkwobble::terminal
