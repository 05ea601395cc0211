// The error report when its text cannot be built: the process ends at once,
// with no box, and with the failure status of every other critical end. Its
// own binary: it replaces the global operator new so that a test can make the
// report's storage run out.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "tests/runtime/scripted_host.h"

namespace {
std::atomic<bool> allocations_fail{false};
// Out of line, so the compiler does not pair free with the replaced new.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
    if (allocations_fail.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace snarkwobble {
namespace {

using testing::process_exited;
using testing::runtime_fixture;

class report_allocation_test : public runtime_fixture {};

TEST_F(report_allocation_test, a_report_without_storage_ends_the_process_with_status_1_and_no_box) {
    // 9 is reported with Yes and No, 301 as a critical report: both build
    // their text first.
    for (const std::int32_t number : {9, 301}) {
        run.reset();
        raise_error(number);
        int status = -1;
        allocations_fail = true;
        try {
            check_events(20);
        } catch (const process_exited& e) {
            allocations_fail = false;
            status = e.status;
        }
        allocations_fail = false;
        EXPECT_EQ(status, 1) << number;
        EXPECT_TRUE(host_.boxes().empty()) << number;
        EXPECT_EQ(run.shutdown_requested.load(), 0) << "ended at once, not through the shutdown";
    }
}

TEST_F(report_allocation_test, with_storage_the_same_report_is_shown) {
    // Without this the test above could pass on a report that never builds.
    raise_error(9);
    check_events(20);
    ASSERT_EQ(host_.boxes().size(), 1u);
    EXPECT_EQ(host_.boxes()[0].caption, "Unhandled Error #9");
}

}  // namespace
}  // namespace snarkwobble
