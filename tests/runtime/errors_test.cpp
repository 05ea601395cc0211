// Runtime errors: the message table, raise_error's rules, the immediate
// critical boxes, the report dialog and its answers, and check_events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::box_record;
using testing::fresh_state_test;
using testing::process_ended;
using testing::thread_parked;

// The fixture adds nothing of its own: host_, with its recorded boxes, scripted answers and
// callbacks, comes from fresh_state_test. It is set up once per test, not once per table row, so a
// loop whose rows would disturb each other has to reset the run state itself.
class errors_test : public fresh_state_test {};

TEST(error_messages, numbers_with_and_without_a_message) {
    struct row {
        std::uint32_t number;
        const char* message;
    };
    // The rows after 313 probe numbers without a message: zero, gaps, and the first number past a
    // run, such as 77 after 76 and 314 after 313. Number 11 is among them although its critical
    // box says "Division by zero", so that text cannot come from error_message(11).
    const std::vector<row> rows = {
        {1, "NEXT without FOR"},
        {4, "Out of DATA"},
        {5, "Illegal function call"},
        {9, "Subscript out of range"},
        {40, "Variable required"},
        {69, "Communication-buffer overflow"},
        {76, "Path not found"},
        {258, "Invalid handle"},
        {300, "Memory region out of range"},
        {313, "Source and destination memory have been freed"},
        {0, "Unprintable error"},
        {11, "Unprintable error"},
        {15, "Unprintable error"},
        {77, "Unprintable error"},
        {314, "Unprintable error"},
        {1000, "Unprintable error"},
    };
    for (const row& r : rows) EXPECT_STREQ(error_message(r.number), r.message) << r.number;

    int with_message = 0;
    // Counting over the whole range catches an entry added or lost at a number the rows above
    // don't sample. The expected total has to change together with the table.
    for (std::uint32_t n = 0; n <= 5000; ++n)
        if (std::string(error_message(n)) != "Unprintable error") ++with_message;
    EXPECT_EQ(with_message, 68);
}

TEST_F(errors_test, raise_error_records_the_first_error_of_a_step) {
    // last_result is what the final raise_error call returned, which is the error now pending and
    // not necessarily the number passed in.
    struct row {
        std::vector<std::int32_t> raised;
        std::uint32_t pending;
        std::int32_t last_result;
    };
    // Zero and negative numbers turn into 5, and the first error of a step wins. For {4, 9} the
    // second call leaves 4 pending and returns 4; for {-1, 9} the -1 is stored as 5, which then
    // keeps the 9 out.
    const std::vector<row> rows = {
        {{9}, 9, 9},     {{0}, 5, 5}, {{-3}, 5, 5}, {{4, 9}, 4, 4}, {{15}, 15, 15}, {{1000, 5}, 1000, 1000},
        {{-1, 9}, 5, 5},
    };
    for (const row& r : rows) {
        // Without the reset the 9 from the first row would stay pending and win over the numbers
        // of every later row.
        shared_run_state.reset();
        std::int32_t result = 0;
        for (std::int32_t n : r.raised) result = raise_error(n);
        EXPECT_EQ(shared_run_state.pending_error.load(), r.pending);
        EXPECT_EQ(result, r.last_result);
        EXPECT_EQ(shared_run_state.event_pending.load(), 1);
    }
    // Raising these numbers only records them; the box waits for check_events.
    EXPECT_TRUE(host_.boxes().empty());
}

