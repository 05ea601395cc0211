// Shared inside the X11 part: the dialog box as the dialog process
// shows it, and what the program sends that process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "x11/identity.h"

namespace snarkwobble::window_system {

struct dialog_request {
    platform::message_box_layout layout;
    program_identity identity;
    std::string display_name;  // empty: DISPLAY
    unsigned long owner = 0;   // the chat window the box belongs to; 0 for none
};

// The request as bytes and back; nullopt for bytes that are not a whole
// request.
std::vector<std::uint8_t> encode_request(const dialog_request& request);
std::optional<dialog_request> decode_request(const std::vector<std::uint8_t>& bytes);

// Shows the box on a connection of its own and waits for a button: its
// answer, or BOX_FAILED when the display cannot be opened. `shown` is called
// once, when the box is first mapped. The dialog process only: it is
// single-threaded and ends when the answer is sent; a broken connection
// ends it at once with status 1 and nothing on standard error.
int run_dialog_box(const dialog_request& request, void (*shown)());

}  // namespace snarkwobble::window_system
