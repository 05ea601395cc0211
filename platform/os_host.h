// The real system_host, from the operating system: sleeping, yielding, the
// end of the process; and what the window system adds to it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dialog.h"
#include "runtime/host.h"

namespace snarkwobble::platform {

// The system's sleep, yield and immediate exit (nanosleep, sched_yield and
// _exit on Linux; Sleep, Sleep(0) and TerminateProcess on Windows); message
// boxes and the lock-key toggles from the window system attached
// (attach_window_system).
class os_system_host : public system_host {
public:
    int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) override;
    void sleep_ms(int milliseconds) override;
    void yield() override;
    [[noreturn]] void exit_process(int status) override;
    [[noreturn]] void park_forever() override;
    lock_key_states read_lock_keys() override;
};
system_host& os_host();

// What the window system gives the host: its message boxes (the box's
// answer, or BOX_FAILED) and the lock-key toggles. The front-end that has a
// window system attaches it at start-up, before other threads; until then no
// box can be shown (BOX_FAILED) and the lock keys read as off.
struct window_system_services {
    int (*show_message_box)(const message_box_layout& layout) = nullptr;
    lock_key_states (*read_lock_keys)() = nullptr;
};
void attach_window_system(const window_system_services& services);

}  // namespace snarkwobble::platform
