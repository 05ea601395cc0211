// The chat session run headless on the real text screen: page 0 after each
// turn, text and colours of every row.
#include "chat_console.h"
#include "runtime/strings.h"

namespace {

using namespace screen_testing;

// The expected page: after a turn's clear every blank carries the colour of
// the last set_color before it, 3 (row 22 is always a reply row).
class expected_screen {
public:
    explicit expected_screen(std::uint8_t blank_attribute) {
        for (auto& row : chars) row.assign(80, ' ');
        for (auto& row : attributes) row.assign(80, blank_attribute);
    }
    // Text from (row, column 1) on, wrapping at column 80.
    expected_screen& put(int row, std::string_view text, std::uint8_t attribute) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t r = row - 1 + i / 80, c = i % 80;
            chars[r][c] = text[i];
            attributes[r][c] = attribute;
        }
        return *this;
    }
    std::array<std::string, 25> chars;
    std::array<std::vector<std::uint8_t>, 25> attributes;
};

void expect_screen(const screen_image& got, const expected_screen& want) {
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(got.chars[row], want.chars[row]) << "row " << row + 1;
        EXPECT_EQ(got.attributes[row], want.attributes[row]) << "row " << row + 1;
    }
}

class chat_screen_test : public screen_test {
protected:
    static void run_session(screen_console& console) {
        EXPECT_THROW(run_chat_session(console, test_replies), chat_ended);
    }
};

struct shown_line {
    int row;
    std::string text;
    std::uint8_t colour;
};

TEST_F(chat_screen_test, four_turns_leave_page_0_as_the_worked_example) {
    screen_console console({"one", "two", "three", "four"});
    run_session(console);
    ASSERT_EQ(console.waits.size(), 5u);

    // Before the first line: the hint in the start-up colours, the prompt.
    expect_screen(console.waits[0], expected_screen(7).put(1, "Type 'ragequit' to exit", 7).put(24, ">", 3));

    // Rows shown after each turn (others blank); user lines in 2, replies in 3.
    const std::vector<std::vector<shown_line>> after_turn = {
        {{21, "You: one", 2}},
        {{19, "You: one", 2}, {21, "You: two", 2}, {22, reply(8), 3}},
        {{17, "You: one", 2}, {19, "You: two", 2}, {20, reply(8), 3}, {21, "You: three", 2}, {22, reply(6), 3}},
        {{15, "You: one", 2},
         {17, "You: two", 2},
         {18, reply(8), 3},
         {19, "You: three", 2},
         {20, reply(6), 3},
         {21, "You: four", 2},
         {22, reply(3), 3}},
    };
    for (std::size_t turn = 1; turn <= after_turn.size(); ++turn) {
        SCOPED_TRACE("after turn " + std::to_string(turn));
        expected_screen want(3);
        for (const shown_line& line : after_turn[turn - 1]) want.put(line.row, line.text, line.colour);
        want.put(24, ">", 3);
        expect_screen(console.waits[turn], want);
        EXPECT_EQ(console.waits[turn].cursor, (cursor_state{24, 2, 0}));
    }
}

TEST_F(chat_screen_test, a_260_byte_user_line_on_row_21_scrolls_once_before_row_22_is_drawn) {
    std::string typed;
    for (int i = 0; i < 255; ++i) typed.push_back(static_cast<char>('a' + i % 26));
    const std::string shown = "You: " + typed;
    ASSERT_EQ(shown.size(), 260u);
    screen_console console({"one", typed});
    run_session(console);
    ASSERT_EQ(console.waits.size(), 3u);

    // Drawn on rows 21..24, then its line end scrolled rows 1..24 up one row
    // (blanking row 24 in colour 2); row 22's reply then lands on the line's
    // third row.
    expected_screen want(3);
    want.put(18, "You: one", 2);
    want.put(20, shown, 2);
    want.put(24, std::string(80, ' '), 2);
    want.put(22, reply(8), 3);
    want.put(24, ">", 3);
    expect_screen(console.waits[2], want);
}

}  // namespace
