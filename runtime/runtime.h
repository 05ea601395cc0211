// The console runtime's core: the string value, the run-state flags shared by
// the four threads, runtime errors and checkpoints, random numbers, the clock,
// and the narrow seam (system_host) through which the core reaches the
// operating system. Standard library only, so everything here runs headless.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace snarkwobble {

// ---------------------------------------------------------------------------
// runtime_string
//
// Length-counted bytes 0..255 with no terminator. A string is permanent (made
// by new_string, lives until free_string) or temporary (the result of an
// operation, listed on the temporaries list until the end of the step or until
// an operation consumes it). Program thread only.
struct runtime_string {
    std::int32_t length = 0;
    std::uint8_t* bytes = nullptr;  // null or `capacity` bytes; a literal points at read-only text
    std::int32_t capacity = 0;      // bytes owned; 0 for a literal view
    bool temporary = false;
    bool literal = false;  // read-only view of static bytes, never written or freed

    std::span<const std::uint8_t> view() const { return {bytes, static_cast<std::size_t>(length)}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)}; }
};

// A read-only temporary view of the bytes (they must outlive the step).
runtime_string* new_literal(std::string_view text);
// A permanent string of `length` bytes, each 32 (a space).
runtime_string* new_string(std::int32_t length);
// Gives `destination` its own copy of `source`'s bytes; a temporary source is
// consumed. Does nothing while a runtime error is pending.
void assign_string(runtime_string* destination, runtime_string* source);
// The non-empty operand itself when the other is empty, else a new temporary
// holding left then right. Temporary inputs that are not returned are consumed.
runtime_string* concat_string(runtime_string* left, runtime_string* right);
// The first n bytes, n clamped to 0..length; a temporary input is consumed.
runtime_string* left_string(runtime_string* source, std::int32_t n);
// -1 when lengths and bytes are equal, else 0; temporary inputs are consumed.
std::int32_t strings_equal(runtime_string* left, runtime_string* right);
// Releases a permanent string or a temporary one (which leaves the list).
void free_string(runtime_string* s);

// The count of live temporaries; a mark for release_temporaries.
std::uint32_t temporary_count();
// Frees every temporary made after `mark` was taken (0: all of them). Called
// at the end of every step and by the line editor after each poll.
void release_temporaries(std::uint32_t mark = 0);
// Count of live strings of either kind, for leak checks in tests and soaks.
std::uint32_t live_string_count();

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Run state: the flags the threads share. Each is written by the threads
// named and polled by the others; atomics make every write visible, and no
// ordering between different flags is relied on except that stop_requested is
// stored before event_pending (both sequentially consistent).
struct run_state {
    std::atomic<std::uint8_t> stop_requested{0};      // display thread: program and timer threads must stop
    std::atomic<std::int32_t> event_pending{0};       // next checkpoint calls check_events; cleared only there
    std::atomic<std::uint8_t> shutdown_requested{0};  // the program is over; display thread runs finish_program
    std::atomic<std::int32_t> close_request{0};       // bit 0: the user asked to close the window
    std::atomic<std::int32_t> exit_acknowledged{0};   // bit 0 program thread parked, bit 1 timer thread ended
    std::atomic<std::int32_t> exit_status{0};
    std::atomic<std::int32_t> window_exists{0};
    std::atomic<std::int32_t> display_thread_started{0};
    std::atomic<std::int32_t> auto_display{1};    // compose only while non-zero; -1: one more frame, then 0
    std::atomic<std::uint8_t> pause_state{0};     // bit 0: paused by the Pause key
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
    wake_signal window_wake;  // a caption to apply: the window thread (frames have their own signal)

    // Where the error being reported was noticed (program thread only). The
    // name is kept in place, cut to fit, so that reporting allocates nothing.
    std::int32_t error_statement = 0;
    std::int32_t error_included_line = 0;
    std::array<char, 256> error_included_name{};  // null-terminated

    void reset();  // back to the start values, for tests; the signals keep their counts
};
extern run_state run;

// Flag and wake in one step, from whichever thread asks.
inline void request_shutdown() {
    run.shutdown_requested.store(1);
    run.display_wake.notify();
}
inline void request_close() {
    run.close_request.fetch_or(1);
    run.display_wake.notify();
}
// Program thread: entering (true) or leaving a wait for a key.
inline void set_program_waiting(bool waiting) {
    if (run.program_waiting.exchange(waiting ? 1 : 0) != (waiting ? 1 : 0)) run.display_wake.notify();
}

