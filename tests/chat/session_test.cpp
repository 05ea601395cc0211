// The chat session against a recording console: what the screen shows at
// each prompt, the rows and colours after each turn, the quit word, the reply
// pick, the line each error report names, stops and error reports.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/random.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "tests/chat/recording_console.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::box_record;
using testing::call;
using testing::chat_ended;
using testing::fresh_state_test;
using testing::op;
using testing::recording_console;
using testing::redraws;
using testing::screen_rows;
using testing::script_ended;
using testing::shown_row;
using testing::thread_parked;

const std::string hint = "Type 'ragequit' to exit";

// The generator and the pick rule written out from their definitions, as an
// oracle for long runs. rejected[t] counts the repeats drawn again in turn t.
struct pick_model {
    std::vector<int> picks;
    std::vector<int> rejected;
};
pick_model model_picks(std::size_t turns, std::uint32_t state = 327680) {
    pick_model model;
    int last = 0;
    int rejected = 0;
    while (model.picks.size() < turns) {
        state = (state * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
        const auto value = static_cast<float>(state / 16777216.0);
        const auto draw = static_cast<float>(static_cast<double>(value) * 10.0);
        const int pick = static_cast<int>(std::floor(draw)) + 1;
        if (pick == last) {
            ++rejected;
            continue;
        }
        last = pick;
        model.picks.push_back(pick);
        model.rejected.push_back(rejected);
        rejected = 0;
    }
    return model;
}

std::vector<std::string> block_items(const data_block& block) {
    std::vector<std::string> items(1);
    for (std::int32_t i = 0; i < block.byte_count; ++i) {
        if (block.bytes[static_cast<std::size_t>(i)] == ',')
            items.emplace_back();
        else
            items.back().push_back(static_cast<char>(block.bytes[static_cast<std::size_t>(i)]));
    }
    items.pop_back();
    return items;
}

shown_row as_shown(const std::string& text) { return {text.compare(0, 4, "You:") == 0 ? 2 : 3, text}; }

// After turn t: row 21 - 2m holds the user line of turn t - m and row
// 22 - 2m the reply picked in turn t - m - 1; everything else is blank.
screen_rows expected_screen(std::size_t t, const std::vector<std::string>& typed, const std::vector<int>& picks,
                            const std::vector<std::string>& items) {
    screen_rows rows;
    for (std::int32_t row = 2; row <= 22; ++row) rows[row] = as_shown("");
    for (std::size_t m = 0; m <= 9 && m < t; ++m)
        rows[static_cast<std::int32_t>(21 - 2 * m)] = as_shown("You: " + typed[t - m - 1]);
    for (std::size_t m = 0; m <= 10 && m + 1 < t; ++m)
        rows[static_cast<std::int32_t>(22 - 2 * m)] =
            as_shown("snarkwobble: " + items[static_cast<std::size_t>(picks[t - m - 2] - 1)]);
    return rows;
}

// The screen as the console's operations leave it, modelled from what the
// session relies on them for: clear_screen blanks it and homes the cursor,
// locate moves the cursor, a print writes from the cursor in the colour last
// set (0 until the session sets one), and the line end goes to column 1 of
// the next row. One view per line_input, and one where the log ends (the
// script ran out there): the rows that show text (each in one colour, or -1
// when mixed) and where the cursor waits.
struct prompt_view {
    screen_rows rows;
    std::pair<std::int32_t, std::int32_t> cursor;
    std::string title;
};
std::vector<prompt_view> views_at_prompts(const std::vector<call>& log) {
    constexpr std::int32_t width = 80, height = 25;
    std::vector<std::string> text(height + 1, std::string(width, ' '));
    std::vector<std::vector<std::int32_t>> ink(height + 1, std::vector<std::int32_t>(width, 0));
    std::int32_t row = 1, column = 1, color = 0;
    std::string title;
    std::vector<prompt_view> views;
    auto take_view = [&] {
        prompt_view view{{}, {row, column}, title};
        for (std::int32_t r = 1; r <= height; ++r) {
            const std::size_t end = text[r].find_last_not_of(' ');
            if (end == std::string::npos) continue;
            const auto first = ink[r].begin(), last = first + static_cast<std::ptrdiff_t>(end) + 1;
            const bool one_colour = std::all_of(first, last, [&](std::int32_t i) { return i == *first; });
            view.rows[r] = {one_colour ? *first : -1, text[r].substr(0, end + 1)};
        }
        views.push_back(view);
    };
    for (const call& c : log) {
        switch (c.kind) {
            case op::TITLE: title = c.text; break;
            case op::CLEAR:
                for (std::int32_t r = 1; r <= height; ++r) {
                    text[r].assign(width, ' ');
                    ink[r].assign(width, 0);
                }
                row = column = 1;
                break;
            case op::LOCATE:
                row = c.a;
                column = c.b;
                break;
            case op::COLOR: color = c.a; break;
            case op::PRINT:
                for (const char ch : c.text) {
                    if (column > width) {
                        if (row == height) break;  // no line here reaches the last cell
                        ++row;
                        column = 1;
                    }
                    text[row][column - 1] = ch;
                    ink[row][column - 1] = color;
                    ++column;
                }
                if (c.a != 0 && row < height) {
                    ++row;
                    column = 1;
                }
                break;
            case op::INPUT: take_view(); break;
            default: break;
        }
    }
    take_view();
    return views;
}

class session_test : public fresh_state_test {
protected:
    recording_console console_;

    // Runs the session until the script runs out; the stand-ins' exceptions
    // tell how it ended.
    enum class ending { SCRIPT, PROGRAM_END, PARKED };
    ending run_session(const std::vector<std::string>& typed, const data_block& block = reply_data) {
        console_.lines.assign(typed.begin(), typed.end());
        try {
            run_chat_session(console_, block);
        } catch (const script_ended&) {
            return ending::SCRIPT;
        } catch (const chat_ended&) {
            return ending::PROGRAM_END;
        } catch (const thread_parked&) {
            return ending::PARKED;
        }
    }

    // Every checkpoint becomes visible: a pause makes check_events sleep, the
    // sleep raises an error, the report of that error names the checkpoint's
    // statement, and its box sets up the same for the next checkpoint.
    void trace_checkpoints() {
        shared_run_state.pause_state = PAUSED_BY_KEY;
        shared_run_state.event_pending = 1;
        host_.on_sleep = [](int) {
            raise_error(15);
            shared_run_state.pause_state = 0;
        };
        host_.on_box = [this](const box_record& box) {
            const std::size_t start = box.text.find("Line: ") + 6;
            console_.log.push_back({op::CHECK, std::stoi(box.text.substr(start))});
            shared_run_state.pause_state = PAUSED_BY_KEY;
            shared_run_state.event_pending = 1;
        };
    }
};

TEST_F(session_test, each_prompt_waits_on_row_24_below_the_hint_or_the_conversation) {
    const std::vector<std::string> typed = {"one", "two", "three", "four"};
    EXPECT_EQ(run_session(typed), ending::SCRIPT);
    EXPECT_TRUE(host_.boxes().empty());
    EXPECT_EQ(
        std::count_if(console_.log.begin(), console_.log.end(), [](const call& c) { return c.kind == op::TITLE; }), 1);

    const std::vector<prompt_view> views = views_at_prompts(console_.log);
    ASSERT_EQ(views.size(), typed.size() + 1);
    const pick_model model = model_picks(typed.size());
    const std::vector<std::string> items = block_items(reply_data);
    for (std::size_t t = 0; t < views.size(); ++t) {
        screen_rows expected;
        for (const auto& [row, shown] : expected_screen(t, typed, model.picks, items))
            if (!shown.text.empty()) expected[row] = shown;
        // The hint keeps the start-up colour and goes with the first turn's clear.
        if (t == 0) expected[1] = {0, hint};
        expected[24] = {3, ">"};
        EXPECT_EQ(views[t].rows, expected) << "after turn " << t;
        EXPECT_EQ(views[t].cursor, std::make_pair(24, 2)) << "after turn " << t;
        EXPECT_EQ(views[t].title, window_caption) << "the caption is set before the first prompt";
    }
}

TEST_F(session_test, an_error_noticed_at_a_checkpoint_is_reported_with_the_line_of_its_step) {
    // Three turns: the third draw repeats the second pick and is drawn again.
    ASSERT_EQ(model_picks(3).rejected, (std::vector<int>{0, 0, 1}));
    trace_checkpoints();
    EXPECT_EQ(run_session({"one", "two", "three"}), ending::SCRIPT);

    // Counted from a console call (its first, second... occurrence): the
    // error noticed at the checkpoint after `skipped` others shows "Line: N".
    // A loop of head and body checkpoints passes 2 x its count of them.
    struct row {
        call after;
        int occurrence;
        int skipped;
        std::int32_t line;
    };
    const call title{op::TITLE, 0, 0, window_caption}, clear{op::CLEAR}, hint_fit{op::FIT, 0, 0, hint};
    const call row_2{op::LOCATE, 2, 1}, row_21{op::LOCATE, 21, 1}, row_22{op::LOCATE, 22, 1}, prompt{op::LOCATE, 24, 1};
    const call one{op::INPUT, 0, 0, "one"}, three{op::INPUT, 0, 0, "three"};
    const int loading = 2 * 10, shift = 2 * 23;
    for (const row& r : {
             row{.after = title, .occurrence = 0, .skipped = 0, .line = 1},
             row{.after = title, .occurrence = 0, .skipped = 1, .line = 2},  // on arriving at the clear, before it
             row{.after = clear, .occurrence = 0, .skipped = 0, .line = 2},
             row{.after = clear, .occurrence = 0, .skipped = 1, .line = 3},
             row{.after = clear, .occurrence = 0, .skipped = 2, .line = 4},
             row{.after = clear, .occurrence = 0, .skipped = 3, .line = 5},  // first loading pass
             row{.after = clear, .occurrence = 0, .skipped = 4, .line = 6},
             row{.after = clear, .occurrence = 0, .skipped = 2 + loading - 1, .line = 5},  // tenth pass
             row{.after = clear, .occurrence = 0, .skipped = 2 + loading, .line = 6},
             row{.after = clear, .occurrence = 0, .skipped = 2 + loading + 1, .line = 9},  // no eleventh pass
             row{.after = hint_fit, .occurrence = 0, .skipped = 0, .line = 9},
             row{.after = hint_fit, .occurrence = 0, .skipped = 1, .line = 11},  // arriving at the turn
             row{.after = hint_fit, .occurrence = 0, .skipped = 2, .line = 11},
             row{.after = hint_fit, .occurrence = 0, .skipped = 3, .line = 12},
             row{.after = hint_fit, .occurrence = 0, .skipped = 1 + shift, .line = 12},  // 23rd pass
             row{.after = hint_fit, .occurrence = 0, .skipped = 2 + shift, .line = 17},
             row{.after = row_2, .occurrence = 0, .skipped = 0, .line = 18},
             row{.after = row_2, .occurrence = 0, .skipped = 1, .line = 19},  // a blank row: colour 3, one checkpoint
             row{.after = row_2, .occurrence = 0, .skipped = 2, .line = 20},
             row{.after = row_2, .occurrence = 0, .skipped = 3, .line = 17},
             // "You: one": between the test and the colour
             row{.after = row_21, .occurrence = 1, .skipped = 1, .line = 19},
             row{.after = row_21, .occurrence = 1, .skipped = 2, .line = 19},
             row{.after = row_21, .occurrence = 1, .skipped = 3, .line = 20},
             row{.after = row_22, .occurrence = 0, .skipped = 3, .line = 23},  // no 22nd row
             row{.after = prompt, .occurrence = 0, .skipped = 0, .line = 23},
             row{.after = one, .occurrence = 0, .skipped = 0, .line = 24},
             row{.after = one, .occurrence = 0, .skipped = 1, .line = 26},  // arriving at the store, before it
             row{.after = one, .occurrence = 0, .skipped = 2, .line = 26},
             row{.after = one, .occurrence = 0, .skipped = 3, .line = 27},
             row{.after = one, .occurrence = 0, .skipped = 2 + shift, .line = 28},
             row{.after = one, .occurrence = 0, .skipped = 3 + shift, .line = 30},  // arriving at the draw
             row{.after = one, .occurrence = 0, .skipped = 4 + shift, .line = 30},
             row{.after = one, .occurrence = 0, .skipped = 5 + shift, .line = 31},
             row{.after = one, .occurrence = 0, .skipped = 6 + shift, .line = 33},  // accepted at once
             row{.after = one, .occurrence = 0, .skipped = 7 + shift, .line = 35},
             row{.after = clear, .occurrence = 1, .skipped = 0, .line = 36},
             row{.after = clear, .occurrence = 1, .skipped = 1, .line = 37},
             row{.after = clear, .occurrence = 1, .skipped = 2, .line = 11},
             row{.after = three, .occurrence = 0, .skipped = 5 + shift, .line = 31},
             row{.after = three, .occurrence = 0, .skipped = 6 + shift, .line = 32},  // the repeat is drawn again
             row{.after = three, .occurrence = 0, .skipped = 7 + shift, .line = 30},
             row{.after = three, .occurrence = 0, .skipped = 8 + shift, .line = 30},
             row{.after = three, .occurrence = 0, .skipped = 9 + shift, .line = 31},
             row{.after = three, .occurrence = 0, .skipped = 10 + shift, .line = 33},
         }) {
        SCOPED_TRACE(::testing::PrintToString(r.after) + " #" + std::to_string(r.occurrence) + " + " +
                     std::to_string(r.skipped));
        auto at = console_.log.begin();
        for (int n = 0; at != console_.log.end(); ++at)
            if (*at == r.after && n++ == r.occurrence) break;
        ASSERT_NE(at, console_.log.end());
        int skipped = 0;
        auto report = std::find_if(at, console_.log.end(),
                                   [&](const call& c) { return c.kind == op::CHECK && skipped++ == r.skipped; });
        ASSERT_NE(report, console_.log.end());
        EXPECT_EQ(report->a, r.line);
    }
    ASSERT_FALSE(host_.boxes().empty());
    EXPECT_EQ(host_.boxes()[0].text.substr(0, host_.boxes()[0].text.find('\n')), "Line: 1 (in main module)");
}

TEST_F(session_test, worked_example_of_four_turns) {
    EXPECT_EQ(run_session({"one", "two", "three", "four"}), ending::SCRIPT);
    const std::vector<screen_rows> screens = redraws(console_.log);
    ASSERT_EQ(screens.size(), 5u);

    const std::vector<std::string> items = block_items(reply_data);
    auto reply = [&](int k) { return "snarkwobble: " + items[static_cast<std::size_t>(k - 1)]; };
    const std::vector<std::map<std::int32_t, std::string>> table = {
        {},
        {{21, "You: one"}},
        {{19, "You: one"}, {21, "You: two"}, {22, reply(8)}},
        {{17, "You: one"}, {19, "You: two"}, {20, reply(8)}, {21, "You: three"}, {22, reply(6)}},
        {{15, "You: one"},
         {17, "You: two"},
         {18, reply(8)},
         {19, "You: three"},
         {20, reply(6)},
         {21, "You: four"},
         {22, reply(3)}},
    };
    for (std::size_t turn = 0; turn < table.size(); ++turn) {
        ASSERT_EQ(screens[turn].size(), 21u) << "rows 2 to 22 drawn after turn " << turn;
        for (const auto& [row, shown] : screens[turn]) {
            const auto listed = table[turn].find(row);
            const std::string text = listed == table[turn].end() ? "" : listed->second;
            EXPECT_EQ(shown.text, text) << "turn " << turn << " row " << row;
            EXPECT_EQ(shown.color, text.starts_with("You: ") ? 2 : 3) << "turn " << turn << " row " << row;
        }
    }
}

TEST_F(session_test, the_first_ten_accepted_picks) {
    std::vector<std::string> typed;
    for (int i = 1; i <= 11; ++i) typed.push_back("line " + std::to_string(i));
    EXPECT_EQ(run_session(typed), ending::SCRIPT);
    const screen_rows after_11 = redraws(console_.log).at(11);

    // Row 22 - 2m shows the pick of turn 10 - m.
    const std::vector<std::string> items = block_items(reply_data);
    const std::vector<int> picks = {8, 6, 3, 4, 8, 1, 8, 9, 8, 1};
    for (int turn = 1; turn <= 10; ++turn) {
        const std::int32_t row = 22 - 2 * (10 - turn);
        EXPECT_EQ(after_11.at(row).text, "snarkwobble: " + items[static_cast<std::size_t>(picks[turn - 1] - 1)])
            << "turn " << turn;
    }
    EXPECT_EQ(after_11.at(2).text, "") << "the turn before the first has no reply";
    EXPECT_EQ(model_picks(10).picks, picks) << "the oracle agrees with the known picks";
}

TEST_F(session_test, a_long_conversation_follows_the_row_rule_and_does_not_grow) {
    std::vector<std::string> typed;
    for (int i = 1; i <= 40; ++i) typed.push_back("message " + std::to_string(i));
    std::vector<std::uint32_t> live_at_prompt;
    console_.on_call = [&](const call& c) {
        if (c.kind == op::PRINT && c.text == ">") live_at_prompt.push_back(live_string_count());
    };
    const std::uint32_t live_before = live_string_count();
    EXPECT_EQ(run_session(typed), ending::SCRIPT);

    const std::vector<screen_rows> screens = redraws(console_.log);
    const pick_model model = model_picks(typed.size());
    const std::vector<std::string> items = block_items(reply_data);
    ASSERT_EQ(screens.size(), typed.size() + 1);
    for (std::size_t t = 0; t < screens.size(); ++t) {
        EXPECT_EQ(screens[t], expected_screen(t, typed, model.picks, items)) << "after turn " << t;
        EXPECT_EQ(screens[t].at(22).color, 3) << "row 22 is never a user line";
    }
    for (std::uint32_t live : live_at_prompt) EXPECT_EQ(live, live_at_prompt.front());
    // Only the prompt's temporary is left when line_input throws; the next
    // step's release would take it.
    EXPECT_EQ(temporary_count(), 1u);
    release_temporaries();
    EXPECT_EQ(live_string_count(), live_before) << "the session's strings go with it";
}

TEST_F(session_test, typed_lines_are_stored_with_the_prefix_byte_for_byte) {
    const std::vector<std::string> lines = {
        "",
        "You:",
        "You: already prefixed",
        "you: lower case",
        std::string(255, 'w'),
        "a,\"quoted\",b",
        std::string("nul\0and\xff", 8),
    };
    for (const std::string& line : lines) {
        SetUp();
        console_.log.clear();
        EXPECT_EQ(run_session({line}), ending::SCRIPT);
        const screen_rows after_1 = redraws(console_.log).at(1);
        EXPECT_EQ(after_1.at(21), (shown_row{2, "You: " + line})) << line;
        EXPECT_EQ(after_1.at(22), (shown_row{3, ""})) << "the first user line is followed by a blank row";
    }
}

TEST_F(session_test, only_the_exact_quit_word_ends_the_program) {
    struct row {
        std::string line;
        bool ends;
    };
    for (const row& r :
         {row{"ragequit", true}, row{"RAGEQUIT", false}, row{"Ragequit", false}, row{" ragequit", false},
          row{"ragequit ", false}, row{"ragequit.", false}, row{"ragequi", false}, row{"rage quit", false}}) {
        SetUp();
        console_.log.clear();
        const ending how = run_session({"hello", r.line, "after"});
        EXPECT_EQ(how, r.ends ? ending::PROGRAM_END : ending::SCRIPT) << r.line;
        const auto input = std::find(console_.log.begin(), console_.log.end(), call{op::INPUT, 0, 0, r.line});
        ASSERT_NE(input, console_.log.end()) << r.line;
        ASSERT_NE(input + 1, console_.log.end());
        EXPECT_EQ((input + 1)->kind, r.ends ? op::END : op::CLEAR) << r.line;
        if (!r.ends) {
            EXPECT_EQ(redraws(console_.log).at(2).at(21).text, "You: " + r.line);
        }
    }
}

TEST_F(session_test, the_single_precision_rounding_of_the_draw_decides_the_pick) {
    // The state before `target`, found by inverting the generator's step.
    auto predecessor = [](std::uint32_t target) {
        std::uint32_t inverse = 0xFD43FDu;
        for (int i = 0; i < 5; ++i) inverse *= 2u - 0xFD43FDu * inverse;
        return ((target - 0xC39EC3u) * inverse) & 0xFFFFFFu;
    };
    struct row {
        double value;
        int pick;
    };
    for (const row& r :
         {row{0.699999988079071, 8}, row{0.6999999284744263, 7}, row{0.8999999761581421, 10},
          row{0.8999999165534973, 9}, row{0.0, 1}, row{0.9999999403953552, 10}, row{0.09999996423721313, 1}}) {
        SetUp();
        console_.log.clear();
        const auto target = static_cast<std::uint32_t>(std::lround(r.value * 16777216.0));
        random_numbers.random_state = predecessor(target);
        ASSERT_EQ(static_cast<double>(random_next(1.0f, true)), r.value);
        random_numbers.random_state = predecessor(target);

        EXPECT_EQ(run_session({"first", "second"}), ending::SCRIPT);
        const std::vector<std::string> items = block_items(reply_data);
        EXPECT_EQ(redraws(console_.log).at(2).at(22).text,
                  "snarkwobble: " + items[static_cast<std::size_t>(r.pick - 1)])
            << r.value;
    }
}

TEST_F(session_test, a_stop_seen_after_line_input_parks_before_any_checkpoint) {
    console_.on_input = [] {
        // The display thread's stop: stop_requested first, then the event.
        shared_run_state.stop_requested = 1;
        shared_run_state.event_pending = 1;
    };
    EXPECT_EQ(run_session({"hello", "unused"}), ending::PARKED);
    EXPECT_EQ(console_.log.back(), (call{op::INPUT, 0, 0, "hello"}));
    EXPECT_EQ(shared_run_state.event_pending.load(), 1) << "check_events never ran";
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), EXIT_PROGRAM_PARKED);
    EXPECT_EQ(console_.lines.size(), 1u);
}

