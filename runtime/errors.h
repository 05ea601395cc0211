// Runtime errors, their reports and dialogs, statement checkpoints and the
// parking of the program thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/run_state.h"

namespace snarkwobble {

// The error numbers the runtime raises or tells apart, named from their
// texts; errors.cpp checks each against the message table, or for an
// immediate critical error against its box. Each critical "Out of memory"
// numbered 502 and up names one allocation site.
enum error_number : std::int32_t {
    ERROR_OUT_OF_DATA = 4,
    ERROR_ILLEGAL_FUNCTION_CALL = 5,
    ERROR_OUT_OF_MEMORY = 7,
    ERROR_SUBSCRIPT_OUT_OF_RANGE = 9,
    ERROR_DIVISION_BY_ZERO = 11,  // immediate critical
    ERROR_INTERNAL = 51,
    ERROR_OUT_OF_MEMORY_STRINGS = 257,  // immediate critical: the string store
    ERROR_INVALID_HANDLE = 258,
    // 300..313, the memory errors, are reported as critical.
    ERROR_MEMORY_REGION_OUT_OF_RANGE = 300,
    ERROR_SOURCE_AND_DESTINATION_MEMORY_HAVE_BEEN_FREED = 313,
    ERROR_OUT_OF_MEMORY_PAGE_SLOTS = 502,  // immediate critical, as are the three below
    ERROR_OUT_OF_MEMORY_PAGE_FREE_STACK = 503,
    ERROR_OUT_OF_MEMORY_LINE_SNAPSHOT = 516,
    ERROR_OUT_OF_MEMORY_LINE_SCRATCH = 517,
};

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
