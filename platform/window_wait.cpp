// The window thread's sleep: it waits on FreeGLUT's X connection, on a wake
// descriptor that other threads write when there is something to show, and
// on the lock-key connection, whose state notifications it reads and hands
// to the display thread.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/key_state.h"
#include "platform/platform.h"

namespace snarkwobble::platform {

namespace {

// Made on first use, before any other thread can write it (the renderer
// asks for it as its loop starts); never closed.
int wake_descriptor() {
    static const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return descriptor;
}

void drain(int descriptor) {
    std::uint64_t count = 0;
    while (read(descriptor, &count, sizeof count) > 0) {
    }
}

}  // namespace

void wake_window_thread() {
    const int descriptor = wake_descriptor();
    if (descriptor < 0) return;
    const std::uint64_t one = 1;
    // Only a full counter can refuse, and then a wake is pending anyway.
    while (write(descriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void wait_for_window_events(int timeout_ms) {
    Display* display = glXGetCurrentDisplay();
    if (display != nullptr) {
        XFlush(display);
        if (XPending(display) > 0) return;  // already read off the wire: no sleep
    }
    pollfd watched[3] = {};
    int count = 0;
    const int wake = wake_descriptor();
    if (wake >= 0) watched[count++] = {wake, POLLIN, 0};
    if (display != nullptr) watched[count++] = {ConnectionNumber(display), POLLIN, 0};
    const int lock_keys = lock_key_connection_descriptor();
    if (lock_keys >= 0) watched[count++] = {lock_keys, POLLIN, 0};
    if (poll(watched, static_cast<nfds_t>(count), timeout_ms) <= 0) return;
    for (int i = 0; i < count; ++i) {
        if ((watched[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
        if (watched[i].fd == wake) drain(wake);
        if (watched[i].fd == lock_keys && take_lock_key_events()) run.display_wake.notify();
    }
}

}  // namespace snarkwobble::platform
