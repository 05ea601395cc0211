// The runtime's message boxes as any front-end shows them: their texts and
// buttons, from the flags the runtime gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snarkwobble::platform {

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
    std::uint32_t flags = 0;  // as the runtime gave them, for a system box that takes them whole
};
message_box_layout describe_message_box(std::string_view text, std::string_view caption, std::uint32_t flags);

}  // namespace snarkwobble::platform
