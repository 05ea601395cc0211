// The flags the four threads share and the signals by which they wake each
// other; the map of who writes and who reads each is in app/program.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "runtime/wake_signal.h"

namespace snarkwobble {

// Run state: the flags the threads share. Each is written by the threads
// named and polled by the others; atomics make every write visible, and no
// ordering between different flags is relied on except that stop_requested is
// stored before event_pending (both sequentially consistent).
// The bits of exit_acknowledged: the process ends once both are set.
inline constexpr std::int32_t EXIT_PROGRAM_PARKED = 1;
inline constexpr std::int32_t EXIT_TIMER_ENDED = 2;
inline constexpr std::int32_t EXIT_ALL_ACKNOWLEDGED = EXIT_PROGRAM_PARKED | EXIT_TIMER_ENDED;
// The bit of pause_state that the Pause key sets and the next key clears.
inline constexpr std::uint8_t PAUSED_BY_KEY = 1;

struct run_state {
    std::atomic<std::uint8_t> stop_requested{0};      // display thread: program and timer threads must stop
    std::atomic<std::int32_t> event_pending{0};       // next checkpoint calls check_events; cleared only there
    std::atomic<std::uint8_t> shutdown_requested{0};  // the program is over; display thread runs finish_program
    std::atomic<std::int32_t> close_request{0};       // bit 0: the user asked to close the window
    std::atomic<std::int32_t> exit_acknowledged{0};   // EXIT_PROGRAM_PARKED | EXIT_TIMER_ENDED as each is done
    std::atomic<std::int32_t> exit_status{0};
    std::atomic<std::int32_t> window_exists{0};
    std::atomic<std::int32_t> display_thread_started{0};
    std::atomic<std::int32_t> auto_display{1};    // compose only while non-zero; -1: one more frame, then 0
    std::atomic<std::uint8_t> pause_state{0};     // PAUSED_BY_KEY while the Pause key holds the program
    std::atomic<std::uint32_t> pending_error{0};  // runtime error raised and not yet reported
    // 1 while the program thread waits for a key (line editor, closing
    // prompt): what it wrote is complete, so the display may show it now.
    std::atomic<std::int32_t> program_waiting{0};

    // Who wakes whom. Each waiter still bounds its wait.
    wake_signal program_wake;  // a key was stored, or the stop requested: the program thread's key waits
    wake_signal timer_wake;    // an event timer armed (never, here), or the stop requested
    // program_waiting changed, shutdown or close requested, lock keys
    // changed, a display pause asked for: the display thread
    wake_signal display_wake;
    // A caption to apply, a full-screen step or a pause ended by a key: the
    // window thread (frames have their own signal)
    wake_signal window_wake;

    // Where the error being reported was noticed (program thread only). The
    // name is kept in place, cut to fit, so that reporting allocates nothing.
    std::int32_t error_statement = 0;
    std::int32_t error_included_line = 0;
    std::array<char, 256> error_included_name{};  // null-terminated

    void reset();  // back to the start values, for tests; the signals keep their counts
};
// Never destroyed: an exit() on one thread must not wait in the destructor of
// a condition variable other threads sleep on.
extern run_state& shared_run_state;

// Flag and wake in one step, from whichever thread asks.
inline void request_shutdown() {
    shared_run_state.shutdown_requested.store(1);
    shared_run_state.display_wake.notify();
}
inline void request_close() {
    shared_run_state.close_request.fetch_or(1);
    shared_run_state.display_wake.notify();
}
// Program thread: entering (true) or leaving a wait for a key.
inline void set_program_waiting(bool waiting) {
    if (shared_run_state.program_waiting.exchange(waiting ? 1 : 0) != (waiting ? 1 : 0))
        shared_run_state.display_wake.notify();
}

inline bool error_pending() { return shared_run_state.pending_error.load(std::memory_order_relaxed) != 0; }

}  // namespace snarkwobble
