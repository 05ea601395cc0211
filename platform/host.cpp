// The real system_host: dialogs through SDL2's message box (it needs no
// SDL_Init, works from any thread and opens its own X connection), POSIX
// sleeping and exit, the lock keys from lock_keys.cpp, and the section the
// window thread holds inside the GL driver.
#include <SDL2/SDL_messagebox.h>
#include <SDL2/SDL_thread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/key_state.h"
#include "platform/platform.h"

namespace snarkwobble::platform {

namespace {

constexpr std::uint32_t BUTTONS_MASK = 0xF;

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

class linux_system_host final : public system_host {
public:
    int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) override {
        const message_box_layout layout = describe_message_box(text, caption, flags);
        std::vector<SDL_MessageBoxButtonData> buttons;
        int escape_answer = BOX_FAILED;
        for (const auto& b : layout.buttons) {
            Uint32 button_flags = 0;
            if (b.return_default) button_flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (b.escape_default) {
                button_flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
                escape_answer = b.answer;
            }
            buttons.push_back({button_flags, b.answer, b.label.c_str()});
        }
        SDL_MessageBoxData data{};
        data.flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
        data.window = nullptr;
        data.title = layout.caption.c_str();
        data.message = layout.text.c_str();
        data.numbuttons = static_cast<int>(buttons.size());
        data.buttons = buttons.data();
        int pressed = -1;
        const int shown = SDL_ShowMessageBox(&data, &pressed);
        // SDL keeps per-thread state (its error text) that it frees only for
        // threads it started itself.
        SDL_TLSCleanup();
        if (shown != 0) return BOX_FAILED;
        // -1: the box was closed through the window manager, which these
        // boxes treat like Escape.
        return pressed < 0 ? escape_answer : pressed;
    }

    void sleep_ms(int milliseconds) override {
        timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
    }

    void yield() override { sched_yield(); }

    [[noreturn]] void exit_process(int status) override {
        std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
        // _exit skips LeakSanitizer's check at exit; a leak found here ends
        // the process with the sanitizer's status instead.
        keep_driver_quiet();
        __lsan_do_leak_check();
#endif
        _exit(status);
    }

    [[noreturn]] void park_forever() override {
        for (;;) sleep_ms(16);
    }

    lock_key_states read_lock_keys() override { return read_lock_keys_now(); }
};

}  // namespace

driver_section::driver_section() {
    if (driver_depth++ == 0) driver_mutex.lock();
}

driver_section::~driver_section() {
    if (--driver_depth == 0) driver_mutex.unlock();
}

system_host& linux_host() {
    static linux_system_host instance;
    return instance;
}

message_box_layout describe_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) {
    message_box_layout layout{std::string(text), std::string(caption), {}};
    // Texts may carry a zero byte; the dialog shows what comes before it, as
    // a C string would.
    layout.text.resize(layout.text.find('\0') == std::string::npos ? layout.text.size() : layout.text.find('\0'));
    layout.caption.resize(layout.caption.find('\0') == std::string::npos ? layout.caption.size()
                                                                         : layout.caption.find('\0'));
    if ((flags & BUTTONS_MASK) == MB_YESNO) {
        layout.buttons = {{IDYES, "Yes", true, false}, {IDNO, "No", false, true}};
    } else {
        layout.buttons = {{IDOK, "OK", true, true}};
    }
    return layout;
}

}  // namespace snarkwobble::platform
