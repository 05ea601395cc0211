// The Wayland front-end's message box, headless: its size as the X11 box
// measures it, its keys (focus moves on the press, the answer on the
// release of a key pressed in the box), its clicks and its close.
#include "wayland/dialog_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/dialog.h"
#include "runtime/host.h"

namespace snarkwobble::wayland {
namespace {

using key = dialog_box::key;

dialog_box yes_no() {
    return dialog_box(platform::describe_message_box("Out of memory\nGo on?", "Runtime error", MB_YESNO));
}
dialog_box ok_box() { return dialog_box(platform::describe_message_box("Alert", "Caption", MB_OK)); }

TEST(wayland_dialog_box_test, is_laid_out_as_the_x11_box_with_the_program_glyphs) {
    const dialog_box box = yes_no();
    // Two lines of 18 pixels between margins of 14, a 24-pixel button row.
    EXPECT_EQ(box.height(), 14 + 2 * 18 + 14 + 24 + 14);
    // The caption's room in a title bar decides the width here: 13 letters of 12 + 200.
    EXPECT_EQ(box.width(), 13 * 12 + 200);
    const std::vector<std::uint32_t> pixels = box.draw();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(box.width() * box.height()));
    // The background, text in black, and the focused button's blue border.
    EXPECT_EQ(pixels[0], 0xFFF0F0F0u);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0xFF000000u), 0);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0xFF0060C0u), 0);
}

TEST(wayland_dialog_box_test, keys_move_the_focus_and_answer_on_their_release) {
    struct step {
        key pressed;
        char letter;
        bool shift;
        int answer;         // on the release
        std::size_t focus;  // after the press
    };
    const step steps[] = {
        {key::RETURN, 0, false, IDYES, 0},  // the default button first
        {key::TAB, 0, false, -1, 1},         {key::SPACE, 0, false, IDNO, 1},    {key::TAB, 0, false, -1, 0},
        {key::TAB, 0, true, -1, 1},          {key::LEFT, 0, false, -1, 0},       {key::DOWN, 0, false, -1, 1},
        {key::LETTER, 'y', false, IDYES, 1}, {key::LETTER, 'n', false, IDNO, 1}, {key::LETTER, 'q', false, -1, 1},
        {key::ESCAPE, 0, false, -1, 1},  // no escape button
    };
    dialog_box box = yes_no();
    for (const step& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.pressed));
        box.key_pressed(s.pressed, s.letter, s.shift);
        EXPECT_EQ(box.focused(), s.focus);
        EXPECT_EQ(box.key_released(s.pressed, s.letter), s.answer);
    }
}

TEST(wayland_dialog_box_test, a_release_without_its_press_here_answers_nothing) {
    dialog_box box = yes_no();
    // Enter pressed in the chat window, let go in the box.
    EXPECT_EQ(box.key_released(key::RETURN), -1);
    box.key_pressed(key::RETURN);
    box.focus_lost();
    EXPECT_EQ(box.key_released(key::RETURN), -1);
}

TEST(wayland_dialog_box_test, a_click_answers_the_button_it_went_down_and_up_on) {
    dialog_box box = yes_no();
    // The buttons are centred in the bottom row: Yes left of the middle, No right.
    const std::int32_t y = box.height() - 14 - 12, middle = box.width() / 2;
    box.pointer_pressed(middle - 20, y);
    EXPECT_EQ(box.pointer_released(middle + 20, y), -1);  // let go over the other one
    box.pointer_pressed(middle + 20, y);
    EXPECT_EQ(box.pointer_released(middle + 20, y), IDNO);
    box.pointer_pressed(middle - 20, y);
    EXPECT_EQ(box.pointer_released(middle - 20, y), IDYES);
    box.pointer_pressed(2, 2);
    EXPECT_EQ(box.pointer_released(2, 2), -1);
}

TEST(wayland_dialog_box_test, closing_answers_the_escape_button_or_nothing) {
    EXPECT_EQ(ok_box().close_asked(), IDOK);
    EXPECT_EQ(yes_no().close_asked(), -1);
    dialog_box box = ok_box();
    box.key_pressed(key::ESCAPE);
    EXPECT_EQ(box.key_released(key::ESCAPE), IDOK);
}

}  // namespace
}  // namespace snarkwobble::wayland
