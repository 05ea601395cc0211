// The wake-up by which one thread tells another to look again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace snarkwobble {

// A wake-up between threads. notify() bumps a count and wakes every waiter.
// A waiter reads value() before it looks at what it waits for, then waits for
// the count to move past that value, so a notify that comes between the look
// and the wait is never lost. Waits are always bounded by the caller: a
// missed wake can only delay. Any thread; the lock is held only around the
// count, so notify is safe where no other lock may be taken but our own
// (under Xlib's display lock, for instance).
class wake_signal {
public:
    using listener = void (*)();
    std::uint64_t value() const { return count_.load(std::memory_order_acquire); }
    void notify();
    // Until the count differs from `seen` or `timeout_ms` has passed; returns
    // the count then.
    std::uint64_t wait(std::uint64_t seen, int timeout_ms) const;
    // Also called on every notify, for a waiter that cannot block on the
    // condition (a front-end's event loop that polls a descriptor). Set at
    // start-up, before the threads that notify run; null to remove.
    void set_listener(listener call) { listener_.store(call, std::memory_order_release); }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::atomic<std::uint64_t> count_{0};
    std::atomic<listener> listener_{nullptr};
};

}  // namespace snarkwobble
