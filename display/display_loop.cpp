// The display loop and its schedule: when the display thread composes, how
// it sleeps between compositions, and its answer to the program thread's
// pause.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "display/display.h"
#include "runtime/host.h"
#include "runtime/run_state.h"

namespace snarkwobble {

void answer_display_pause() {
    std::uint8_t requested = DISPLAY_PAUSE_ASKED;
    if (display_pause.compare_exchange_strong(requested, DISPLAY_PAUSE_ANSWERED)) host().yield();
}

void display_loop_pass(std::int32_t& toggle, frame_step step, lock_key_sync sync_keys) {
    toggle = 1 - toggle;
    if (toggle == 1) {
        if (shared_run_state.auto_display.load() != 0) step();
        // Wraps after about two years of passes instead of overflowing.
        composition.display_count =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(composition.display_count) + 1u);
    } else {
        sync_keys();
    }
}

namespace {

// The composition cadence: 30 ticks a second, 8 ticks a blink phase
// (267 ms), kept by the clock rather than by counting sleeps.
constexpr std::int64_t TICK_US = 100'000 / 3;
constexpr std::int64_t PHASE_TICKS = 8;
// How long the loop sleeps, when no phase is shown, should a wake be missed.
constexpr std::int64_t UNSHOWN_PHASE_BOUND_US = 2'000'000;

std::int64_t elapsed_us(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

// Whole milliseconds until `at`, at least 1 so a wait never spins.
int wait_ms_until(std::int64_t at_us, std::int64_t now_us) {
    return static_cast<int>(std::max<std::int64_t>(1, (at_us - now_us + 999) / 1000));
}

}  // namespace

std::int64_t display_schedule::next_phase_turn_us(std::int64_t now_us) {
    return (now_us / TICK_US / PHASE_TICKS + 1) * PHASE_TICKS * TICK_US;
}

display_schedule::decision display_schedule::next(std::int64_t now_us, bool program_waiting, bool phase_shown) {
    decision d;
    const std::int64_t ticks = now_us / TICK_US;
    d.ticks_passed = ticks - ticks_counted;
    ticks_counted = ticks;
    const bool phase_turned = phase_shown && ticks / PHASE_TICKS != phase_of_last_composition;
    if (!program_waiting && was_waiting) cadence_due_us = now_us + TICK_US;  // output starts: give it a tick
    was_waiting = program_waiting;
    d.compose = program_waiting || phase_turned || now_us >= cadence_due_us;
    if (d.compose) {
        phase_of_last_composition = ticks / PHASE_TICKS;
        cadence_due_us = now_us + TICK_US;
    }
    // Sleep until the next phase turns; while output keeps coming, at most a tick.
    d.wake_at_us = phase_shown ? next_phase_turn_us(now_us) : now_us + UNSHOWN_PHASE_BOUND_US;
    if (!program_waiting) d.wake_at_us = std::min(d.wake_at_us, cadence_due_us);
    return d;
}

void run_display_loop(finish_function finish, frame_step step, lock_key_sync sync_keys) {
    const auto start = std::chrono::steady_clock::now();
    display_schedule schedule;
    std::int64_t wake_at_us = 0;
    std::uint64_t seen = shared_run_state.display_wake.value();
    for (;;) {
        if (shared_run_state.close_request.load() != 0) finish();
        const std::int64_t now_us = elapsed_us(start);
        if (now_us < wake_at_us)
            host().wait_for(shared_run_state.display_wake, seen, wait_ms_until(wake_at_us, now_us));
        // Read before anything the pass looks at: a wake that comes while it
        // composes ends the next wait at once instead of being slept through.
        seen = shared_run_state.display_wake.value();
        if (shared_run_state.shutdown_requested.load() != 0 || shared_run_state.close_request.load() != 0) finish();
        answer_display_pause();
        // The lock keys come from the server's own notifications: no round trip.
        sync_keys();
        const std::int64_t decided_us = elapsed_us(start);
        const display_schedule::decision d =
            schedule.next(decided_us, shared_run_state.program_waiting.load() != 0, composition.phase_shown);
        // The count is of ticks passed, composed or not, so the blink keeps its pace.
        composition.display_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(composition.display_count) +
                                                              static_cast<std::uint32_t>(d.ticks_passed));
        // One more frame asked for (auto_display -1) is composed when it wakes the loop.
        const std::int32_t auto_display = shared_run_state.auto_display.load();
        if ((d.compose || auto_display == -1) && auto_display != 0) step();
        wake_at_us = d.wake_at_us;
        // A step that began to show the phase (a blinking character drawn) wants its next turn.
        if (composition.phase_shown)
            wake_at_us = std::min(wake_at_us, display_schedule::next_phase_turn_us(decided_us));
    }
}

}  // namespace snarkwobble
