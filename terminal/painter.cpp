// The display page as the terminal's own cells: only what changed since the
// last update is written, in one string, with the pen and the cursor kept
// track of so that a typed character costs a few bytes.
#include <algorithm>
#include <array>

#include "display/display.h"
#include "terminal/terminal_internal.h"

namespace snarkwobble::terminal_detail {

namespace {

// The text colours 0..15 (blue before red) as the ANSI colour numbers of a
// terminal (red before blue).
constexpr std::array<int, 16> ansi_of_text_colour = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// DECSCUSR values.
constexpr int BLINKING_BLOCK = 1;
constexpr int BLINKING_UNDERLINE = 3;

// A row below any terminal's last: cup stops at the last row.
constexpr int FAR_BELOW = 998;

// What no cell ever shows, so that every cell is written after a clear.
constexpr char32_t UNKNOWN_CHARACTER = 0xFFFFFFFF;

}  // namespace

std::string size_notice(int page_width, int page_height, int columns, int rows) {
    return "snarkwobble needs a terminal of at least " + std::to_string(page_width) + " x " +
           std::to_string(page_height) + "; this one is " + std::to_string(columns) + " x " + std::to_string(rows);
}

std::string terminal_painter::enter() const {
    return caps_.enter_alternate + caps_.keypad_on + caps_.autowrap_off + caps_.paste_on + caps_.meta_escape_on +
           caps_.hide_cursor + caps_.reset_attributes + caps_.clear;
}

std::string terminal_painter::leave() const {
    // CAN first: it ends any sequence an interrupted update left half written.
    // The screen is cleared before the alternate screen is left: where there
    // is none (or the terminal ignores it, as GNU screen does by default) the
    // shell goes on from the top of a clean screen, not after the chat; a
    // terminal that cannot clear gets a fresh line below everything.
    const std::string clean = !caps_.clear.empty() ? caps_.clear : with_parameters(caps_.move, FAR_BELOW, 0) + "\r\n";
    return "\x18" + caps_.reset_attributes + caps_.show_cursor + caps_.cursor_style_reset + caps_.autowrap_on +
           caps_.paste_off + caps_.meta_escape_off + caps_.keypad_off + clean + caps_.exit_alternate;
}

void terminal_painter::forget_shown() {
    shown_.clear();
    notice_shown_ = false;
    pen_known_ = false;
    cursor_row_ = cursor_column_ = -1;
    cursor_visible_ = -1;
    cursor_style_ = -1;
}

// Positions count from 0, and -1 marks an unknown one that matches no cell and so forces a move.
// Neighbouring changed cells need no move, since each written character already leaves the cursor
// on the next column.
void terminal_painter::move_to(std::string& out, int row, int column) {
    if (row == cursor_row_ && column == cursor_column_) return;
    out += with_parameters(caps_.move, row, column);
    cursor_row_ = row;
    cursor_column_ = column;
}

void terminal_painter::set_pen(std::string& out, std::uint32_t foreground, std::uint32_t background,
                               std::uint8_t fg_index, std::uint8_t bg_index) {
    if (pen_known_ && foreground == pen_foreground_ && background == pen_background_) return;
    const bool bold = caps_.depth == colour_depth::eight && fg_index >= 8;
    bool all = !pen_known_;
    if (!pen_known_ || (pen_bold_ && !bold)) {  // terminfo has no "bold off"
        out += caps_.reset_attributes;
        pen_bold_ = false;
        all = true;
    }
    if (bold && !pen_bold_) {
        out += caps_.bold;
        pen_bold_ = true;
    }
    const bool new_foreground = all || foreground != pen_foreground_;
    const bool new_background = all || background != pen_background_;
    if (caps_.depth == colour_depth::direct) {
        const auto rgb = [](std::uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
        // setaf of a direct-colour description reads values below 8 as
        // palette numbers: black would be the terminal's colour 0.
        const auto exact = [&](const std::string& value_form, const std::string& rgb_form, std::uint32_t v) {
            if (caps_.rgb_in_setaf && v >= 8) return with_parameters(value_form, static_cast<int>(v));
            return with_parameters(rgb_form, rgb(v, 16), rgb(v, 8), rgb(v, 0));
        };
        if (new_foreground) out += exact(caps_.foreground, caps_.rgb_foreground, foreground);
        if (new_background) out += exact(caps_.background, caps_.rgb_background, background);
    } else {
        const int fg = ansi_of_text_colour[fg_index], bg = ansi_of_text_colour[bg_index];
        if (new_foreground) out += with_parameters(caps_.foreground, caps_.depth == colour_depth::eight ? fg & 7 : fg);
        if (new_background) out += with_parameters(caps_.background, bg);
    }
    pen_known_ = true;
    pen_foreground_ = foreground;
    pen_background_ = background;
}

std::string terminal_painter::update(const display_snapshot& page, std::int32_t phase, const dialog_view* dialog,
                                     int columns, int rows) {
    std::string out;
    const int width = page.width, height = page.height;
    const auto cell_count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (width < 1 || height < 1 || page.cells.size() < cell_count) return out;

    if (columns < width || rows < height) {
        if (!notice_shown_ || columns != shown_columns_ || rows != shown_rows_) {
            pen_known_ = false;
            out += caps_.reset_attributes + caps_.hide_cursor + caps_.clear;
            cursor_row_ = cursor_column_ = -1;
            // Wrapped at spaces onto the rows there are: the size it gives
            // comes last, and is what a user resizing the terminal looks for.
            const std::string notice = size_notice(width, height, columns, rows);
            const auto line_width = static_cast<std::size_t>(std::max(columns, 1));
            std::size_t start = 0;
            for (int row = 0; row < rows && start < notice.size(); ++row) {
                std::size_t end = std::min(notice.size(), start + line_width);
                if (end < notice.size()) {
                    const std::size_t space = notice.rfind(' ', end);
                    if (space != std::string::npos && space > start) end = space;
                }
                move_to(out, row, 0);
                out += notice.substr(start, end - start);
                start = end;
                while (start < notice.size() && notice[start] == ' ') ++start;
            }
            cursor_row_ = cursor_column_ = -1;
            cursor_visible_ = 0;
            notice_shown_ = true;
            shown_.clear();
        }
        phase_shown_ = false;
        shown_columns_ = columns;
        shown_rows_ = rows;
        return out;
    }
    if (notice_shown_ || shown_.size() != cell_count || columns != shown_columns_ || rows != shown_rows_ ||
        width != page_width_ || height != page_height_) {
        // Start over; a larger terminal shows the page at its top left.
        pen_known_ = false;
        out += caps_.reset_attributes + caps_.clear;
        cursor_row_ = cursor_column_ = -1;
        shown_.assign(cell_count, shown_cell{UNKNOWN_CHARACTER, 0, 0});
        notice_shown_ = false;
        page_width_ = width;
        page_height_ = height;
    }
    shown_columns_ = columns;
    shown_rows_ = rows;

    const text_cell* cells = page.cells.data();
    std::vector<text_cell> with_box;
    if (dialog != nullptr) {
        with_box.assign(page.cells.begin(), page.cells.begin() + static_cast<std::ptrdiff_t>(cell_count));
        draw_dialog(*dialog, with_box, width, height);
        cells = with_box.data();
    }
    const bool direct = caps_.depth == colour_depth::direct;
    bool blinking = false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            const text_cell cell = cells[i];
            auto fg_index = static_cast<std::uint8_t>(cell.attribute & 15u);
            const auto bg_index = static_cast<std::uint8_t>((cell.attribute >> 4) & 7u);
            blinking = blinking || (cell.attribute & 0x80) != 0;
            if ((cell.attribute & 0x80) != 0 && phase == 1) fg_index = bg_index;  // hidden while blinking
            const shown_cell wanted{unicode_of_cp437(cell.character),
                                    direct ? page.palette[fg_index] & 0xFFFFFFu : fg_index,
                                    direct ? page.palette[bg_index] & 0xFFFFFFu : bg_index};
            if (wanted == shown_[i]) continue;
            move_to(out, y, x);
            set_pen(out, wanted.foreground, wanted.background, fg_index, bg_index);
            append_utf8(out, wanted.character);
            shown_[i] = wanted;
            // Without autowrap the cursor stays on the last column.
            if (++cursor_column_ >= columns) cursor_row_ = cursor_column_ = -1;
        }
    }

