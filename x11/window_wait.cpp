// The window thread's sleep: it waits on FreeGLUT's X connection, on a wake
// descriptor that other threads write when there is something to show, and
// on the lock-key connection, whose state notifications it reads and hands
// to the display thread. Also its presentation of part of the window.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>

#include "runtime/run_state.h"
#include "x11/key_state.h"
#include "x11/window_wait.h"

namespace snarkwobble::window_system {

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
        if (watched[i].fd == lock_keys && take_lock_key_events()) shared_run_state.display_wake.notify();
    }
}

namespace {

using copy_sub_buffer_function = void (*)(Display*, GLXDrawable, int, int, int, int);

// The driver's copy of a part of the back buffer, if it has one; looked up
// once, on the one display the window thread uses.
copy_sub_buffer_function copy_sub_buffer(Display* display) {
    static const copy_sub_buffer_function copy = [display]() -> copy_sub_buffer_function {
        const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
        if (extensions == nullptr || std::strstr(extensions, "GLX_MESA_copy_sub_buffer") == nullptr) return nullptr;
        return reinterpret_cast<copy_sub_buffer_function>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    }();
    return copy;
}

}  // namespace

namespace {

// What resized_on_the_server looks for, and whether it found it.
struct size_search {
    Window window;
    int width, height;
    bool found;
};

Bool marks_other_size(Display*, XEvent* event, XPointer argument) {
    auto& search = *reinterpret_cast<size_search*>(argument);
    const XConfigureEvent& configure = event->xconfigure;
    if (event->type == ConfigureNotify && configure.window == search.window &&
        (configure.width != search.width || configure.height != search.height))
        search.found = true;
    return False;  // nothing is taken out of the queue
}

// The server has told of another size for the window than width x height, in
// an event not yet handled: what has arrived is read without waiting and the
// queue is searched. A round trip would tell a little more (a resize whose
// notice is still on its way) at the cost of a wakeup at every present; the
// copy is safe then too, as it never reaches outside the back buffer.
bool resized_on_the_server(Display* display, Window window, int width, int height) {
    XEventsQueued(display, QueuedAfterReading);
    size_search search{window, width, height, false};
    XEvent event;
    XCheckIfEvent(display, &event, marks_other_size, reinterpret_cast<XPointer>(&search));
    return search.found;
}

}  // namespace

bool can_present_window_parts() {
    Display* display = glXGetCurrentDisplay();
    return display != nullptr && copy_sub_buffer(display) != nullptr;
}

bool present_window_part(int window_width, int window_height, int x, int y, int width, int height) {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (display == nullptr || drawable == 0 || copy_sub_buffer(display) == nullptr) return false;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > window_width || y + height > window_height)
        return false;
    // The back buffer has the size the driver saw at the last swap; a window
    // the server has resized since (its reshape still to come) is drawn
    // whole and swapped, so that its picture fits the new size at once.
    if (resized_on_the_server(display, drawable, window_width, window_height)) return false;
    copy_sub_buffer(display)(display, drawable, x, y, width, height);
    return true;
}

}  // namespace snarkwobble::window_system