inline bool error_pending() { return run.pending_error.load(std::memory_order_relaxed) != 0; }

// ---------------------------------------------------------------------------
// The operating system, as the core sees it. The platform layer installs the
// real one at start-up; tests install a scripted stand-in. The default host
// uses the standard library only and shows no dialogs (a box that fails to
// appear, answer 0).
enum message_box_answer : int { BOX_FAILED = 0, IDOK = 1, IDYES = 6, IDNO = 7 };
inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_SYSTEMMODAL = 0x1000;

struct lock_key_states {
    bool scroll_lock = false;
    bool caps_lock = false;
    bool num_lock = false;
};

// The keys the operating system reports down when the program starts.
struct held_modifiers {
    bool scroll_lock_down = false, left_shift = false, right_shift = false, left_ctrl = false, right_ctrl = false,
         left_alt = false, right_alt = false;
};

class system_host {
public:
    virtual ~system_host() = default;
    // Blocks only the calling thread; returns the button pressed or BOX_FAILED.
    virtual int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags);
    virtual void sleep_ms(int milliseconds);
    virtual void yield();  // a sleep of zero length
    // Ends the process with `status` without tearing anything down.
    [[noreturn]] virtual void exit_process(int status);
    // The last phase of park_program_thread: sleeps in 16 ms steps forever.
    [[noreturn]] virtual void park_forever();
    // A bounded wait on a signal (wake_signal::wait); tests script it.
    virtual std::uint64_t wait_for(const wake_signal& signal, std::uint64_t seen, int timeout_ms);
    // Toggle states of the three lock keys (display thread).
    virtual lock_key_states read_lock_keys();
};
system_host& host();
void install_host(system_host& replacement);  // not thread-safe: start-up or test set-up only
void restore_default_host();

// Milliseconds of a monotonic clock since the process started.
std::int64_t get_ticks();

// ---------------------------------------------------------------------------
// Fault injection: each allocation site with a critical error number asks
// here before it allocates, so a test can make exactly that site fail.
enum class allocation_site : int {
    page_slots = 502,
    page_free_stack = 503,
    line_snapshot_page = 516,
    line_scratch_page = 517,
    frame_pixels = 1001,    // a frame slot's pixel storage (composition is dropped)
    previous_cells = 1002,  // the composition's copy of the page (composition is dropped)
};
bool allocation_fails(allocation_site site);
void set_failing_allocation(allocation_site site, bool fail);
void clear_failing_allocations();

// ---------------------------------------------------------------------------
// Runtime errors and checkpoints (program thread unless noted).
const char* error_message(std::uint32_t number);  // "Unprintable error" for numbers without a message
bool is_immediate_critical(std::int32_t number);

// Records error n (the first of a step wins; 0 or negative records 5), or
// shows an immediate critical error and ends the process with status 1.
std::int32_t raise_error(std::int32_t number);

void check_events(std::int32_t statement_number, std::int32_t included_line = 0, const char* included_name = nullptr);
// A statement boundary: one flag test when nothing is pending.
inline void checkpoint(std::int32_t statement_number) {
    if (run.event_pending.load(std::memory_order_acquire) != 0) check_events(statement_number);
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

// ---------------------------------------------------------------------------
// Random numbers (program thread only).
struct random_generator {
    std::uint32_t random_state = 327680;
    std::uint32_t random_start = 327680;
};
extern random_generator random_numbers;

float random_next(float n, bool given);
// Mode 1 value given, 3 value given with restart, 0 ask the user (through the
// prompt installed with set_seed_prompt; nothing happens while none is).
void reseed(double value, int mode);
using seed_prompt = std::int32_t (*)();  // returns the signed 16-bit number typed
void set_seed_prompt(seed_prompt prompt);
float floor_single(float x);
std::int64_t to_index(long double x);
// An array access with lower bound 0: the element for `index`, or element 0
// with error 9 raised when the index is not below `count`.
std::uint32_t check_index(std::int64_t index, std::uint32_t count);

}  // namespace snarkwobble
