// The wake-up between threads: a count under its own lock and a condition.
#include <chrono>
#include <mutex>

#include "runtime/wake_signal.h"

namespace snarkwobble {

void wake_signal::notify() {
    {
        std::scoped_lock hold(lock_);
        count_.fetch_add(1, std::memory_order_release);
    }
    changed_.notify_all();
    if (const listener call = listener_.load(std::memory_order_acquire)) call();
}

std::uint64_t wake_signal::wait(std::uint64_t seen, int timeout_ms) const {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return value() != seen; });
    return value();
}

}  // namespace snarkwobble
