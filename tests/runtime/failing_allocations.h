// Real allocation failure for a test program: replaces the global operator
// new so that, once armed, a given number of allocations succeed and every
// one after them throws std::bad_alloc (or gives null, for the nothrow forms),
// as on a machine whose memory has run out. Include it in exactly one
// translation unit of the program.
//
// The program thread of the test is the only one that allocates while armed.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

namespace failing_allocations {

// -1: every allocation succeeds. n >= 0: n more succeed, then all fail.
inline std::atomic<long> allocations_left{-1};

inline void fail_from(long allocation) { allocations_left.store(allocation); }
inline void stop_failing() { allocations_left.store(-1); }
inline bool failing() { return allocations_left.load() == 0; }

// For a scripted host's before_box: counts the boxes that came while storage
// was still out, then gives storage back so that the box can be recorded.
inline std::function<void()> give_storage_back_at_box(int& boxes_without_storage) {
    return [&boxes_without_storage] {
        if (failing()) ++boxes_without_storage;
        stop_failing();
    };
}

// Out of line, so the compiler does not pair free with the replaced new.
[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }

inline void* allocate(std::size_t size) {
    long left = allocations_left.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return nullptr;
        if (allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace failing_allocations

void* operator new(std::size_t size) {
    if (void* p = failing_allocations::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return failing_allocations::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return failing_allocations::allocate(size); }
void operator delete(void* p) noexcept { failing_allocations::release(p); }
void operator delete[](void* p) noexcept { failing_allocations::release(p); }
void operator delete(void* p, std::size_t) noexcept { failing_allocations::release(p); }
void operator delete[](void* p, std::size_t) noexcept { failing_allocations::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { failing_allocations::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { failing_allocations::release(p); }
