// The default system host (no dialogs, plain sleeps, a real exit), the host
// in use, and the clock.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/host.h"
#include "runtime/wake_signal.h"

namespace snarkwobble {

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
}  // namespace

system_host& host() { return *current_host; }
void install_host(system_host& replacement) { current_host = &replacement; }
void restore_default_host() { current_host = &default_host; }

std::int64_t get_ticks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - process_start)
        .count();
}

}  // namespace snarkwobble
