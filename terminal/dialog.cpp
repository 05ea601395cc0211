// The runtime's message boxes as a box of cells over the page, answered by
// keys, for a terminal that has no dialog windows.
#include <algorithm>

#include "runtime/key_codes.h"
#include "terminal/terminal_internal.h"

namespace snarkwobble::terminal_detail {

namespace {

// Code page 437 frame pieces and the box's colours.
constexpr std::uint8_t TOP_LEFT = 0xC9, TOP_RIGHT = 0xBB, BOTTOM_LEFT = 0xC8, BOTTOM_RIGHT = 0xBC;
constexpr std::uint8_t HORIZONTAL = 0xCD, VERTICAL = 0xBA;
constexpr std::uint8_t BOX_ATTRIBUTE = 0x1F;      // bright white on blue
constexpr std::uint8_t FOCUSED_ATTRIBUTE = 0x70;  // black on light grey
constexpr std::size_t WIDEST_TEXT = 60;

// Breaks each line at the last space at index 60 or before and drops that space, so a space at
// index 60 still gives a full row of 60. An empty line comes out as an empty row, which keeps
// blank lines in the message.
std::vector<std::string> wrapped(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (std::string line : lines) {
        while (line.size() > WIDEST_TEXT) {
            std::size_t cut = line.rfind(' ', WIDEST_TEXT);
            // A word with no usable space is split hard at 60; a space at index 0 counts as none,
            // as cutting there would add an empty row.
            if (cut == std::string::npos || cut == 0) cut = WIDEST_TEXT;
            out.push_back(line.substr(0, cut));
            line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
        }
        out.push_back(line);
    }
    return out;
}

std::string button_text(const dialog_button& button) { return "[ " + button.label + " ]"; }

}  // namespace

// `cells` is row by row and must hold at least width x height entries; cells outside the box keep
// the page's content.
void draw_dialog(const dialog_view& dialog, std::vector<text_cell>& cells, int width, int height) {
    const std::vector<std::string> lines = wrapped(dialog.text_lines);
    std::size_t buttons_width = 0;
    for (const auto& b : dialog.buttons) buttons_width += button_text(b).size() + 2;
    // Each button was counted with a gap of two after it, and the last gap goes: OK and Cancel
    // give 6 + 2 + 10 + 2 - 2 = 18.
    buttons_width = buttons_width >= 2 ? buttons_width - 2 : 0;
    std::size_t inner = std::max(buttons_width, dialog.caption.size() + 2);
    for (const auto& line : lines) inner = std::max(inner, line.size());
    inner += 4;  // two columns of margin each side
    const int box_width = std::min(static_cast<int>(inner) + 2, width);
    // Five rows besides the text: two of frame, a blank one above and below the text, and the
    // buttons.
    const int box_height = std::min(static_cast<int>(lines.size()) + 5, height);
    const int left = (width - box_width) / 2, top = (height - box_height) / 2;

    auto put = [&](int row, int column, std::uint8_t character, std::uint8_t attribute) {
        // Clipping to the box also keeps the index inside `cells`, since the box is never larger
        // than the screen.
        if (row < top || row >= top + box_height || column < left || column >= left + box_width) return;
        cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column)] = {
            character, attribute};
    };
    auto put_text = [&](int row, int column, const std::string& text, std::uint8_t attribute) {
        for (std::size_t k = 0; k < text.size(); ++k)
            put(row, column + static_cast<int>(k), static_cast<std::uint8_t>(text[k]), attribute);
    };
    const int bottom = top + box_height - 1, right = left + box_width - 1;
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) {
            std::uint8_t c = ' ';
            if (row == top || row == bottom) c = HORIZONTAL;
            if (column == left || column == right) c = VERTICAL;
            put(row, column, c, BOX_ATTRIBUTE);
        }
    put(top, left, TOP_LEFT, BOX_ATTRIBUTE);
    put(top, right, TOP_RIGHT, BOX_ATTRIBUTE);
    put(bottom, left, BOTTOM_LEFT, BOX_ATTRIBUTE);
    put(bottom, right, BOTTOM_RIGHT, BOX_ATTRIBUTE);
    put_text(top, left + 2, " " + dialog.caption + " ", BOX_ATTRIBUTE);
    for (std::size_t k = 0; k < lines.size(); ++k)
        put_text(top + 2 + static_cast<int>(k), left + 3, lines[k], BOX_ATTRIBUTE);
    // Centred between the side frames: buttons 18 wide in a box of 24 start at left + 1 + (22 -
    // 18) / 2 = left + 3.
    int column = left + 1 + (box_width - 2 - static_cast<int>(buttons_width)) / 2;
    for (std::size_t k = 0; k < dialog.buttons.size(); ++k) {
        const std::string text = button_text(dialog.buttons[k]);
        put_text(bottom - 1, column, text, k == dialog.focused ? FOCUSED_ATTRIBUTE : BOX_ATTRIBUTE);
        column += static_cast<int>(text.size()) + 2;
    }
}

// Moves the focus in `dialog` or returns the chosen answer. answer_dialog calls it with
// dialog_lock held, as the display thread copies the same view.
std::optional<int> answer_dialog_key(dialog_view& dialog, std::int32_t code) {
    const std::size_t count = dialog.buttons.size();
    // Also keeps the remainders below from dividing by zero.
    if (count == 0) return std::nullopt;
    if (code == 13 || code == ' ' || code == KEY_KEYPAD_ENTER)
        return dialog.buttons[std::min(dialog.focused, count - 1)].answer;
    if (code == 27) return dialog.escape_answer;
    if (code == 9 || code == key_code_of(named_key::right) || code == key_code_of(named_key::down)) {
        dialog.focused = (dialog.focused + 1) % count;
        return std::nullopt;
    }
    if (code == key_code_of(named_key::left) || code == key_code_of(named_key::up)) {
        // Adding count first keeps the unsigned index from going below zero: with three buttons, 0
        // becomes (0 + 3 - 1) % 3 = 2.
        dialog.focused = (dialog.focused + count - 1) % count;
        return std::nullopt;
    }
    // Larger codes are not characters, and the cast would fold them onto one: 321 would become
    // 'A'.
    if (code > 0 && code < 256) {
        if (const int answer = platform::answer_for_letter(dialog.buttons, static_cast<char>(code)); answer >= 0)
            return answer;
    }
    return std::nullopt;
}

}  // namespace snarkwobble::terminal_detail
