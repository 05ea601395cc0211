// A process with the program's X error handling and nothing else, for the
// X error tests: it connects to DISPLAY as the program does, meets what it is
// told to, and says what it got through.
//   --protocol-errors   makes requests that fail (each kind twice), then
//                       prints "survived" and ends with status 0
//   --crash-now         crashes at once, as the GL driver may in start-up
//   --crash-when-gone   prints "ready", waits (holding no connection) until
//                       the server takes none, then crashes the same way
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "x11/display.h"

namespace {

// Resource ids no client was given: the server refuses every use of them.
constexpr XID NO_SUCH_PIXMAP = 0x7ffffff0, NO_SUCH_WINDOW = 0x7ffffff1;

int meet_protocol_errors() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 3;
    for (int i = 0; i < 2; ++i) {
        XFreePixmap(display, NO_SUCH_PIXMAP);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, NO_SUCH_WINDOW, &attributes);
        XSync(display, False);
    }
    std::printf("survived\n");
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}

// A write to an address nothing is mapped at, which the compiler cannot
// see: a real fault.
[[noreturn]] void crash() {
    volatile std::uintptr_t nowhere = 16;
    *reinterpret_cast<volatile int*>(nowhere) = 1;
    std::abort();
}

// Gone: five connections in a row failed over 100 ms. A loaded machine's
// server now and then resets one new connection (ECONNRESET) and takes the
// next; that is no end of the server.
[[noreturn]] void crash_when_gone() {
    std::printf("ready\n");
    std::fflush(stdout);
    for (int failed = 0;;) {
        Display* display = XOpenDisplay(nullptr);
        if (display != nullptr) {
            XCloseDisplay(display);
            failed = 0;
        } else if (++failed == 5) {
            crash();
        }
        usleep(failed == 0 ? 10000 : 20000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    snarkwobble::window_system::end_process_on_lost_display();
    if (argc == 2 && std::strcmp(argv[1], "--protocol-errors") == 0) return meet_protocol_errors();
    if (argc == 2 && std::strcmp(argv[1], "--crash-now") == 0) crash();
    if (argc == 2 && std::strcmp(argv[1], "--crash-when-gone") == 0) crash_when_gone();
    std::fprintf(stderr, "usage: error_probe --protocol-errors | --crash-now | --crash-when-gone\n");
    return 2;
}
