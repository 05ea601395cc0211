// Runtime errors and statement checks. Operations record an error number and
// return; the next checkpoint reports it. Only the critical errors are shown
// where they arise, and they end the process.
//
// Reporting allocates nothing: its texts are formatted into fixed buffers,
// because it is what runs when storage has run out.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"

namespace snarkwobble {
namespace {

struct numbered_message {
    std::uint32_t number;
    const char* message;
};

// number | message, ascending
constexpr std::array<numbered_message, 68> error_messages = {{
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram not defined"},
    {37, "Argument-count mismatch"},
    {38, "Array not defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {258, "Invalid handle"},
    {300, "Memory region out of range"},
    {301, "Invalid size"},
    {302, "Source memory region out of range"},
    {303, "Destination memory region out of range"},
    {304, "Source and destination memory regions out of range"},
    {305, "Source memory has been freed"},
    {306, "Destination memory has been freed"},
    {307, "Memory already freed"},
    {308, "Memory has been freed"},
    {309, "Memory not initialized"},
    {310, "Source memory not initialized"},
    {311, "Destination memory not initialized"},
    {312, "Source and destination memory not initialized"},
    {313, "Source and destination memory have been freed"},
}};
static_assert(std::is_sorted(error_messages.begin(), error_messages.end(),
                             [](const numbered_message& a, const numbered_message& b) { return a.number < b.number; }));

constexpr const char* unprintable = "Unprintable error";

// The message of a number in the table; null for one without.
constexpr const char* table_message(std::uint32_t number) {
    auto it = std::lower_bound(error_messages.begin(), error_messages.end(), number,
                               [](const numbered_message& m, std::uint32_t n) { return m.number < n; });
    return (it != error_messages.end() && it->number == number) ? it->message : nullptr;
}

// The out-of-memory numbers of the allocation sites; their captions carry
// the number minus 500 ("Critical Error #2" to "Critical Error #18").
constexpr std::int32_t FIRST_SITE_NUMBER = 502;
constexpr std::int32_t LAST_SITE_NUMBER = 518;
constexpr std::int32_t SITE_CAPTION_OFFSET = 500;

struct critical_box {
    std::int32_t first;
    std::int32_t last;
    const char* caption;  // an allocation site's is followed by its number minus SITE_CAPTION_OFFSET
    const char* text;
};

// first | last | caption | text. 262, 263, 270 and 271 belong to facilities
// this program never uses and have no text of their own.
constexpr std::array<critical_box, 8> critical_boxes = {{
    {11, 11, "Critical Error", "Division by zero"},
    {256, 256, "Critical Error", "Out of stack space"},
    {257, 257, "Critical Error #1", "Out of memory"},
    {FIRST_SITE_NUMBER, LAST_SITE_NUMBER, "Critical Error #", "Out of memory"},
    {259, 259, "Critical Error", "Cannot find dynamic library file"},
    {260, 261, "Critical Error", "Sub/Function does not exist in dynamic library"},
    {262, 263, "Critical Error", unprintable},
    {270, 271, "Critical Error", unprintable},
}};

constexpr const critical_box* find_critical(std::int32_t number) {
    for (const critical_box& box : critical_boxes)
        if (number >= box.first && number <= box.last) return &box;
    return nullptr;
}

constexpr bool has_box(std::int32_t number) {
    return std::any_of(critical_boxes.begin(), critical_boxes.end(),
                       [&](const critical_box& box) { return number >= box.first && number <= box.last; });
}

// The text a named number was named from: its box's for an immediate
// critical error, else its message; empty for a number with neither.
constexpr std::string_view named_text(error_number number) {
    if (const critical_box* box = find_critical(number)) return box->text;
    const char* message = table_message(static_cast<std::uint32_t>(number));
    return message != nullptr ? std::string_view(message) : std::string_view();
}
static_assert(named_text(ERROR_OUT_OF_DATA) == "Out of DATA");
static_assert(named_text(ERROR_ILLEGAL_FUNCTION_CALL) == "Illegal function call");
static_assert(named_text(ERROR_OUT_OF_MEMORY) == "Out of memory" && !has_box(ERROR_OUT_OF_MEMORY));
static_assert(named_text(ERROR_SUBSCRIPT_OUT_OF_RANGE) == "Subscript out of range");
static_assert(named_text(ERROR_DIVISION_BY_ZERO) == "Division by zero");
static_assert(named_text(ERROR_INTERNAL) == "Internal error");
static_assert(named_text(ERROR_OUT_OF_MEMORY_STRINGS) == "Out of memory" && has_box(ERROR_OUT_OF_MEMORY_STRINGS));
static_assert(named_text(ERROR_INVALID_HANDLE) == "Invalid handle");
static_assert(named_text(ERROR_MEMORY_REGION_OUT_OF_RANGE) == "Memory region out of range");
static_assert(named_text(ERROR_SOURCE_AND_DESTINATION_MEMORY_HAVE_BEEN_FREED) ==
              "Source and destination memory have been freed");
static_assert(error_messages.back().number == ERROR_SOURCE_AND_DESTINATION_MEMORY_HAVE_BEEN_FREED);
// Each allocation site's number is its own critical "Out of memory".
constexpr bool names_a_site(error_number number) {
    return number >= FIRST_SITE_NUMBER && number <= LAST_SITE_NUMBER && named_text(number) == "Out of memory";
}
static_assert(names_a_site(ERROR_OUT_OF_MEMORY_PAGE_SLOTS));
static_assert(names_a_site(ERROR_OUT_OF_MEMORY_PAGE_FREE_STACK));
static_assert(names_a_site(ERROR_OUT_OF_MEMORY_LINE_SNAPSHOT));
static_assert(names_a_site(ERROR_OUT_OF_MEMORY_LINE_SCRATCH));

// Large enough for every caption ("Unhandled Error #" and ten digits) and
// for every report text (a 255-byte module name, the longest message).
using caption_buffer = std::array<char, 40>;
using report_buffer = std::array<char, 400>;

// snprintf into a fixed buffer: the text, cut to fit should it ever not.
template <std::size_t N, typename... Arguments>
std::string_view format_into(std::array<char, N>& buffer, const char* format, Arguments... arguments) {
    const int written = std::snprintf(buffer.data(), N, format, arguments...);
    if (written < 0) return {};
    return {buffer.data(), std::min(static_cast<std::size_t>(written), N - 1)};
}

// Shows the box of an immediate critical error and ends the process. A
// critical end is a failure, so the status is 1.
[[noreturn]] void end_with_critical(const critical_box& box, std::int32_t number) {
    caption_buffer buffer;
    const std::string_view caption = box.first == FIRST_SITE_NUMBER
                                         ? format_into(buffer, "%s%d", box.caption, number - SITE_CAPTION_OFFSET)
                                         : std::string_view(box.caption);
    show_message_box(box.text, caption, MB_SYSTEMMODAL);
    host().exit_process(1);
    std::abort();  // a host whose exit returns breaks its contract
}

}  // namespace

const char* error_message(std::uint32_t number) {
    const char* message = table_message(number);
    return message != nullptr ? message : unprintable;
}

bool is_immediate_critical(std::int32_t number) { return find_critical(number) != nullptr; }

std::int32_t raise_error(std::int32_t number) {
    if (const critical_box* box = find_critical(number)) end_with_critical(*box, number);
    if (const std::uint32_t pending = shared_run_state.pending_error.load(); pending != 0)
        return static_cast<std::int32_t>(pending);
    if (number <= 0) number = ERROR_ILLEGAL_FUNCTION_CALL;
    shared_run_state.pending_error.store(static_cast<std::uint32_t>(number));
    shared_run_state.event_pending.store(1);
    return number;
}

void check_events(std::int32_t statement_number, std::int32_t included_line, const char* included_name) {
    // Cleared first: a flag another thread sets while this runs is seen at
    // the next checkpoint instead of being lost.
    shared_run_state.event_pending.store(0);
    while (shared_run_state.pause_state.load() != 0 || shared_run_state.stop_requested.load() != 0) {
        if (shared_run_state.stop_requested.load() != 0) park_program_thread();
        host().sleep_ms(10);
    }
    if (shared_run_state.pending_error.load() != 0) {
        shared_run_state.error_statement = statement_number;
        shared_run_state.error_included_line = included_line;
        std::snprintf(shared_run_state.error_included_name.data(), shared_run_state.error_included_name.size(), "%s",
                      included_name != nullptr ? included_name : "");
        report_error();
        return;
    }
    dispatch_traps();
}

void report_error() {
    const std::uint32_t number = shared_run_state.pending_error.load();
    const bool critical =
        number >= ERROR_MEMORY_REGION_OUT_OF_RANGE && number <= ERROR_SOURCE_AND_DESTINATION_MEMORY_HAVE_BEEN_FREED;
    const bool included = shared_run_state.error_included_line != 0;
    const auto line =
        static_cast<unsigned>(included ? shared_run_state.error_included_line : shared_run_state.error_statement);
    const char* module = included ? shared_run_state.error_included_name.data() : "main module";

    report_buffer text_buffer;
    caption_buffer caption_storage;
    const std::string_view text = format_into(text_buffer, "Line: %u (in %s)\n%s%s", line, module,
                                              error_message(number), critical ? "" : "\nContinue?");
    const std::string_view caption =
        format_into(caption_storage, "%s%u", critical ? "Critical Error #" : "Unhandled Error #", number);

    if (critical) {
        show_message_box(text, caption, MB_OK);
        host().exit_process(1);
    }
    const int answer = show_message_box(text, caption, MB_SYSTEMMODAL | MB_YESNO);
    if (answer == IDNO || answer == IDOK) {
        request_shutdown();
        park_program_thread();
    }
    // A stop that came while the box was up takes it down: no further step runs.
    if (shared_run_state.stop_requested.load() != 0) park_program_thread();
    // Yes, or a box that never appeared: go on with the next step.
    shared_run_state.pending_error.store(0);
}

void dispatch_traps() {}

int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) {
    return host().show_message_box(text, caption, flags);
}

void show_alert(std::string_view text) { show_message_box(text, "Alert", MB_OK); }

void show_alert_number(std::int32_t number) {
    caption_buffer text;
    show_alert(format_into(text, "%d", number));
}

void float_exception_handler(int) { raise_error(ERROR_DIVISION_BY_ZERO); }

void park_program_thread() {
    shared_run_state.exit_acknowledged.fetch_or(EXIT_PROGRAM_PARKED);
    while (shared_run_state.stop_requested.load() == 0) host().sleep_ms(16);
    host().park_forever();
    std::abort();  // a host whose park returns breaks its contract
}

}  // namespace snarkwobble
