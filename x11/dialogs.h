// Dialog boxes on the X display, each from a process of its own.
#pragma once

#include <optional>

#include "platform/dialog.h"

namespace snarkwobble::window_system {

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
int show_dialog(const platform::message_box_layout& layout);
// The dialog process's entry, first thing in main: in that mode it shows the
// box asked for, answers and gives the exit status; otherwise nullopt, and
// from then on show_dialog may start this executable as its dialog process
// (until then show_dialog answers BOX_FAILED, so a program without this
// entry never starts copies of itself).
std::optional<int> serve_dialog_if_asked(int argc, char** argv);

}  // namespace snarkwobble::window_system