TEST_F(session_test, a_stop_at_a_checkpoint_parks_and_no_further_step_runs) {
    console_.on_call = [](const call& c) {
        if (c.kind == op::LOCATE && c.a == 9) {
            shared_run_state.stop_requested = 1;
            shared_run_state.event_pending = 1;
        }
    };
    EXPECT_EQ(run_session({"hello"}), ending::PARKED);
    EXPECT_EQ(console_.log.back(), (call{op::LOCATE, 9, 1})) << "parked at the checkpoint after the locate to row 9";
}

// Nine items where ten are read.
constexpr char nine_items[] =
    "one reply,two reply,three reply,four reply,five reply,six reply,"
    "seven reply,eight reply,nine reply,";
const data_block short_block{
    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(nine_items), sizeof(nine_items) - 1),
    static_cast<std::int32_t>(sizeof(nine_items) - 1)};

TEST_F(session_test, a_missing_tenth_item_is_reported_at_statement_6_and_yes_runs_on) {
    std::vector<std::string> items = block_items(short_block);
    ASSERT_EQ(items.size(), 9u);
    items.push_back("");
    // Type lines until reply 10 has been picked and shown.
    const pick_model model = model_picks(200);
    const auto first_ten = std::find(model.picks.begin(), model.picks.end(), 10);
    ASSERT_NE(first_ten, model.picks.end());
    const std::size_t turns = static_cast<std::size_t>(first_ten - model.picks.begin()) + 2;
    std::vector<std::string> typed;
    for (std::size_t i = 0; i < turns; ++i) typed.push_back("t" + std::to_string(i));

    EXPECT_EQ(run_session(typed, short_block), ending::SCRIPT);
    ASSERT_EQ(host_.boxes().size(), 1u);
    EXPECT_EQ(host_.boxes()[0].caption, "Unhandled Error #4");
    EXPECT_EQ(host_.boxes()[0].text, "Line: 6 (in main module)\nOut of DATA\nContinue?");
    EXPECT_EQ(host_.boxes()[0].flags, 0x1004u);
    // Yes goes on: every turn shows what it would with an empty tenth reply.
    const std::vector<screen_rows> screens = redraws(console_.log);
    ASSERT_EQ(screens.size(), turns + 1);
    for (std::size_t t = 0; t < screens.size(); ++t)
        EXPECT_EQ(screens[t], expected_screen(t, typed, model.picks, items)) << "after turn " << t;
    EXPECT_EQ(screens[turns].at(22).text, "snarkwobble: ");
}

