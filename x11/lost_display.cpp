// Losing the X display: the server went away (a logout, an X restart) or cut
// the connection. Xlib's own handler prints its report and calls exit() on
// whichever thread met the break first, while the other threads go on
// calling into connections and libraries that exit() is tearing down, and a
// second thread meeting the break calls exit() as well. Here the first thread
// to meet it writes one line and ends the process at once; any other waits
// for that end. Nothing on this path allocates or takes a lock.
//
// A protocol error is Xlib's other exit(): its default handler ends the
// process for any failed request. Here an error that says the chat window
// itself is gone (another client destroyed it) ends the process the same way
// as a lost display; any other is told once on standard error and survived.
#include "x11/lost_display.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/debug_log.h"
#include "runtime/run_state.h"
#include "x11/display.h"

namespace snarkwobble::window_system {

namespace {

std::atomic_flag display_lost = ATOMIC_FLAG_INIT;

// FreeGLUT's connection and the chat window on it, once the window is open.
std::atomic<Display*> watched_display{nullptr};
std::atomic<XID> watched_window{0};

// A fixed buffer: the heap may be in any state when the server goes.
struct message_line {
    char text[512] = {};
    std::size_t length = 0;
    void append(const char* part) {
        for (; part != nullptr && *part != '\0' && length + 1 < sizeof text; ++part) text[length++] = *part;
    }
};

// One line naming the display between `before` and `after`, then the end.
// `broken_by`: the errno the connection broke with, told on the debug
// channel (whose setting was read at start-up: no allocation here).
[[noreturn]] void end_with_line(const char* display_name, const char* before, const char* after, int broken_by = 0) {
    if (display_lost.test_and_set()) {
        for (;;) pause();  // the first thread is ending the process
    }
    message_line line;
    line.append(before);
    line.append(display_name);
    line.append(after);
    if (broken_by != 0 && debug_wanted("x11")) {
        line.append("snarkwobble: x11: the connection broke: ");
        line.append(strerrordesc_np(broken_by));
        line.append("\n");
    }
    // Nothing is left to do if stderr is gone too.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.text, line.length);
    _exit(1);
}

[[noreturn]] void end_for_lost_display(const char* display_name, int broken_by = 0) {
    end_with_line(display_name, "snarkwobble simulator: lost the X display \"",
                  "\"; the X server has gone or closed the connection\n", broken_by);
}
[[noreturn]] void end_for_lost_display(Display* display, int broken_by) {
    end_for_lost_display(display != nullptr ? DisplayString(display) : "", broken_by);
}

// Xlib calls these with errno as the failed read or write left it.
int on_io_error(Display* display) { end_for_lost_display(display, errno); }
void on_io_error_exit(Display* display, void*) { end_for_lost_display(display, errno); }

// The kinds of protocol error told so far (code, request, minor request, so
// that a request repeated on every frame is told once); a full table tells
// no more.
std::array<std::atomic<std::uint32_t>, 32> told_errors{};

bool first_of_its_kind(const XErrorEvent& error) {
    const std::uint32_t kind = 0x80000000u | static_cast<std::uint32_t>(error.error_code) |
                               static_cast<std::uint32_t>(error.request_code) << 8 |
                               static_cast<std::uint32_t>(error.minor_code) << 16;
    for (std::atomic<std::uint32_t>& slot : told_errors) {
        std::uint32_t seen = 0;
        if (slot.compare_exchange_strong(seen, kind)) return true;
        if (seen == kind) return false;
    }
    return false;
}

// Called by Xlib on the thread whose call met the error, under that
// connection's lock: no request may be made here.
int on_protocol_error(Display* display, XErrorEvent* error) {
    const bool window_gone = (error->error_code == BadWindow || error->error_code == BadDrawable) &&
                             display == watched_display.load() && error->resourceid != 0 &&
                             error->resourceid == watched_window.load();
    if (window_gone)
        end_with_line(DisplayString(display), "snarkwobble simulator: the window on the X display \"",
                      "\" was destroyed by another client\n");
    if (!first_of_its_kind(*error)) {
        debug_log("x11", "X error %u again (request %u.%u, resource 0x%lx), told once already",
                  static_cast<unsigned>(error->error_code), static_cast<unsigned>(error->request_code),
                  static_cast<unsigned>(error->minor_code), static_cast<unsigned long>(error->resourceid));
        return 0;
    }
    char name[160] = {};
    XGetErrorText(display, error->error_code, name, sizeof name);
    char line[400] = {};
    const int length = std::snprintf(
        line, sizeof line,
        "snarkwobble simulator: X error on the display \"%s\": %s (request %u.%u, resource 0x%lx); going on\n",
        DisplayString(display), name, static_cast<unsigned>(error->request_code),
        static_cast<unsigned>(error->minor_code), static_cast<unsigned long>(error->resourceid));
    if (length > 0) {
        [[maybe_unused]] const ssize_t written =
            write(STDERR_FILENO, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// A server that dies while the GL driver starts (inside glutInit and
// glutCreateWindow) can leave the driver reading a reply that never came
// and crashing, before Xlib has seen the connection break. Until the window
// is open, a crash while the display's server no longer takes connections
// ends as a lost display; any other crash goes on to the handler that was
// there before (the default, or a sanitizer's report), untouched.

constexpr int GUARDED_SIGNALS[] = {SIGSEGV, SIGBUS};
struct sigaction crash_handlers_before[std::size(GUARDED_SIGNALS)];
std::atomic<bool> crash_guard_set{false};

// True when the server of DISPLAY (a local display, ":N" or "unix:N") takes
// no connection on its socket, abstract or in /tmp/.X11-unix; false when it
// does, or for a display that cannot be asked so. Only calls that are safe in
// a signal handler.
bool local_server_gone() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr) return false;
    const char* colon = std::strchr(name, ':');
    if (colon == nullptr) return false;
    const std::size_t host = static_cast<std::size_t>(colon - name);
    if (host != 0 && !(host == 4 && std::strncmp(name, "unix", 4) == 0)) return false;
    const char* number = colon + 1;
    std::size_t digits = 0;
    while (number[digits] >= '0' && number[digits] <= '9') ++digits;
    if (digits == 0 || digits > 8) return false;
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        char* path = address.sun_path + (abstract ? 1 : 0);
        const char prefix[] = "/tmp/.X11-unix/X";
        std::memcpy(path, prefix, sizeof prefix - 1);
        std::memcpy(path + sizeof prefix - 1, number, digits);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + sizeof prefix - 1 + digits);
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return false;
        const int connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), length);
        const int reason = errno;
        close(probe);
        if (connected == 0) return false;
        if (reason != ECONNREFUSED && reason != ENOENT) return false;
    }
    return true;
}