    // The cursor: where the window draws it, blinking by itself where the
    // terminal can shape it, else shown in the page's blink phase.
    int cy = page.cursor_row - 1, cx = page.cursor_col - 1;
    if (page.deferred_newline == 2 && cy < height - 1) {
        cy += 1;
        cx = 0;
    }
    const cursor_rows shape = cursor_shape_rows(page.cursor_start, page.cursor_stop, 16);
    const bool self_blinking = !caps_.cursor_style.empty();
    const bool cursor_shown = page.cursor_visible != 0 && dialog == nullptr && shape.first <= shape.last && cx >= 0 &&
                              cx < width && cy >= 0 && cy < height;
    const bool visible = cursor_shown && (self_blinking || phase == 1);
    phase_shown_ = blinking || (cursor_shown && !self_blinking);
    if (visible) {
        const int style = shape.last - shape.first + 1 >= 8 ? BLINKING_BLOCK : BLINKING_UNDERLINE;
        move_to(out, cy, cx);
        if (cursor_visible_ != 1) {
            out += caps_.show_cursor;
            cursor_style_ = -1;  // cnorm may reset the blink
            cursor_visible_ = 1;
        }
        if (self_blinking && cursor_style_ != style) {
            out += with_parameters(caps_.cursor_style, style);
            cursor_style_ = style;
        }
    } else if (cursor_visible_ != 0) {
        out += caps_.hide_cursor;
        cursor_visible_ = 0;
    }
    return out;
}

}  // namespace snarkwobble::terminal_detail
