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

// The keys' rules every box follows, whatever draws it: the focus starts on
// the Return default (the first button without one); a button's first letter
// (any case, as the underlined letter of a desktop's button) and Escape each
// answer a button; -1 where no button does.
std::size_t first_focused_button(const std::vector<message_box_button>& buttons);
int answer_for_letter(const std::vector<message_box_button>& buttons, char letter);
int escape_answer(const std::vector<message_box_button>& buttons);

}  // namespace snarkwobble::platform
