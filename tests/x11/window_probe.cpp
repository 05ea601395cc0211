// A FreeGLUT window with the platform hooks installed, printing one line per
// thing it sees, for the X11 tests to read:
//   char down|up K            characters from the key hook (Unicode)
//   special down|up NAME      named keys from the key hook (F9, Insert)
//   hook down|up CODE         key codes from the key hook (Pause, Break,
//                             modifiers, Scroll Lock, the keypad)
//   glut char|special K       FreeGLUT's own key callbacks, which the hook
//                             leaves no key event for
//   close N                   the Nth close request
//   reshape W H
//   locks S C N               the lock toggles, whenever they change
//   ready                     hooks installed, size fixed, first frame drawn
// F5 lifts the size limits and goes full screen; F6 goes back to 640 x 400
// and fixes the size again once there. With --busy the window thread spends
// most of its time asleep in a timer callback. With --close-first the probe
// asks itself to close before it installs the hooks, as a window manager or
// user may the moment the window is mapped.
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "x11/display.h"
#include "x11/lock_keys.h"
#include "x11/window_hooks.h"

namespace {

namespace platform = snarkwobble::platform;
using snarkwobble::named_key;

constexpr int WIDTH = 640, HEIGHT = 400;
bool busy = false;
bool close_first = false;
bool refix_pending = false;
bool announced = false;
std::atomic<int> close_count{0};
snarkwobble::lock_key_states last_locks{};

void say(const char* format, int a, int b = 0) {
    std::printf(format, a, b);
    std::printf("\n");
    std::fflush(stdout);
}

void on_close() {
    const int n = ++close_count;
    say("close %d", n);
}
void on_key_code(std::int32_t code, bool pressed) { say(pressed ? "hook down %d" : "hook up %d", code); }
void on_character(char32_t c, bool pressed) { say(pressed ? "char down %d" : "char up %d", static_cast<int>(c)); }

// The hooks run under Xlib's lock: what a key asks of the window waits for
// the next tick.
std::atomic<int> window_request{0};
void on_special_key(named_key key, bool pressed) {
    std::printf(pressed ? "special down %s\n" : "special up %s\n", snarkwobble::key_name_of(key));
    std::fflush(stdout);
    if (pressed && key == named_key::f5) window_request = GLUT_KEY_F5;
    if (pressed && key == named_key::f6) window_request = GLUT_KEY_F6;
}

void draw() {
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);  // 0x336699
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
    if (!announced) {
        announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }
}

void glut_char(unsigned char key, int, int) { say("glut char %d", key); }
void glut_special(int key, int, int) { say("glut special %d", key); }

void carry_out_window_request() {
    const int request = window_request.exchange(0);
    if (request == GLUT_KEY_F5) {
        platform::release_window_size();
        glutFullScreen();
    } else if (request == GLUT_KEY_F6) {
        glutReshapeWindow(WIDTH, HEIGHT);
        refix_pending = true;
    }
}

void reshaped(int width, int height) {
    say("reshape %d %d", width, height);
    glViewport(0, 0, width, height);
    if (refix_pending && width == WIDTH && height == HEIGHT) {
        refix_pending = false;
        platform::fix_window_size(WIDTH, HEIGHT);
        std::printf("fixed\n");
        std::fflush(stdout);
    }
    glutPostRedisplay();
}

void tick(int) {
    carry_out_window_request();
    const auto locks = platform::read_lock_keys_now();
    if (locks.scroll_lock != last_locks.scroll_lock || locks.caps_lock != last_locks.caps_lock ||
        locks.num_lock != last_locks.num_lock) {
        last_locks = locks;
        std::printf("locks %d %d %d\n", locks.scroll_lock, locks.caps_lock, locks.num_lock);
        std::fflush(stdout);
    }
    if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    glutTimerFunc(10, tick, 0);
}

// The message goes through the server to this client, and XSync reads it
// into Xlib's queue with the converters of the moment.
void ask_to_close_now() {
    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--busy") == 0)
            busy = true;
        else if (std::strcmp(argv[i], "--close-first") == 0)
            close_first = true;
    std::string name;
    if (!platform::display_available(name)) {
        std::printf("%s\n", platform::no_display_message(name).c_str());
        return 1;
    }
    last_locks = platform::read_lock_keys_now();
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(WIDTH, HEIGHT);
    glutCreateWindow("platform probe");
    if (close_first) ask_to_close_now();
    if (!platform::install_window_hooks({on_close, on_key_code, on_character, on_special_key})) {
        std::printf("hooks failed\n");
        return 2;
    }
    platform::fix_window_size(WIDTH, HEIGHT);
    glutDisplayFunc(draw);
    glutKeyboardFunc(glut_char);
    glutKeyboardUpFunc(glut_char);
    glutSpecialFunc(glut_special);
    glutSpecialUpFunc(glut_special);
    glutReshapeFunc(reshaped);
    glutTimerFunc(10, tick, 0);
    glutMainLoop();
    return 0;
}