TEST_F(errors_test, immediate_critical_errors_show_their_box_and_exit_with_status_1) {
    // The "Out of memory" captions tell the causes apart: 257 gives #1, while the sampled numbers
    // from 502 to 518 give the number less 500, so 510 becomes #10.
    struct row {
        std::int32_t number;
        std::string caption;
        std::string text;
    };
    // clang-format off
    const std::vector<row> rows = {
        {.number = 11, .caption = "Critical Error", .text = "Division by zero"},
        {.number = 256, .caption = "Critical Error", .text = "Out of stack space"},
        {.number = 257, .caption = "Critical Error #1", .text = "Out of memory"},
        {.number = 502, .caption = "Critical Error #2", .text = "Out of memory"},
        {.number = 510, .caption = "Critical Error #10", .text = "Out of memory"},
        {.number = 518, .caption = "Critical Error #18", .text = "Out of memory"},
        {.number = 259, .caption = "Critical Error", .text = "Cannot find dynamic library file"},
        {.number = 260, .caption = "Critical Error", .text = "Sub/Function does not exist in dynamic library"},
        {.number = 261, .caption = "Critical Error", .text = "Sub/Function does not exist in dynamic library"},
    };
    // clang-format on
    for (const row& r : rows) {
        // Not deferred: shown even while another error waits for its report.
        shared_run_state.pending_error = 9;
        // Starts at a value no row expects, so a raise_error that simply returned would fail the
        // status check below.
        int status = -1;
        try {
            raise_error(r.number);
        } catch (const process_ended& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << r.number;
        ASSERT_FALSE(host_.boxes().empty());
        // The host keeps the boxes of earlier rows, so the newest one belongs to this row.
        const box_record box = host_.boxes().back();
        EXPECT_EQ(box.caption, r.caption) << r.number;
        EXPECT_EQ(box.text, r.text) << r.number;
        EXPECT_EQ(box.flags, MB_SYSTEMMODAL) << r.number;
    }
    // These numbers are checked through the predicate alone. The list after it holds neighbours of
    // the critical numbers, such as 10 and 12 around 11 or 501 and 519 around 502 to 518, and -11
    // to show that the sign counts.
    for (std::int32_t n : {262, 263, 270, 271}) EXPECT_TRUE(is_immediate_critical(n)) << n;
    for (std::int32_t n : {0, 10, 12, 255, 258, 264, 269, 272, 300, 313, 501, 519, -11})
        EXPECT_FALSE(is_immediate_critical(n)) << n;
}

// The handler must end in the same box and exit status as raising error 11 directly.
TEST_F(errors_test, float_exception_handler_raises_division_by_zero) {
    int status = -1;
    try {
        float_exception_handler(8);
    } catch (const process_ended& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 1);
    ASSERT_EQ(host_.boxes().size(), 1u);
    EXPECT_EQ(host_.boxes()[0].text, "Division by zero");
}

TEST_F(errors_test, report_of_error_9_at_statement_20) {
    raise_error(9);
    // raise_error has only stored the 9; this call, made with the statement number, builds and
    // shows the report.
    check_events(20);
    ASSERT_EQ(host_.boxes().size(), 1u);
    const box_record box = host_.boxes()[0];
    EXPECT_EQ(box.caption, "Unhandled Error #9");
    EXPECT_EQ(box.text, "Line: 20 (in main module)\nSubscript out of range\nContinue?");
    // In the Win32 values this is MB_SYSTEMMODAL (0x1000) plus MB_YESNO (4).
    EXPECT_EQ(box.flags, 0x1004u);
    EXPECT_EQ(shared_run_state.pending_error.load(), 0u) << "Yes clears the error";
    EXPECT_EQ(shared_run_state.event_pending.load(), 0);
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 0);
}

TEST_F(errors_test, report_formats_for_other_numbers_and_included_files) {
    struct row {
        std::int32_t number, statement, included_line;
        const char* included_name;
        std::string caption, text;
    };
    // clang-format off
    const std::vector<row> rows = {
        {.number = 4, .statement = 6, .included_line = 0, .included_name = nullptr, .caption = "Unhandled Error #4",
         .text = "Line: 6 (in main module)\nOut of DATA\nContinue?"},
        {.number = 15, .statement = 3, .included_line = 0, .included_name = nullptr, .caption = "Unhandled Error #15",
         .text = "Line: 3 (in main module)\nUnprintable error\nContinue?"},
        {.number = 1000, .statement = 37, .included_line = 0, .included_name = nullptr,
         .caption = "Unhandled Error #1000", .text = "Line: 37 (in main module)\nUnprintable error\nContinue?"},
        {.number = 5, .statement = 12, .included_line = 7, .included_name = "extra.bi", .caption = "Unhandled Error #5",
         .text = "Line: 7 (in extra.bi)\nIllegal function call\nContinue?"},
        {.number = 5, .statement = -1, .included_line = 0, .included_name = nullptr, .caption = "Unhandled Error #5",
         .text = "Line: 4294967295 (in main module)\nIllegal function call\nContinue?"},
    };
    // clang-format on
    for (const row& r : rows) {
        shared_run_state.reset();
        raise_error(r.number);
        check_events(r.statement, r.included_line, r.included_name);
        ASSERT_FALSE(host_.boxes().empty());
        EXPECT_EQ(host_.boxes().back().caption, r.caption);
        EXPECT_EQ(host_.boxes().back().text, r.text);
    }
}

TEST_F(errors_test, answers_yes_or_a_failed_box_go_on_and_no_or_ok_end_the_program) {
    struct row {
        int answer;
        bool parks;
    };
    for (const row& r : {row{IDYES, false}, row{BOX_FAILED, false}, row{IDNO, true}, row{IDOK, true}}) {
        // A row that parks leaves stop_requested at 1. Left set, it would park the next row before
        // its box was shown, and that row's answer would go untested.
        shared_run_state.reset();
        host_.answers = {r.answer};
        // The display thread's answer to the shutdown, so the park can finish.
        host_.on_sleep = [](int) { shared_run_state.stop_requested = 1; };
        raise_error(4);
        bool parked = false;
        try {
            check_events(6);
        } catch (const thread_parked&) {
            parked = true;
        }
        EXPECT_EQ(parked, r.parks) << r.answer;
        EXPECT_EQ(shared_run_state.shutdown_requested.load(), r.parks ? 1 : 0) << r.answer;
        EXPECT_EQ(shared_run_state.exit_acknowledged.load(), r.parks ? EXIT_PROGRAM_PARKED : 0) << r.answer;
        // The error is cleared only when the program goes on; a parked thread leaves the 4
        // pending.
        EXPECT_EQ(shared_run_state.pending_error.load(), r.parks ? 4u : 0u) << r.answer;
    }
}

