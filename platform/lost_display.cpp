// Losing the X display: the server went away (a logout, an X restart) or cut
// the connection. Xlib's own handler prints its report and calls exit() on
// whichever thread met the break first, while the other threads go on
// calling into connections and libraries that exit() is tearing down, and a
// second thread meeting the break calls exit() as well. Here the first thread
// to meet it writes one line and ends the process at once; any other waits
// for that end. Nothing on this path allocates or takes a lock.
#include "platform/lost_display.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>

#include "platform/platform.h"

namespace snarkwobble::platform {

namespace {

std::atomic_flag display_lost = ATOMIC_FLAG_INIT;

// A fixed buffer: the heap may be in any state when the server goes.
struct message_line {
    char text[512] = {};
    std::size_t length = 0;
    void append(const char* part) {
        for (; part != nullptr && *part != '\0' && length + 1 < sizeof text; ++part) text[length++] = *part;
    }
};

[[noreturn]] void end_for_lost_display(Display* display) {
    if (display_lost.test_and_set()) {
        for (;;) pause();  // the first thread is ending the process
    }
    message_line line;
    line.append("snarkwobble simulator: lost the X display \"");
    line.append(display != nullptr ? DisplayString(display) : "");
    line.append("\"; the X server has gone or closed the connection\n");
    // Nothing is left to do if stderr is gone too.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.text, line.length);
    _exit(1);
}

int on_io_error(Display* display) { end_for_lost_display(display); }
void on_io_error_exit(Display* display, void*) { end_for_lost_display(display); }

}  // namespace

void end_process_on_lost_display() {
    // A write to a server that has gone raises SIGPIPE, whose default would
    // end the process by the signal before Xlib saw the broken connection;
    // ignored, the write fails and the handler below ends it as for a read.
    std::signal(SIGPIPE, SIG_IGN);
    XSetIOErrorHandler(on_io_error);
}

void end_process_when_lost(Display* display) {
    if (display != nullptr) XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
}

void watch_window_connection() { end_process_when_lost(glXGetCurrentDisplay()); }

}  // namespace snarkwobble::platform
