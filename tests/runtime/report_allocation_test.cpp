// The error boxes and the string store when memory has really run out: an
// operator new that fails from a given allocation on. Every critical box and
// every error report still appears, with its full text, and every critical
// end has status 1; a string that cannot get storage ends in the "Out of
// memory" box. Its own binary, since it replaces the global operator new.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "tests/runtime/failing_allocations.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using failing_allocations::fail_from;
using failing_allocations::stop_failing;
using testing::fresh_state_test;
using testing::process_ended;

constexpr int RETURNED = -1, BAD_ALLOC_ESCAPED = -2;

// Runs `step` with every allocation from the `allocation`th on failing: the
// status the process ended with, RETURNED, or BAD_ALLOC_ESCAPED.
template <typename Step>
int run_failing_from(long allocation, Step step) {
    fail_from(allocation);
    int status = RETURNED;
    try {
        step();
    } catch (const process_ended& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        status = BAD_ALLOC_ESCAPED;
    }
    stop_failing();
    return status;
}

class report_allocation_test : public fresh_state_test {
protected:
    int boxes_without_storage = 0;
    void SetUp() override {
        fresh_state_test::SetUp();
        watch_boxes();
    }
    // A fresh record, noting whether storage was still out when a box came.
    void watch_boxes() {
        host_.reset();
        boxes_without_storage = 0;
        host_.before_box = failing_allocations::give_storage_back_at_box(boxes_without_storage);
    }
    void TearDown() override {
        stop_failing();
        fresh_state_test::TearDown();
    }
};

TEST_F(report_allocation_test, every_immediate_critical_box_appears_with_no_storage_left) {
    struct critical_case {
        std::int32_t number;
        const char* caption;
        const char* text;
    };
    // clang-format off
    const critical_case cases[] = {
        {.number = 11, .caption = "Critical Error", .text = "Division by zero"},
        {.number = 256, .caption = "Critical Error", .text = "Out of stack space"},
        {.number = 257, .caption = "Critical Error #1", .text = "Out of memory"},
        {.number = 502, .caption = "Critical Error #2", .text = "Out of memory"},
        {.number = 503, .caption = "Critical Error #3", .text = "Out of memory"},
        {.number = 516, .caption = "Critical Error #16", .text = "Out of memory"},
        {.number = 517, .caption = "Critical Error #17", .text = "Out of memory"},
        {.number = 518, .caption = "Critical Error #18", .text = "Out of memory"},
        {.number = 259, .caption = "Critical Error", .text = "Cannot find dynamic library file"},
        {.number = 261, .caption = "Critical Error", .text = "Sub/Function does not exist in dynamic library"},
    };
    // clang-format on
    for (const critical_case& c : cases) {
        SCOPED_TRACE(c.number);
        watch_boxes();
        EXPECT_EQ(run_failing_from(0, [&] { raise_error(c.number); }), 1);
        const std::vector<testing::box_record> boxes = host_.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].flags, MB_SYSTEMMODAL);
        EXPECT_EQ(boxes_without_storage, 1) << "storage was out until the box came";
    }
}

TEST_F(report_allocation_test, an_error_report_appears_in_full_with_no_storage_left) {
    struct report_case {
        std::uint32_t number;
        std::int32_t included_line;
        std::string included_name;
        int status;
        std::string caption, text;
    };
    const std::string long_name(300, 'n');
    // clang-format off
    const report_case cases[] = {
        {.number = 9, .included_line = 0, .included_name = "", .status = RETURNED, .caption = "Unhandled Error #9",
         .text = "Line: 20 (in main module)\nSubscript out of range\nContinue?"},
        {.number = 4, .included_line = 7, .included_name = "lib.bi", .status = RETURNED,
         .caption = "Unhandled Error #4", .text = "Line: 7 (in lib.bi)\nOut of DATA\nContinue?"},
        {.number = 1000, .included_line = 0, .included_name = "", .status = RETURNED,
         .caption = "Unhandled Error #1000", .text = "Line: 20 (in main module)\nUnprintable error\nContinue?"},
        {.number = 301, .included_line = 0, .included_name = "", .status = 1, .caption = "Critical Error #301",
         .text = "Line: 20 (in main module)\nInvalid size"},
        // A name longer than the runtime keeps is cut to its first 255 bytes.
        {.number = 313, .included_line = 3, .included_name = long_name, .status = 1, .caption = "Critical Error #313",
         .text = "Line: 3 (in " + long_name.substr(0, 255) + ")\nSource and destination memory have been freed"},
    };
    // clang-format on
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.number);
        watch_boxes();
        shared_run_state.reset();
        shared_run_state.pending_error = c.number;
        shared_run_state.event_pending = 1;
        const char* name = c.included_name.empty() ? nullptr : c.included_name.c_str();
        EXPECT_EQ(run_failing_from(0, [&] { check_events(20, c.included_line, name); }), c.status);
        const std::vector<testing::box_record> boxes = host_.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes_without_storage, 1);
        if (c.status == RETURNED) {
            EXPECT_EQ(shared_run_state.pending_error.load(), 0u) << "answered Yes";
        }
    }
}

TEST_F(report_allocation_test, with_storage_the_same_report_is_shown) {
    // The cases above must not pass on a report that differs from the usual.
    raise_error(9);
    check_events(20);
    ASSERT_EQ(host_.boxes().size(), 1u);
    EXPECT_EQ(host_.boxes()[0].caption, "Unhandled Error #9");
    EXPECT_EQ(host_.boxes()[0].text, "Line: 20 (in main module)\nSubscript out of range\nContinue?");
    EXPECT_EQ(boxes_without_storage, 0);
}

// A few string operations that each need storage the store does not have
// yet: new records and, with a length no string had before, new bytes.
void string_work(std::int32_t length) {
    std::array<runtime_string*, 8> made{};
    for (runtime_string*& s : made) s = new_string(length);
    runtime_string* joined = concat_string(new_literal("You: "), made[0]);
    assign_string(made[1], joined);
    runtime_string* head = left_string(made[2], length / 2);
    strings_equal(head, concat_string(made[3], made[4]));
    for (runtime_string* s : made) free_string(s);
    release_temporaries();
}

// From every allocation of the work on in turn, until one run has storage
// enough: each shorter run ends in the critical box, never in a bad_alloc.
TEST_F(report_allocation_test, a_string_without_storage_ends_in_the_out_of_memory_box) {
    long allocation = 0;
    std::int32_t length = 1000;
    for (; allocation < 1000; ++allocation) {
        SCOPED_TRACE(allocation);
        watch_boxes();
        length += 8;  // longer than every string so far: new bytes each time
        const int status = run_failing_from(allocation, [&] { string_work(length); });
        if (status == RETURNED) break;
        EXPECT_EQ(status, 1);
        const std::vector<testing::box_record> boxes = host_.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Critical Error #1");
        EXPECT_EQ(boxes[0].text, "Out of memory");
        EXPECT_EQ(boxes[0].flags, MB_SYSTEMMODAL);
        EXPECT_EQ(boxes_without_storage, 1);
        release_temporaries();
    }
    EXPECT_GE(allocation, 8) << "the work must have needed storage";
    EXPECT_LT(allocation, 1000) << "with storage enough the work must finish";
    EXPECT_TRUE(host_.boxes().empty());
}

}  // namespace
}  // namespace snarkwobble