// The window closed while the box was up: the host takes the box down and
// answers what it can; no further step runs, whatever the answer.
TEST_F(errors_test, a_stop_while_the_box_is_up_parks_the_thread_whatever_the_answer) {
    for (const int answer : {BOX_FAILED, IDYES}) {
        shared_run_state.reset();
        host_.answers = {answer};
        // Runs while the box is up, so the stop arrives after check_events has begun its report.
        // It must therefore look at the stop again once the box returns, or IDYES would let the
        // next step run.
        host_.on_box = [](const box_record&) {
            shared_run_state.stop_requested = 1;
            shared_run_state.event_pending = 1;
        };
        // No sleep callback is needed here: the stop is already set by the time the thread parks,
        // so the park has nothing to wait for.
        raise_error(4);
        EXPECT_THROW(check_events(6), thread_parked) << answer;
        EXPECT_EQ(shared_run_state.exit_acknowledged.load(), EXIT_PROGRAM_PARKED) << answer;
        EXPECT_EQ(shared_run_state.shutdown_requested.load(), 0) << "the close, not the error, ends the program";
    }
}

TEST_F(errors_test, critical_reports_300_to_313_offer_no_continue_and_exit_with_status_1) {
    for (std::int32_t number : {300, 301, 313}) {
        shared_run_state.reset();
        raise_error(number);
        int status = -1;
        try {
            check_events(8);
        } catch (const process_ended& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << number;
        const box_record box = host_.boxes().back();
        EXPECT_EQ(box.caption, "Critical Error #" + std::to_string(number));
        // The text ends after the message, with no "Continue?" line, to match the lone OK button.
        EXPECT_EQ(box.text, std::string("Line: 8 (in main module)\n") + error_message(number));
        EXPECT_EQ(box.flags, MB_OK);
    }
    // Index 1 is the box for 301, since the reset in the loop clears the run state but not the
    // host's boxes. The literal text matters because the loop compares against error_message
    // itself and would agree with a wrong table entry.
    EXPECT_EQ(host_.boxes()[1].text, "Line: 8 (in main module)\nInvalid size");
}

TEST_F(errors_test, check_events_without_an_error_only_clears_the_flag) {
    // The flag can be set with no error behind it, so check_events must not take it as proof that
    // there is something to report.
    shared_run_state.event_pending = 1;
    check_events(11);
    EXPECT_EQ(shared_run_state.event_pending.load(), 0);
    EXPECT_TRUE(host_.boxes().empty());
    EXPECT_EQ(host_.sleep_count(), 0);
}

TEST_F(errors_test, a_pause_holds_the_thread_polling_every_10_ms) {
    shared_run_state.pause_state = PAUSED_BY_KEY;
    shared_run_state.event_pending = 1;
    raise_error(9);
    int polls = 0;
    host_.on_sleep = [&](int) {
        // No report while paused.
        EXPECT_TRUE(host_.boxes().empty());
        // Only this callback ends the pause. The state is cleared during the third sleep, so the
        // polling loop must stop there and go on to the pending 9.
        if (++polls == 3) shared_run_state.pause_state = 0;
    };
    check_events(17);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(host_.last_sleep_ms(), 10);
    EXPECT_EQ(host_.boxes().size(), 1u) << "the pending error is reported after the pause";
}

TEST_F(errors_test, a_stop_parks_the_thread_at_once_even_with_an_error_pending) {
    shared_run_state.stop_requested = 1;
    raise_error(9);
    EXPECT_THROW(check_events(18), thread_parked);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), EXIT_PROGRAM_PARKED);
    // The stop was set before the call, so parking acknowledges and leaves without a single wait.
    EXPECT_EQ(host_.sleep_count(), 0);
    EXPECT_TRUE(host_.boxes().empty());
}

TEST_F(errors_test, park_waits_in_16_ms_steps_for_the_stop) {
    int waits = 0;
    host_.on_sleep = [&](int) {
        EXPECT_EQ(shared_run_state.exit_acknowledged.load(), EXIT_PROGRAM_PARKED) << "acknowledged before waiting";
        // The stop comes during the fourth sleep, and the park must notice it right after that
        // one: four waits, not five.
        if (++waits == 4) shared_run_state.stop_requested = 1;
    };
    EXPECT_THROW(park_program_thread(), thread_parked);
    EXPECT_EQ(waits, 4);
    EXPECT_EQ(host_.last_sleep_ms(), 16);
}

TEST_F(errors_test, alerts) {
    show_alert("frame pool broken");
    show_alert_number(-42);
    ASSERT_EQ(host_.boxes().size(), 2u);
    EXPECT_EQ(host_.boxes()[0].caption, "Alert");
    EXPECT_EQ(host_.boxes()[0].text, "frame pool broken");
    EXPECT_EQ(host_.boxes()[0].flags, MB_OK);
    EXPECT_EQ(host_.boxes()[1].text, "-42");
    // The scripted answer is set only now, because the two alerts above offer no choice and their
    // answers are not checked.
    host_.answers = {IDNO};
    EXPECT_EQ(show_message_box("t", "c", MB_YESNO), IDNO) << "the answer is passed back";
}

}  // namespace
}  // namespace snarkwobble
