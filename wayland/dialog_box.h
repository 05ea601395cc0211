// The runtime's message box as the Wayland front-end shows it: laid out and
// drawn with the program's own 8 x 16 glyphs, answered from the keyboard as
// a desktop's message box is (the focus on the default button first; Tab,
// Shift+Tab and the arrows move it; Return and Space press the focused
// button, Escape the escape button, a button's first letter that button,
// also with Alt) or by a click, as the X11 box is. Headless: the window code
// gives it keys and clicks and shows its pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace snarkwobble::wayland {

class dialog_box {
public:
    // The keys a box reads, whatever the keymap calls them.
    enum class key : std::uint8_t { OTHER, TAB, BACK_TAB, LEFT, UP, RIGHT, DOWN, RETURN, SPACE, ESCAPE, LETTER };

    explicit dialog_box(platform::message_box_layout layout);

    const platform::message_box_layout& layout() const { return layout_; }
    std::int32_t width() const { return geometry_.width; }
    std::int32_t height() const { return geometry_.height; }
    std::size_t focused() const { return focused_; }

    // width x height pixels, 0xFFRRGGBB, rows top down.
    std::vector<std::uint32_t> draw() const;

    // A press moves the focus (Tab, the arrows; repeats too); the answer
    // comes with the release of a key whose press came to the box: the
    // button's answer, or -1. `letter` is the key's unshifted character for
    // LETTER (a..z).
    void key_pressed(key pressed, char letter = 0, bool shift = false);
    int key_released(key released, char letter = 0);
    // The pointer's first button at box pixel (x, y): a press marks the
    // button under it, a release over the same button answers it (-1 else).
    void pointer_pressed(std::int32_t x, std::int32_t y);
    int pointer_released(std::int32_t x, std::int32_t y);
    // The keyboard went elsewhere: a key pressed here answers nothing.
    void focus_lost();
    // The compositor asks the box to close: the escape button's answer, or
    // -1 for a box without one, which stays.
    int close_asked() const;

private:
    int hit(std::int32_t x, std::int32_t y) const;
    int answer_for(key released, char letter) const;

    platform::message_box_layout layout_;
    platform::message_box_geometry geometry_;
    std::size_t focused_ = 0;
    int pressed_button_ = -1;  // the button the pointer went down on
    key pressed_key_ = key::OTHER;
    char pressed_letter_ = 0;
    bool key_down_here_ = false;
};

}  // namespace snarkwobble::wayland
