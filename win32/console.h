// The console a program of the window subsystem speaks through.
#pragma once

namespace snarkwobble::window_system {

// A program of the window subsystem starts without standard output and
// error; started from a command prompt, it writes its help and its one-line
// messages to the prompt's console. Streams already given (a redirection,
// or those Wine passes from the Linux side) stay as they are. Start of main.
void use_parent_console();

}  // namespace snarkwobble::window_system