void put_back_crash_handler(int signal) {
    for (std::size_t i = 0; i < std::size(GUARDED_SIGNALS); ++i)
        if (GUARDED_SIGNALS[i] == signal) sigaction(signal, &crash_handlers_before[i], nullptr);
}

void on_start_up_crash(int signal, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (local_server_gone()) end_for_lost_display(std::getenv("DISPLAY"));
    // Not the server: the handler before takes the crash. A fault repeats
    // when this returns, and meets it; a signal sent is sent again.
    put_back_crash_handler(signal);
    if (info == nullptr || info->si_code <= 0) raise(signal);
    errno = saved_errno;
}

void set_crash_guard() {
    struct sigaction guard {};
    guard.sa_sigaction = on_start_up_crash;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    for (std::size_t i = 0; i < std::size(GUARDED_SIGNALS); ++i)
        sigaction(GUARDED_SIGNALS[i], &guard, &crash_handlers_before[i]);
    crash_guard_set = true;
}

// exit() once the program's threads run (a library's fatal error, on any
// thread) would run the exit handlers and static destructors while the other
// threads go on using what they tear down, or wait on it: end at once with
// the status given, the buffered output written without its locks. Registered
// last, this runs before any of them. Before the threads start, exit() is
// left to do its work.
void end_without_exit_handlers(int status, void*) {
    if (shared_run_state.display_thread_started.load() == 0) return;
    fflush_unlocked(stdout);
    fflush_unlocked(stderr);
    _exit(status);
}

}  // namespace

void end_process_on_lost_display() {
    // A write to a server that has gone raises SIGPIPE, whose default would
    // end the process by the signal before Xlib saw the broken connection;
    // ignored, the write fails and the handler below ends it as for a read.
    std::signal(SIGPIPE, SIG_IGN);
    debug_wanted("x11");  // read the setting now: the handlers below may not allocate
    XSetIOErrorHandler(on_io_error);
    XSetErrorHandler(on_protocol_error);
    on_exit(end_without_exit_handlers, nullptr);
    set_crash_guard();
}

void lift_start_up_crash_guard() {
    if (!crash_guard_set.exchange(false)) return;
    // Only where it is still ours: a handler set since stays.
    for (const int signal : GUARDED_SIGNALS) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
            now.sa_sigaction == on_start_up_crash)
            put_back_crash_handler(signal);
    }
}

void end_process_when_lost(Display* display) {
    if (display != nullptr) XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
}

void watch_window_connection() {
    Display* display = glXGetCurrentDisplay();
    end_process_when_lost(display);
    // FreeGLUT draws on the window itself: the current drawable is its id.
    watched_window = glXGetCurrentDrawable();
    watched_display = display;
    // Again, should the driver's start-up have replaced it, and after the
    // exit handlers the driver and FreeGLUT registered.
    XSetErrorHandler(on_protocol_error);
    on_exit(end_without_exit_handlers, nullptr);
    lift_start_up_crash_guard();
}

}  // namespace snarkwobble::window_system
