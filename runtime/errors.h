// Runtime errors, their reports and dialogs, statement checkpoints and the
// parking of the program thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/run_state.h"

namespace snarkwobble {

// Runtime errors and checkpoints (program thread unless noted).
const char* error_message(std::uint32_t number);  // "Unprintable error" for numbers without a message
bool is_immediate_critical(std::int32_t number);

// Records error n (the first of a step wins; 0 or negative records 5), or
// shows an immediate critical error and ends the process with status 1.
std::int32_t raise_error(std::int32_t number);

void check_events(std::int32_t statement_number, std::int32_t included_line = 0, const char* included_name = nullptr);
// A statement boundary: one flag test when nothing is pending.
inline void checkpoint(std::int32_t statement_number) {
    if (shared_run_state.event_pending.load(std::memory_order_acquire) != 0) check_events(statement_number);
}
void report_error();
void dispatch_traps();  // no trap or event timer is ever armed: nothing to run

int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags);
void show_alert(std::string_view text);
void show_alert_number(std::int32_t number);
void float_exception_handler(int signal_number);

// Parks the program thread: acknowledges the stop, waits for stop_requested,
// then sleeps until the display thread ends the process.
[[noreturn]] void park_program_thread();

}  // namespace snarkwobble
