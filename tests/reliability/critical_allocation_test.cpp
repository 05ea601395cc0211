// Each allocation site that owns a critical error number, made to fail where
// the running program meets it: the box it shows (caption, text, flags), the
// status the process ends with, and that nothing runs after it: no park, no
// shutdown flag, no key taken, no further screen change. Then memory really
// running out at every allocation of the chat in turn (this program replaces
// the global operator new).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/console.h"
#include "chat/chat.h"
#include "input/input.h"
#include "runtime/allocation_faults.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"  // the slot table and free stack, filled to their edge
#include "tests/runtime/failing_allocations.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble::testing {
namespace {

std::string row_text(std::int32_t row) {
    const screen_page* page = find_page(0);
    std::string text;
    if (page == nullptr) return text;
    for (std::int32_t column = 1; column <= page->width; ++column)
        text += static_cast<char>(cell_at(*page, row, column).character);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string all_cells() {
    std::string cells;
    for (std::int32_t row = 1; row <= 25; ++row) cells += row_text(row) + '\n';
    return cells;
}

// Hands out slots until the next record needs the table to grow.
void fill_slot_table() {
    while (pages.used_slots < static_cast<std::int32_t>(pages.page_slots.capacity())) copy_page(0);
}

class critical_allocation : public fresh_state_test {
protected:
    // Runs the chat with `typed` fed one key per editor poll; `arm` runs just
    // after the key at position `arm_at` has been stored. Returns the status
    // the process ended with, or -1 when it did not end.
    int run_chat(const std::string& typed, std::size_t arm_at, const std::function<void()>& arm) {
        std::size_t next = 0;
        host_.on_sleep = [&](int) {
            if (next < typed.size()) {
                key_down(static_cast<std::uint8_t>(typed[next]));
                ++next;
                if (next == arm_at && arm) arm();
            }
        };
        if (arm_at == 0 && arm) arm();
        console_chat_operations console;
        try {
            run_chat_session(console);
        } catch (const process_ended& e) {
            keys_fed_ = next;
            return e.status;
        } catch (const thread_parked&) {
        }
        keys_fed_ = next;
        return -1;
    }

    std::size_t keys_fed_ = 0;
};

struct site_case {
    const char* name;
    allocation_site site;
    const char* caption;
    int fail_at_turn;  // the turn whose line editor meets the failure
};

void PrintTo(const site_case& c, std::ostream* out) { *out << c.name; }

class critical_allocation_in_chat : public critical_allocation, public ::testing::WithParamInterface<site_case> {};

// The line editor's copies fail in the turn they are armed for; the slot
// table is full before the chat starts, so its first copy needs growth.
TEST_P(critical_allocation_in_chat, shows_its_box_and_ends_with_status_1) {
    const site_case& c = GetParam();
    const std::vector<std::string> lines = {"one", "two", "three"};
    std::string typed;
    std::size_t arm_at = 0;  // armed with the Enter that ends the line before the failing turn
    for (std::size_t k = 0; k < lines.size(); ++k) {
        typed += lines[k] + '\r';
        if (static_cast<int>(k) + 2 == c.fail_at_turn) arm_at = typed.size();
    }
    auto arm = [&] {
        if (c.site == allocation_site::page_slots) fill_slot_table();
        set_failing_allocation(c.site, true);
    };

    const int status = run_chat(typed, arm_at, arm);

    EXPECT_EQ(status, 1);
    const std::vector<box_record> boxes = host_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].text, "Out of memory");
    EXPECT_EQ(boxes[0].flags, MB_SYSTEMMODAL);
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 0);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 0) << "the program thread must not park";
    EXPECT_FALSE(host_.parked());
    // The editor stopped before it waited: no key of the failing turn taken,
    // nothing drawn after the turn's prompt.
    EXPECT_EQ(keys_fed_, arm_at);
    EXPECT_EQ(keys_waiting(), 0);
    EXPECT_EQ(row_text(24), ">");
    EXPECT_EQ(row_text(1), c.fail_at_turn == 1 ? "Type 'ragequit' to exit" : "");
    if (c.fail_at_turn > 1) {
        EXPECT_EQ(row_text(21), "You: " + lines[c.fail_at_turn - 2]) << all_cells();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    sites, critical_allocation_in_chat,
    ::testing::Values(
        site_case{.name = "page_slots_first_turn", .site = allocation_site::page_slots, .caption = "Critical Error #2",
                  .fail_at_turn = 1},
        site_case{.name = "snapshot_page_first_turn", .site = allocation_site::line_snapshot_page,
                  .caption = "Critical Error #16", .fail_at_turn = 1},
        site_case{.name = "scratch_page_first_turn", .site = allocation_site::line_scratch_page,
                  .caption = "Critical Error #17", .fail_at_turn = 1},
        site_case{.name = "snapshot_page_third_turn", .site = allocation_site::line_snapshot_page,
                  .caption = "Critical Error #16", .fail_at_turn = 3},
        site_case{.name = "scratch_page_third_turn", .site = allocation_site::line_scratch_page,
                  .caption = "Critical Error #17", .fail_at_turn = 3}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The free stack grows only when more pages are freed than it has ever held,
// which the chat never does: its failure is met by freeing pages directly.
TEST_F(critical_allocation, a_free_stack_that_cannot_grow_shows_its_box_and_ends_with_status_1) {
    std::vector<std::int32_t> copies;
    while (pages.free_slots.size() + copies.size() <= pages.free_slots.capacity()) copies.push_back(copy_page(0));
    ASSERT_FALSE(error_pending());
    const std::int32_t last = copies.back();
    copies.pop_back();
    for (const std::int32_t handle : copies) free_page(handle);
    ASSERT_EQ(pages.free_slots.size(), pages.free_slots.capacity()) << "the stack must be exactly full";
    ASSERT_TRUE(host_.boxes().empty());

    set_failing_allocation(allocation_site::page_free_stack, true);
    int status = -1;
    try {
        free_page(last);
    } catch (const process_ended& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 1);
    const std::vector<box_record> boxes = host_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Critical Error #3");
    EXPECT_EQ(boxes[0].text, "Out of memory");
    EXPECT_EQ(boxes[0].flags, MB_SYSTEMMODAL);
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 0);
    EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 0);
}

