// What the chat's window should show, as pixels. The page is built in this
// process with the real screen operations from the layout the chat promises
// (which rows hold which turn's line, in which colour), not by running the
// chat; the frame is then composed from it with the real composer, in either
// blink phase.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/screen.h"

namespace snarkwobble::testing {

struct chat_screen {
    std::vector<std::string> entered;  // lines entered so far, oldest first
    std::string typing;                // the text at the prompt, not yet entered
    bool closing_prompt = false;       // "ragequit" was entered after `entered`
};

struct expected_frame {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
};

// The display page the chat shows then (cells, colours, cursor).
display_snapshot expected_chat_page(const chat_screen& screen);

// The frame with the cursor (and blinking characters) in the given phase.
expected_frame expected_chat_frame(const chat_screen& screen, bool cursor_phase);

// The reply shown for turn t (1-based): "snarkwobble: " and the retort picked.
std::string reply_line_of_turn(int turn);

}  // namespace snarkwobble::testing
