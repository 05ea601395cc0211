// The operating system as the core sees it: the seam the platform layer
// fills at start-up and tests fill with a scripted stand-in.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/wake_signal.h"

namespace snarkwobble {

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

}  // namespace snarkwobble
