// The runtime's message boxes as any front-end shows them: their texts and
// buttons, from the flags the runtime gives.
#pragma once

#include <cstdint>
#include <functional>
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

// The measures and colours (0xRRGGBB) of a box a window system of ours draws.
namespace box_look {
inline constexpr int margin = 14;
inline constexpr int button_gap = 10;
inline constexpr int button_min_width = 75;
inline constexpr int button_height = 24;
inline constexpr int min_width = 220;
inline constexpr std::uint32_t background_rgb = 0xF0F0F0;
inline constexpr std::uint32_t text_rgb = 0x000000;
inline constexpr std::uint32_t button_face_rgb = 0xE1E1E1;
inline constexpr std::uint32_t button_border_rgb = 0x8C8C8C;
inline constexpr std::uint32_t focus_border_rgb = 0x0060C0;
inline constexpr std::uint32_t pressed_face_rgb = 0xC8D8EC;
}  // namespace box_look

// Where such a box's parts go, in its own pixels: the text's lines under one
// another, the buttons centred in a row at the foot.
struct box_button_place {
    int x = 0, y = 0, width = 0;
};
struct message_box_geometry {
    std::vector<std::string> lines;
    std::vector<box_button_place> buttons;
    int width = 0, height = 0, line_height = 0;
    // The button at (x, y); -1 for none.
    int button_at(int x, int y) const;
};
// `text_width` measures in the box's font; `caption_room` is the width its
// title bar needs for the whole caption.
message_box_geometry lay_out_message_box(const message_box_layout& layout,
                                         const std::function<int(const std::string&)>& text_width, int line_height,
                                         int caption_room);

}  // namespace snarkwobble::platform
