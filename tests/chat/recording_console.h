// A stand-in for the chat's console: logs every operation with its arguments
// in one list (checkpoint reports can be logged there too) and supplies the
// typed lines from a script. When the script runs out, line_input throws, and
// end_program throws as well, so the session unwinds back to the test.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chat/chat.h"
#include "runtime/strings.h"
#include "tests/support/scripted_host.h"

namespace snarkwobble::testing {

struct script_ended {};

enum class op { TITLE, CLEAR, LOCATE, COLOR, FIT, PRINT, INPUT, END, CHECK };

struct call {
    call(op k, std::int32_t first = 0, std::int32_t second = 0, std::string t = {})
        : kind(k), a(first), b(second), text(std::move(t)) {}
    op kind;
    std::int32_t a = 0;  // LOCATE row, COLOR foreground, PRINT newline, CHECK statement
    std::int32_t b = 0;  // LOCATE column
    std::string text;    // TITLE, FIT, PRINT; INPUT the line typed

    bool operator==(const call&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const call& c) {
    static const char* const names[] = {"TITLE", "CLEAR", "LOCATE", "COLOR", "FIT", "PRINT", "INPUT", "END", "CHECK"};
    return out << names[static_cast<int>(c.kind)] << "(" << c.a << "," << c.b << ",\"" << c.text << "\")";
}

class recording_console : public chat_operations {
public:
    std::vector<call> log;
    std::deque<std::string> lines;
    // Runs inside line_input after the line is stored.
    std::function<void()> on_input;
    // Runs inside the named operation after it is logged.
    std::function<void(const call&)> on_call;

    void set_window_title(const runtime_string* title) override { add({op::TITLE, 0, 0, std::string(title->text())}); }
    void clear_screen() override { add({op::CLEAR}); }
    void locate(std::int32_t row, std::int32_t column) override { add({op::LOCATE, row, column}); }
    void set_color(std::uint32_t foreground) override { add({op::COLOR, static_cast<std::int32_t>(foreground)}); }
    void fit_before_print(const runtime_string* text) override { add({op::FIT, 0, 0, std::string(text->text())}); }
    void print_text(const runtime_string* text, std::int32_t newline) override {
        add({op::PRINT, newline, 0, std::string(text->text())});
    }
    void line_input(runtime_string* target) override {
        if (lines.empty()) throw script_ended{};
        typed_ = lines.front();
        lines.pop_front();
        assign_string(target, new_literal(typed_));
        add({op::INPUT, 0, 0, typed_});
        if (on_input) on_input();
    }
    [[noreturn]] void end_program() override {
        add({op::END});
        throw chat_ended{};
    }

private:
    void add(call c) {
        log.push_back(c);
        if (on_call) on_call(log.back());
    }
    std::string typed_;
};

// What one redraw put on rows 2..22: the colour and the text printed there.
struct shown_row {
    std::int32_t color = 0;
    std::string text;
    bool operator==(const shown_row&) const = default;
};
using screen_rows = std::map<std::int32_t, shown_row>;

// Splits the log into the redraws before each prompt: screens[n] is what was
// shown while waiting for line n + 1.
inline std::vector<screen_rows> redraws(const std::vector<call>& log) {
    std::vector<screen_rows> screens(1);
    std::int32_t row = 0;
    for (const call& c : log) {
        if (c.kind == op::LOCATE) {
            row = c.a;
            if (row == 24) screens.emplace_back();
        } else if (c.kind == op::COLOR && row >= 2 && row <= 22) {
            screens.back()[row].color = c.a;
        } else if (c.kind == op::PRINT && c.a == 0 && row >= 2 && row <= 22) {
            screens.back()[row].text = c.text;
        }
    }
    screens.pop_back();  // rows drawn after the last prompt, if any
    return screens;
}

}  // namespace snarkwobble::testing
