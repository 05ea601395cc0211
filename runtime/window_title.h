// The window's caption, handed from the program thread to the window thread.
// Here, below both the chat's console and the window, so that neither layer
// reaches up for it.
#pragma once

#include <string>

#include "runtime/strings.h"

namespace snarkwobble {

// Program thread: the caption for the window, applied at creation or, once
// the window exists, handed to the window thread.
void set_window_title(const runtime_string* title);

// Window thread. At creation: the caption to create the window with (the
// latest title, or "Untitled") and window_exists set, as one step with
// respect to set_window_title.
std::string create_window_caption();
// Afterwards: a caption set since the last call, if any.
bool take_window_title(std::string& caption);
// Forgets any title set, for tests.
void reset_window_title();

}  // namespace snarkwobble
