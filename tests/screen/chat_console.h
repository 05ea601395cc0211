// The chat session on the real text screen, for tests: scripted lines stand
// in for the line editor, and page 0 is captured each time the session waits
// for a line.
#pragma once

#include <array>
#include <deque>
#include <span>

#include "chat/chat.h"
#include "runtime/strings.h"
#include "screen_fixture.h"
#include "tests/support/scripted_host.h"

namespace screen_testing {

using snarkwobble::testing::chat_ended;

// One page 0 as the session left it: characters and attributes per row.
struct screen_image {
    std::array<std::string, 25> chars;
    std::array<std::vector<std::uint8_t>, 25> attributes;
    cursor_state cursor{};
};

inline screen_image capture_page0() {
    screen_image image;
    for (int row = 1; row <= 25; ++row) {
        image.chars[row - 1] = row_chars(page0(), row);
        image.attributes[row - 1] = row_attributes(page0(), row);
    }
    image.cursor = cursor_of(page0());
    return image;
}

// The chat's operations on the real screen. line_input types each scripted
// line as the editor would (an echo per character, then the line end), and
// "ragequit" after the last one.
class screen_console : public chat_operations {
public:
    explicit screen_console(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    std::vector<screen_image> waits;  // page 0 at each line_input, before typing

    void set_window_title(const runtime_string*) override {}
    void clear_screen() override { snarkwobble::clear_screen(0, 0, 0); }
    void locate(std::int32_t row, std::int32_t column) override { snarkwobble::locate(row, column, 0, 0, 0, 3); }
    void set_color(std::uint32_t foreground) override { snarkwobble::set_color(foreground, 0, 0, 1); }
    void fit_before_print(const runtime_string* text) override { snarkwobble::fit_before_print(text); }
    void print_text(const runtime_string* text, std::int32_t newline) override {
        snarkwobble::print_text(text, newline);
    }
    void line_input(runtime_string* target) override {
        waits.push_back(capture_page0());
        typed_.push_back(next_ < lines_.size() ? lines_[next_++] : "ragequit");
        for (const char c : typed_.back()) print(std::string(1, c), 0);
        print("", 1);
        assign_string(target, new_literal(typed_.back()));
    }
    [[noreturn]] void end_program() override { throw chat_ended{}; }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    std::deque<std::string> typed_;  // the literal views point here
};

// Ten retorts of our own, so the expected reply lines follow from the picks.
inline constexpr char retorts[] =
    "retort 1,retort 2,retort 3,retort 4,retort 5,retort 6,retort 7,retort 8,retort 9,retort 10,";
inline const data_block test_replies{
    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(retorts), sizeof retorts - 1),
    static_cast<std::int32_t>(sizeof retorts - 1)};
inline std::string reply(int k) { return "snarkwobble: retort " + std::to_string(k); }

}  // namespace screen_testing
