// A real std::bad_alloc from the frame storage and from the copy of the page:
// this program replaces operator new so that one allocation size can be made
// to fail, then checks that the composition is dropped and the next succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "display/display.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "tests/display/frame_reference.h"
#include "tests/support/fresh_state_test.h"

// The replacements below pair malloc with free themselves; GCC cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<std::size_t> failing_size{0};  // 0: nothing fails
}

void* operator new(std::size_t size) {
    if (size != 0 && size == failing_size.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The forms that give null instead (the page store's) never fail here, but
// they too must come from malloc, since every delete below frees.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace snarkwobble {
namespace {

using testing::frame_matches;
using testing::newest_frame;
using testing::reference_render;
using testing::startup_snapshot;

class allocation_test : public testing::fresh_state_test {
protected:
    void TearDown() override {
        failing_size = 0;
        fresh_state_test::TearDown();
    }
};

TEST_F(allocation_test, bad_alloc_drops_the_composition) {
    struct row {
        const char* what;
        std::size_t bytes;
    };
    const row table[] = {
        {"frame pixels", 640 * 400 * 4},
        {"previous cells", 80 * 25 * 2},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.what);
        testing::fresh_composition();
        display_snapshot page = startup_snapshot();
        page.cells[0] = {'A', 0x1E};
        failing_size = r.bytes;
        const composition_result result = compose_snapshot(page);
        failing_size = 0;
        EXPECT_EQ(result, composition_result::dropped);
        EXPECT_EQ(frames.latest_serial.load(), 0u);
        for (const auto& slot : frames.slots) EXPECT_EQ(slot.frame_state, FREE);

        EXPECT_EQ(compose_snapshot(page), composition_result::published);
        EXPECT_TRUE(frame_matches(newest_frame(), reference_render(page, 0)));
        EXPECT_TRUE(host_.boxes().empty());
    }
}

}  // namespace
}  // namespace snarkwobble