// Without a failure the same chat runs to its closing prompt: the cases above
// fail because of the armed site, not because of the script.
TEST_F(critical_allocation, the_same_chat_without_a_failure_reaches_the_closing_prompt) {
    const std::string typed = "one\rtwo\rthree\rragequit\rx";
    std::size_t next = 0;
    host_.on_sleep = [&](int) {
        if (shared_run_state.shutdown_requested.load() != 0)
            shared_run_state.stop_requested = 1;  // the display thread's part
        if (next < typed.size()) key_down(static_cast<std::uint8_t>(typed[next++]));
    };
    console_chat_operations console;
    EXPECT_THROW(run_chat_session(console), thread_parked);
    EXPECT_TRUE(host_.boxes().empty());
    EXPECT_EQ(shared_run_state.shutdown_requested.load(), 1);
    EXPECT_EQ(row_text(25), "Press any key to continue");
}

constexpr int FINISHED = -1, BAD_ALLOC_ESCAPED = -2;

// The chat typing `typed` one key (pressed and released) per editor poll,
// with memory out from the `allocation`th allocation after the key at
// `arm_at` on. The status it ended with, FINISHED at the closing prompt's
// park, or BAD_ALLOC_ESCAPED.
// Each run starts afresh, noting in `boxes_without_storage` the boxes that
// came while memory was still out.
int run_chat_out_of_memory(scripted_host& host, const std::string& typed, std::size_t arm_at, long allocation,
                           int& boxes_without_storage) {
    fresh_state(host);
    boxes_without_storage = 0;
    host.before_box = failing_allocations::give_storage_back_at_box(boxes_without_storage);
    std::size_t next = 0;
    host.on_sleep = [&](int) {
        if (shared_run_state.shutdown_requested.load() != 0)
            shared_run_state.stop_requested = 1;  // the display thread's part
        if (next >= typed.size()) return;
        const auto code = static_cast<std::uint8_t>(typed[next++]);
        key_down(code);
        key_up(code);
        if (next == arm_at) failing_allocations::fail_from(allocation);
    };
    int status = FINISHED;
    try {
        console_chat_operations console;
        run_chat_session(console);
    } catch (const process_ended& e) {
        status = e.status;
    } catch (const thread_parked&) {
    } catch (const std::bad_alloc&) {
        status = BAD_ALLOC_ESCAPED;
    }
    failing_allocations::stop_failing();
    host.on_sleep = nullptr;
    release_temporaries();
    return status;
}

// From the first allocation after the first line on, each in turn, until a
// run has memory enough to reach the closing prompt: every shorter run ends
// in one "Out of memory" box of the site that met the failure, status 1.
using critical_allocation_real = fresh_state_test;

TEST_F(critical_allocation_real, memory_running_out_anywhere_in_the_chat_ends_in_its_box_and_status_1) {
    int boxes_without_storage = 0;
    const std::string typed = "one\rtwo\rthree\rragequit\rx";
    const std::set<std::string> captions = {"Critical Error #1", "Critical Error #2", "Critical Error #3",
                                            "Critical Error #16", "Critical Error #17"};
    std::set<std::string> seen;
    long allocation = 0;
    for (; allocation < 2000; ++allocation) {
        SCOPED_TRACE(allocation);
        const int status = run_chat_out_of_memory(host_, typed, 4, allocation, boxes_without_storage);
        if (status == FINISHED) break;
        EXPECT_EQ(status, 1);
        const std::vector<box_record> boxes = host_.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(captions.count(boxes[0].caption), 1u) << boxes[0].caption;
        EXPECT_EQ(boxes[0].text, "Out of memory");
        EXPECT_EQ(boxes[0].flags, MB_SYSTEMMODAL);
        EXPECT_EQ(boxes_without_storage, 1) << "memory was out until the box came";
        EXPECT_EQ(shared_run_state.exit_acknowledged.load(), 0) << "ended at once, without a park";
        seen.insert(boxes[0].caption);
    }
    EXPECT_LT(allocation, 2000) << "with memory enough the chat must reach its closing prompt";
    EXPECT_TRUE(host_.boxes().empty());
    // The turns after the first allocate both strings and page copies.
    EXPECT_EQ(seen.count("Critical Error #1"), 1u);
    EXPECT_EQ(seen.count("Critical Error #16"), 1u);
}

}  // namespace
}  // namespace snarkwobble::testing
