// The print engine and the screen operations allocate nothing per call: the
// whole binary's operator new counts, and each batch of calls must leave the
// count where it was.
#include <atomic>
#include <cstdlib>
#include <new>

#include "screen_fixture.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// Out of line, so the compiler does not pair free with the replaced new.
[[gnu::noinline]] static void release(void* p) noexcept { std::free(p); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using namespace screen_testing;

using allocation_test = screen_test;

// Counts the allocations made by `calls`.
template <typename Calls>
long allocations_during(Calls calls) {
    const long before = allocations.load();
    calls();
    return allocations.load() - before;
}

TEST_F(allocation_test, the_counter_sees_an_allocation) {
    // Without this the zero results below would prove nothing.
    EXPECT_GE(allocations_during([] { EXPECT_LT(copy_page(0), -1); }), 2);
}

TEST_F(allocation_test, the_screen_operations_allocate_nothing) {
    EXPECT_EQ(allocations_during([] {
                  for (int i = 0; i < 50; ++i) {
                      set_print_window(1 + i % 10, 14 + i % 10, i % 2);
                      locate(14, 1 + i % 80, i % 2, i % 32, 31 - i % 32, 31);
                      locate(0, 0, 0, 0, 0, 0);
                      set_color(static_cast<std::uint32_t>(i % 32), static_cast<std::uint32_t>(i % 16), 0, 7);
                      clear_screen(i % 3, static_cast<std::uint32_t>(i % 8), i % 4);
                      set_write_cursor(get_write_cursor());
                  }
              }),
              0);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(allocation_test, the_print_engine_allocates_nothing) {
    // Wraps, scrolls, holds, tabs and every control character but the bell
    // (its sleep belongs to the host).
    test_text long_text(std::string(1000, 'x') + "\t\n\r\v\f\x1c\x1d\x1e\x1f" + std::string(79, 'y'));
    test_text tabs("\t\t\t\t\t\t\t\t\t\t\t");
    test_text empty("");
    EXPECT_EQ(allocations_during([&] {
                  for (int i = 0; i < 20; ++i) {
                      fit_before_print(long_text.get());
                      print_text(long_text.get(), i % 2);
                      print_text(tabs.get(), 0);
                      print_text(empty.get(), 1);
                      new_line();
                      put_char(static_cast<std::uint8_t>(i));
                  }
              }),
              0);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(allocation_test, a_snapshot_allocates_only_the_first_time) {
    display_snapshot shot;
    ASSERT_TRUE(take_display_snapshot(shot));
    EXPECT_EQ(allocations_during([&] {
                  for (int i = 0; i < 10; ++i) EXPECT_TRUE(take_display_snapshot(shot));
              }),
              0);
}

}  // namespace
