#include "platform/dialog.h"

#include <algorithm>
#include <cctype>

namespace snarkwobble::platform {

std::size_t first_focused_button(const std::vector<message_box_button>& buttons) {
    const auto first =
        std::find_if(buttons.begin(), buttons.end(), [](const message_box_button& b) { return b.return_default; });
    return first == buttons.end() ? 0 : static_cast<std::size_t>(first - buttons.begin());
}

int answer_for_letter(const std::vector<message_box_button>& buttons, char letter) {
    const int wanted = std::tolower(static_cast<unsigned char>(letter));
    for (const message_box_button& b : buttons)
        if (!b.label.empty() && std::tolower(static_cast<unsigned char>(b.label[0])) == wanted) return b.answer;
    return -1;
}

int escape_answer(const std::vector<message_box_button>& buttons) {
    for (const message_box_button& b : buttons)
        if (b.escape_default) return b.answer;
    return -1;
}

}  // namespace snarkwobble::platform
