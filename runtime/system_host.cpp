// The run state, the default system host, the clock and the fault-injection
// switches.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/host.h"
#include "runtime/allocation_faults.h"
#include "runtime/errors.h"
#include "runtime/run_state.h"
#include "runtime/wake_signal.h"

namespace snarkwobble {

run_state shared_run_state;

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

void run_state::reset() {
    stop_requested = 0;
    event_pending = 0;
    shutdown_requested = 0;
    close_request = 0;
    exit_acknowledged = 0;
    exit_status = 0;
    window_exists = 0;
    display_thread_started = 0;
    auto_display = 1;
    pause_state = 0;
    pending_error = 0;
    program_waiting = 0;
    error_statement = 0;
    error_included_line = 0;
    error_included_name.fill(0);
}

int system_host::show_message_box(std::string_view, std::string_view, std::uint32_t) { return BOX_FAILED; }
void system_host::sleep_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
void system_host::yield() { std::this_thread::yield(); }
void system_host::exit_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);  // no static destructors racing the other threads
}
void system_host::park_forever() {
    for (;;) sleep_ms(16);
}
lock_key_states system_host::read_lock_keys() { return {}; }
std::uint64_t system_host::wait_for(const wake_signal& signal, std::uint64_t seen, int timeout_ms) {
    return signal.wait(seen, timeout_ms);
}

namespace {
system_host default_host;
system_host* current_host = &default_host;

const auto process_start = std::chrono::steady_clock::now();

constexpr std::array<allocation_site, 6> all_sites = {
    allocation_site::page_slots,        allocation_site::page_free_stack, allocation_site::line_snapshot_page,
    allocation_site::line_scratch_page, allocation_site::frame_pixels,    allocation_site::previous_cells,
};
std::array<std::atomic<bool>, all_sites.size()> failing{};

std::size_t site_index(allocation_site site) {
    for (std::size_t i = 0; i < all_sites.size(); ++i)
        if (all_sites[i] == site) return i;
    return 0;
}
}  // namespace

system_host& host() { return *current_host; }
void install_host(system_host& replacement) { current_host = &replacement; }
void restore_default_host() { current_host = &default_host; }

std::int64_t get_ticks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - process_start)
        .count();
}

bool allocation_fails(allocation_site site) { return failing[site_index(site)].load(std::memory_order_relaxed); }
void set_failing_allocation(allocation_site site, bool fail) { failing[site_index(site)] = fail; }
void clear_failing_allocations() {
    for (auto& f : failing) f = false;
}

}  // namespace snarkwobble
