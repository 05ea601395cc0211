// The flags the four threads share, and their start values.
#include "runtime/run_state.h"

#include <new>

namespace snarkwobble {

// Never destroyed: exit() on one thread must not wait in the destructors of
// the wake signals while another thread sleeps on them.
namespace {
alignas(run_state) unsigned char run_state_storage[sizeof(run_state)];
}  // namespace
run_state& shared_run_state = *new (run_state_storage) run_state;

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

}  // namespace snarkwobble