TEST_F(session_test, declining_after_the_missing_item_ends_the_program) {
    host_.answers = {IDNO};
    host_.on_sleep = [](int) { shared_run_state.stop_requested = 1; };
    EXPECT_EQ(run_session({"hello"}, short_block), ending::PARKED);
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 1);
    EXPECT_EQ(console_.log, (std::vector<call>{{op::TITLE, 0, 0, window_caption}, {op::CLEAR}}))
        << "the hint is never printed";
}

TEST_F(session_test, an_error_raised_in_a_step_is_reported_with_that_step_and_yes_goes_on) {
    struct row {
        op kind;
        std::string text;  // the call's text, or empty for any
        std::int32_t statement;
        std::string stored;  // the typed line as the history keeps it
    };
    for (const row& r :
         {row{op::TITLE, "", 1, "hello"}, row{op::CLEAR, "", 2, "hello"}, row{op::FIT, hint, 9, "hello"},
          row{op::LOCATE, "", 18, "hello"}, row{op::COLOR, "", 19, "hello"}, row{op::INPUT, "", 24, "hello"},
          // The rest of the failing step stays skipped: the
          // line editor's store into typed_line does nothing.
          row{op::PRINT, ">", 24, ""}}) {
        SetUp();
        console_.log.clear();
        bool raised = false;
        console_.on_call = [&](const call& c) {
            if (!raised && c.kind == r.kind && (r.text.empty() || c.text == r.text)) {
                raised = true;
                raise_error(9);
                raise_error(5);  // dropped: the first error of a step wins
            }
        };
        EXPECT_EQ(run_session({"hello", "next"}), ending::SCRIPT);
        ASSERT_EQ(host_.boxes().size(), 1u) << r.statement;
        EXPECT_EQ(host_.boxes()[0].text,
                  "Line: " + std::to_string(r.statement) + " (in main module)\nSubscript out of range\nContinue?");
        const std::vector<screen_rows> screens = redraws(console_.log);
        ASSERT_EQ(screens.size(), 3u) << "the session went on after Yes";
        EXPECT_EQ(screens[2].at(19).text, "You: " + r.stored) << r.statement;
        EXPECT_EQ(screens[2].at(21).text, "You: next") << r.statement;
    }
}

TEST_F(session_test, while_an_error_is_pending_the_colour_test_is_met_and_prints_are_skipped) {
    // An error whose event has not been seen yet: nothing reports it before
    // the steps that follow run.
    const std::uint32_t live_before = live_string_count();
    console_.on_call = [](const call& c) {
        if (c.kind == op::LOCATE && c.a == 22) shared_run_state.pending_error = 15;
        if (c.kind == op::LOCATE && c.a == 24) shared_run_state.pending_error = 0;
    };
    EXPECT_EQ(run_session({"one", "two"}), ending::SCRIPT);
    const auto row_22 = std::find(console_.log.begin(), console_.log.end(), call{op::LOCATE, 22, 1});
    ASSERT_NE(row_22, console_.log.end());
    EXPECT_EQ(*(row_22 + 1), (call{op::COLOR, 2}));
    EXPECT_EQ(*(row_22 + 2), (call{op::LOCATE, 24, 1})) << "no fit and no print of the skipped line";
    release_temporaries();
    EXPECT_EQ(live_string_count(), live_before) << "the skipped prints' copies are freed";
}

}  // namespace
}  // namespace snarkwobble
