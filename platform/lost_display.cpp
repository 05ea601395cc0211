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
#include "platform/lost_display.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "runtime/run_state.h"

namespace snarkwobble::platform {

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
[[noreturn]] void end_with_line(Display* display, const char* before, const char* after) {
    if (display_lost.test_and_set()) {
        for (;;) pause();  // the first thread is ending the process
    }
    message_line line;
    line.append(before);
    line.append(display != nullptr ? DisplayString(display) : "");
    line.append(after);
    // Nothing is left to do if stderr is gone too.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.text, line.length);
    _exit(1);
}

[[noreturn]] void end_for_lost_display(Display* display) {
    end_with_line(display, "snarkwobble simulator: lost the X display \"",
                  "\"; the X server has gone or closed the connection\n");
}

int on_io_error(Display* display) { end_for_lost_display(display); }
void on_io_error_exit(Display* display, void*) { end_for_lost_display(display); }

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
        end_with_line(display, "snarkwobble simulator: the window on the X display \"",
                      "\" was destroyed by another client\n");
    if (!first_of_its_kind(*error)) return 0;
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
    XSetIOErrorHandler(on_io_error);
    XSetErrorHandler(on_protocol_error);
    on_exit(end_without_exit_handlers, nullptr);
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
}

}  // namespace snarkwobble::platform
