/*
 * Turns keys and mouse positions into a message box's buttons, and computes where the box's lines
 * and buttons go. The key rules return a button's answer or, for the focus, its index; hit testing
 * returns an index into the geometry's buttons, which keep the layout's order.
 */
#include "platform/dialog.h"

#include <algorithm>
#include <cctype>

namespace snarkwobble::platform {

std::size_t first_focused_button(const std::vector<message_box_button>& buttons) {
    const auto first =
        std::find_if(buttons.begin(), buttons.end(), [](const message_box_button& b) { return b.return_default; });
    // An empty list gives 0 too, which is then no valid index.
    return first == buttons.end() ? 0 : static_cast<std::size_t>(first - buttons.begin());
}

int answer_for_letter(const std::vector<message_box_button>& buttons, char letter) {
    // The cast matters: tolower is undefined for a negative char other than EOF.
    const int wanted = std::tolower(static_cast<unsigned char>(letter));
    // Of labels sharing a first letter, the leftmost wins.
    for (const message_box_button& b : buttons)
        if (!b.label.empty() && std::tolower(static_cast<unsigned char>(b.label[0])) == wanted) return b.answer;
    return -1;
}

int escape_answer(const std::vector<message_box_button>& buttons) {
    for (const message_box_button& b : buttons)
        if (b.escape_default) return b.answer;
    return -1;
}

int message_box_geometry::button_at(int x, int y) const {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const box_button_place& p = buttons[i];
        if (x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + box_look::button_height) return static_cast<int>(i);
    }
    return -1;
}

message_box_geometry lay_out_message_box(const message_box_layout& layout,
                                         const std::function<int(const std::string&)>& text_width, int line_height,
                                         int caption_room) {
    using namespace box_look;
    message_box_geometry g;
    g.line_height = line_height;
    // Empty text still gives one empty line, and a trailing newline adds one.
    for (std::size_t start = 0;;) {
        const std::size_t end = layout.text.find('\n', start);
        g.lines.push_back(layout.text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    int widest = 0;
    for (const std::string& line : g.lines) widest = std::max(widest, text_width(line));
    int row_width = 0;
    for (const message_box_button& b : layout.buttons) {
        // Positions stay 0 until the box's width is known.
        g.buttons.push_back({0, 0, std::max(button_min_width, text_width(b.label) + 2 * margin)});
        row_width += g.buttons.back().width + (g.buttons.size() > 1 ? button_gap : 0);
    }
    // Two 75-pixel buttons make a 160-pixel row; with short text and caption, min_width 220 wins
    // and the buttons start at 30 and 115.
    g.width = std::max({min_width, widest + 2 * margin, row_width + 2 * margin, caption_room});
    g.height = margin + static_cast<int>(g.lines.size()) * line_height + margin + button_height + margin;
    int x = (g.width - row_width) / 2;
    for (box_button_place& place : g.buttons) {
        place.x = x;
        place.y = g.height - margin - button_height;
        x += place.width + button_gap;
    }
    return g;
}

}  // namespace snarkwobble::platform
