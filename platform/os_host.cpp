// The real system_host: the operating system's sleeping and exit, dialogs
// and the lock keys from the window system attached, and the section the
// window thread holds inside the GL driver.
#include <chrono>
#include <cstdio>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/dialog.h"
#include "platform/driver_section.h"
#include "platform/os_host.h"
#include "platform/process_end.h"
#include "runtime/errors.h"
#include "runtime/host.h"

namespace snarkwobble::platform {

namespace {

constexpr std::uint32_t BUTTONS_MASK = 0xF;

window_system_services window_system;  // set at start-up, before other threads

std::timed_mutex driver_mutex;
thread_local int driver_depth = 0;  // the sections this thread is inside

#if defined(__SANITIZE_ADDRESS__)
// On the way out: afterwards no other thread is inside the driver. The section
// is never given back, as the process ends. A thread that is inside itself is
// not running on, so it need not wait.
void keep_driver_quiet() {
    if (driver_depth > 0) return;
    (void)driver_mutex.try_lock_for(std::chrono::seconds(5));
}
#endif

}  // namespace

driver_section::driver_section() {
    if (driver_depth++ == 0) driver_mutex.lock();
}

driver_section::~driver_section() {
    if (--driver_depth == 0) driver_mutex.unlock();
}

void attach_window_system(const window_system_services& services) { window_system = services; }

int os_system_host::show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) {
    if (window_system.show_message_box == nullptr) return BOX_FAILED;
    return window_system.show_message_box(describe_message_box(text, caption, flags));
}

void os_system_host::sleep_ms(int milliseconds) { sleep_thread_ms(milliseconds); }

void os_system_host::yield() { yield_thread(); }

void os_system_host::exit_process(int status) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _exit skips LeakSanitizer's check at exit; a leak found here ends
    // the process with the sanitizer's status instead.
    keep_driver_quiet();
    __lsan_do_leak_check();
#endif
    end_process_now(status);
}

void os_system_host::park_forever() {
    for (;;) sleep_ms(16);
}

lock_key_states os_system_host::read_lock_keys() {
    return window_system.read_lock_keys != nullptr ? window_system.read_lock_keys() : lock_key_states{};
}

system_host& os_host() {
    static os_system_host instance;
    return instance;
}

message_box_layout describe_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) {
    message_box_layout layout{std::string(text), std::string(caption), {}, flags};
    // Texts may carry a zero byte; the dialog shows what comes before it, as
    // a C string would.
    layout.text.resize(layout.text.find('\0') == std::string::npos ? layout.text.size() : layout.text.find('\0'));
    layout.caption.resize(layout.caption.find('\0') == std::string::npos ? layout.caption.size()
                                                                         : layout.caption.find('\0'));
    if ((flags & BUTTONS_MASK) == MB_YESNO) {
        // Only the two buttons answer: no escape button, so neither Escape
        // nor closing the box can end the program by accident.
        layout.buttons = {{IDYES, "Yes", true, false}, {IDNO, "No", false, false}};
    } else {
        layout.buttons = {{IDOK, "OK", true, true}};
    }
    return layout;
}

}  // namespace snarkwobble::platform
