// The two informational options a Linux user tries first, answered before
// start-up so that they work without a display and never open a window.
// Every other argument is left in argv untouched, for FreeGLUT and for
// command_line.
#pragma once

#include <ostream>

namespace snarkwobble {

// Looks for "--help" or "--version" among argv[1..argc-1]; the first one
// found wins, and a "--" ends the search (what follows is the program's own
// data). When one is found, its text goes to `out`, `exit_status` gets 0 (1 when
// the text could not be written; a note then goes to `errors`) and the result
// is true: main returns exit_status at once. Otherwise the result is false and
// nothing is written. argv is only read. Window thread, before start-up.
bool handle_information_options(int argc, char** argv, std::ostream& out, std::ostream& errors, int& exit_status);

// The same on standard output and standard error.
bool handle_information_options(int argc, char** argv, int& exit_status);

// The texts, for the man page and the tests to agree with.
const char* help_text();
const char* version_text();

}  // namespace snarkwobble
