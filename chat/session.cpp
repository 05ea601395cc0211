// The conversation loop. Each step is one statement: its temporaries are
// released when it ends and a checkpoint follows, so a pending error, a pause
// or a stop is handled between steps and reported with the step's number.
#include <array>

#include "chat/chat.h"
#include "runtime/errors.h"
#include "runtime/random.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"

namespace snarkwobble {
namespace {

constexpr std::uint32_t history_count = 26;
constexpr std::uint32_t reply_count = 11;

// The statements of the session and their numbers. An error report shows the
// number as its "Line:", so each keeps its value; the gaps are statements
// without effect.
enum statement : std::int32_t {
    SET_CAPTION = 1,
    CLEAR_AT_START = 2,
    BEFORE_LOADING = 3,  // 3 and 4 are checkpoints only
    LOADING_START = 4,
    LOAD_LOOP_HEAD = 5,  // for k = 1 to 10
    LOAD_REPLY = 6,      // read_data into reply_table[k]
    PRINT_HINT = 9,
    TURN_START = 11,  // also the head of the shift before the prompt
    SHIFT_BEFORE_PROMPT = 12,
    REDRAW_LOOP_HEAD = 17,  // for row = 2 to 22
    LOCATE_ROW = 18,
    CHOOSE_COLOR = 19,
    PRINT_ROW = 20,
    LOCATE_PROMPT = 23,
    READ_LINE = 24,  // the ">" prompt and line_input
    QUIT_TEST = 25,
    STORE_USER_LINE = 26,
    SHIFT_AFTER_INPUT_HEAD = 27,
    SHIFT_AFTER_INPUT = 28,
    DRAW_RANDOM = 30,
    PICK_REPLY = 31,
    REJECT_REPEAT = 32,  // the same reply as last turn: draw again
    KEEP_PICK = 33,
    STORE_REPLY = 35,
    CLEAR_SCREEN = 36,
    NEXT_TURN = 37,
};

struct session_state {
    std::array<runtime_string*, history_count> history{};    // [23] the user's line, [24] the reply line
    std::array<runtime_string*, reply_count> reply_table{};  // [0] stays empty, never picked
    runtime_string* typed_line = nullptr;
    float draw = 0.0f;
    float pick = 0.0f;
    float last_pick = 0.0f;  // 0 before the first turn, so the first pick is always taken

    session_state() {
        for (auto& line : history) line = new_string(0);
        for (auto& reply : reply_table) reply = new_string(0);
        typed_line = new_string(0);
    }
    // The session never returns; this runs only when a test unwinds it.
    ~session_state() {
        for (auto* line : history) free_string(line);
        for (auto* reply : reply_table) free_string(reply);
        free_string(typed_line);
    }
    session_state(const session_state&) = delete;
    session_state& operator=(const session_state&) = delete;

    runtime_string* history_at(float index) { return history[check_index(to_index(index), history_count)]; }
    runtime_string* reply_at(float index) { return reply_table[check_index(to_index(index), reply_count)]; }
};

void end_step(statement number) {
    release_temporaries();
    checkpoint(number);
}

// A permanent copy is printed, so the print engine never sees a string that
// a later store could change; then the line end on its own.
void print_with_newline(chat_operations& console, runtime_string* text) {
    runtime_string* copy = new_string(0);
    assign_string(copy, text);
    if (error_pending()) {
        free_string(copy);  // skipped prints must not leak the copy
        return;
    }
    console.fit_before_print(copy);
    console.print_text(copy, 0);
    free_string(copy);
    console.print_text(new_literal({}), 1);
}

// Every line moves down one index; [24] is copied to [23] and keeps its value.
void shift_history(session_state& s, statement head, statement body) {
    for (float k = 1.0f; k <= 23.0f; k += 1.0f) {
        checkpoint(head);
        assign_string(s.history_at(k), s.history_at(k + 1.0f));
        end_step(body);
    }
}

bool is_user_line(runtime_string* line) { return strings_equal(left_string(line, 4), new_literal("You:")) != 0; }

}  // namespace

void run_chat_session(chat_operations& console, const data_block& block) {
    session_state s;
    std::int32_t data_position = 0;

    console.set_window_title(new_literal(window_caption));
    end_step(SET_CAPTION);
    checkpoint(CLEAR_AT_START);
    console.clear_screen();
    end_step(CLEAR_AT_START);
    checkpoint(BEFORE_LOADING);
    checkpoint(LOADING_START);
    for (float k = 1.0f; k <= 10.0f; k += 1.0f) {
        checkpoint(LOAD_LOOP_HEAD);
        read_data(s.reply_at(k), block, data_position);
        end_step(LOAD_REPLY);
    }
    print_with_newline(console, new_literal("Type 'ragequit' to exit"));
    end_step(PRINT_HINT);

    for (;;) {
        checkpoint(TURN_START);
        shift_history(s, TURN_START, SHIFT_BEFORE_PROMPT);

        for (float row = 2.0f; row <= 22.0f; row += 1.0f) {
            checkpoint(REDRAW_LOOP_HEAD);
            console.locate(static_cast<std::int32_t>(to_index(row)), 1);
            end_step(LOCATE_ROW);
            // While an error is pending the test counts as met.
            if (error_pending() || is_user_line(s.history_at(row))) {
                checkpoint(CHOOSE_COLOR);
                console.set_color(2);
            } else {
                console.set_color(3);
            }
            end_step(CHOOSE_COLOR);
            print_with_newline(console, s.history_at(row));
            end_step(PRINT_ROW);
        }

        checkpoint(LOCATE_PROMPT);
        console.locate(24, 1);
        end_step(LOCATE_PROMPT);
        console.print_text(new_literal(">"), 0);
        console.line_input(s.typed_line);
        if (shared_run_state.stop_requested.load() != 0) park_program_thread();
        end_step(READ_LINE);

        if (error_pending() || strings_equal(s.typed_line, new_literal("ragequit")) != 0) {
            end_step(QUIT_TEST);
            console.end_program();
        }
        release_temporaries();

        checkpoint(STORE_USER_LINE);
        assign_string(s.history[check_index(23, history_count)], concat_string(new_literal("You: "), s.typed_line));
        end_step(STORE_USER_LINE);
        shift_history(s, SHIFT_AFTER_INPUT_HEAD, SHIFT_AFTER_INPUT);

        for (;;) {
            checkpoint(DRAW_RANDOM);
            // The product of a multiple of 2^-24 and 10 is exact in double;
            // the one rounding to single precision is the explicit cast.
            s.draw = static_cast<float>(static_cast<double>(random_next(5.0f, true)) * 10.0);
            end_step(DRAW_RANDOM);
            s.pick = floor_single(s.draw) + 1.0f;
            end_step(PICK_REPLY);
            if (!error_pending() && s.pick != s.last_pick) break;
            checkpoint(REJECT_REPEAT);
        }
        s.last_pick = s.pick;
        end_step(KEEP_PICK);
        assign_string(s.history[check_index(24, history_count)],
                      concat_string(new_literal("snarkwobble: "), s.reply_at(s.pick)));
        end_step(STORE_REPLY);
        console.clear_screen();
        end_step(CLEAR_SCREEN);
        checkpoint(NEXT_TURN);
    }
}

}  // namespace snarkwobble
