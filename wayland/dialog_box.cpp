// The message box's drawing and answers; laid out as the X11 box is, with
// the program's glyphs for its text.
#include "wayland/dialog_box.h"

#include <algorithm>
#include <utility>

#include "display/display.h"

namespace snarkwobble::wayland {

namespace {

namespace look = platform::box_look;

// Room a title bar takes beside its centred caption (the buttons on one
// side, as much again on the other), so the caption is not cut short
// there, and the width of a title bar's letter (its font is larger than the
// glyphs').
constexpr std::int32_t TITLE_BAR_EXTRA = 200;
constexpr std::int32_t TITLE_LETTER_WIDTH = 12;
constexpr std::int32_t GLYPH_WIDTH = 8, GLYPH_HEIGHT = 16;

// Counts bytes, not characters, which agrees with canvas::text moving one cell on for each byte. A
// two-byte UTF-8 letter measures 16 pixels and is drawn as two question marks, so measured and
// drawn widths stay equal.
std::int32_t text_width(const std::string& text) { return static_cast<std::int32_t>(text.size()) * GLYPH_WIDTH; }

// An opaque pixel buffer, rows top down, that starts black. Its drawing methods all go through
// put, which does the clipping for them.
class canvas {
public:
    canvas(std::int32_t width, std::int32_t height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, 0xFF000000u) {}
    // Pixels outside the buffer are dropped, so a shape may hang over an edge. The alpha byte is
    // forced to 0xFF, so colours can be given as plain 0xRRGGBB.
    void put(std::int32_t x, std::int32_t y, std::uint32_t rgb) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] =
                0xFF000000u | rgb;
    }
    // A width or height of zero or less paints nothing.
    void fill(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t rgb) {
        for (std::int32_t row = y; row < y + height; ++row)
            for (std::int32_t column = x; column < x + width; ++column) put(column, row, rgb);
    }
    // The outline of width x height pixels from (x, y); every other pixel
    // when dotted.
    void outline(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t rgb,
                 bool dotted = false) {
        // Both edges of a pair share the same i, so dots on opposite sides line up: a dotted width
        // of 5 sets columns 0, 2 and 4 at top and bottom.
        for (std::int32_t i = 0; i < width; ++i)
            if (!dotted || i % 2 == 0) put(x + i, y, rgb), put(x + i, y + height - 1, rgb);
        for (std::int32_t i = 0; i < height; ++i)
            if (!dotted || i % 2 == 0) put(x, y + i, rgb), put(x + width - 1, y + i, rgb);
    }
    // Bytes as code page 437 glyphs; what has none there (beyond ASCII) as "?".
    void text(std::int32_t x, std::int32_t y, const std::string& text, std::uint32_t rgb) {
        for (const char c : text) {
            // Plain char may be signed; as an unsigned byte, 0x80 and above stay large and index
            // the table only after becoming "?".
            const auto byte = static_cast<std::uint8_t>(c);
            const std::uint8_t glyph = byte >= 0x20 && byte < 0x7F ? byte : static_cast<std::uint8_t>('?');
            for (std::int32_t row = 0; row < GLYPH_HEIGHT; ++row) {
                // Sixteen bytes to a glyph, one per row: "A" (65) takes bytes 1040 to 1055. Bit 7
                // is the leftmost pixel, and clear bits leave the background as it was.
                const std::uint8_t bits =
                    vga_8x16_glyphs[static_cast<std::size_t>(glyph) * 16 + static_cast<std::size_t>(row)];
                for (std::int32_t column = 0; column < GLYPH_WIDTH; ++column)
                    if ((bits & (0x80 >> column)) != 0) put(x + column, y + row, rgb);
            }
            x += GLYPH_WIDTH;
        }
    }
    // Moves the pixels out, so this must be the last call on a canvas.
    std::vector<std::uint32_t> take() { return std::move(pixels_); }

private:
    std::int32_t width_, height_;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace

// The geometry is computed from layout_, not from the moved-from parameter, so layout_ must stay
// declared before geometry_ in the class. For a caption of 10 bytes the last argument is 10 * 12 +
// 200 = 320.
dialog_box::dialog_box(platform::message_box_layout layout)
    : layout_(std::move(layout)),
      geometry_(platform::lay_out_message_box(
          layout_, text_width, GLYPH_HEIGHT + 2,
          static_cast<std::int32_t>(layout_.caption.size()) * TITLE_LETTER_WIDTH + TITLE_BAR_EXTRA)) {
    focused_ = platform::first_focused_button(layout_.buttons);
}

// Paints the whole box afresh from the current focus and pressed button, so a change of either
// shows only after another call.
std::vector<std::uint32_t> dialog_box::draw() const {
    canvas c(geometry_.width, geometry_.height);
    c.fill(0, 0, geometry_.width, geometry_.height, look::background_rgb);
    for (std::size_t i = 0; i < geometry_.lines.size(); ++i)
        c.text(look::margin, look::margin + static_cast<std::int32_t>(i) * geometry_.line_height, geometry_.lines[i],
               look::text_rgb);
    for (std::size_t i = 0; i < geometry_.buttons.size(); ++i) {
        const platform::box_button_place& place = geometry_.buttons[i];
        // With no button held, pressed_button_ is -1 and equals no index.
        const bool pressed = static_cast<int>(i) == pressed_button_;
        const bool focused = i == focused_;
        c.fill(place.x, place.y, place.width, look::button_height,
               pressed ? look::pressed_face_rgb : look::button_face_rgb);
        c.outline(place.x, place.y, place.width, look::button_height,
                  focused ? look::focus_border_rgb : look::button_border_rgb);
        if (focused) {
            // The focused button: a second border and a dotted ring inside.
            c.outline(place.x + 1, place.y + 1, place.width - 2, look::button_height - 2, look::focus_border_rgb);
            c.outline(place.x + 4, place.y + 4, place.width - 8, look::button_height - 8, look::text_rgb, true);
        }
        const std::string& label = layout_.buttons[i].label;
        // Centres the label: "OK" is 16 pixels wide, so in a button 80 wide it starts 32 pixels
        // in.
        c.text(place.x + (place.width - text_width(label)) / 2, place.y + (look::button_height - GLYPH_HEIGHT) / 2,
               label, look::text_rgb);
    }
    return c.take();
}

// The key is remembered before the early returns, since Return, Escape and letters answer on
// release even though they move no focus. A second press replaces the first, whose release then
// answers nothing.
void dialog_box::key_pressed(key pressed, char letter, bool shift) {
    pressed_key_ = pressed;
    pressed_letter_ = letter;
    key_down_here_ = true;
    const std::size_t count = geometry_.buttons.size();
    if (count == 0) return;
    std::size_t step = 0;
    switch (pressed) {
        case key::TAB: step = shift ? count - 1 : 1; break;
        case key::BACK_TAB:
        case key::LEFT:
        case key::UP: step = count - 1; break;
        case key::RIGHT:
        case key::DOWN: step = 1; break;
        default: return;
    }
    // Going back adds count - 1 rather than subtracting, as the unsigned index must not drop below
    // zero: with 3 buttons and focus on 0, Left gives (0 + 2) % 3 = 2.
    focused_ = (focused_ + step) % count;
}

int dialog_box::answer_for(key released, char letter) const {
    switch (released) {
        case key::RETURN:
        // The bound covers a box without buttons, where focused_ indexes nothing.
        case key::SPACE: return focused_ < layout_.buttons.size() ? layout_.buttons[focused_].answer : -1;
        case key::ESCAPE: return close_asked();
        case key::LETTER: return platform::answer_for_letter(layout_.buttons, letter);
        default: return -1;
    }
}

int dialog_box::key_released(key released, char letter) {
    // Letters all share key::LETTER, so the character must match too. A release that does not
    // match leaves the remembered press waiting for its own.
    if (!key_down_here_ || released != pressed_key_ || letter != pressed_letter_) return -1;
    key_down_here_ = false;
    return answer_for(released, letter);
}

int dialog_box::hit(std::int32_t x, std::int32_t y) const { return geometry_.button_at(x, y); }

void dialog_box::pointer_pressed(std::int32_t x, std::int32_t y) { pressed_button_ = hit(x, y); }

int dialog_box::pointer_released(std::int32_t x, std::int32_t y) {
    // The mark is cleared before any test, so a release elsewhere also ends the press and cannot
    // pair with a later one.
    const int pressed = std::exchange(pressed_button_, -1);
    if (pressed < 0 || hit(x, y) != pressed) return -1;
    return layout_.buttons[static_cast<std::size_t>(pressed)].answer;
}

// Only the keyboard's press is forgotten; the focused button and a pointer press stay as they are.
void dialog_box::focus_lost() { key_down_here_ = false; }

// Escape's release comes through here too, so closing the window and pressing Escape give the same
// answer.
int dialog_box::close_asked() const { return platform::escape_answer(layout_.buttons); }

}  // namespace snarkwobble::wayland
