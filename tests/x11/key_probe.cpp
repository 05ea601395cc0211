// A FreeGLUT window whose platform hooks feed the real key capture, printing
// what reaches the program, for the keyboard tests to read:
//   pair C | pair 0 S   one read_key result (a character, or an extended key)
//   held K ...          the held key codes, lock states left out, on change
//                       and after every batch of pairs
//   fullscreen R S      the full-screen request and smoothing, on change
//   break               Break asked for the shutdown
//   ready               hooks installed, first frame drawn
// No other thread runs: the window thread reads the key buffer itself.
#include <GL/freeglut.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "input/input.h"
#include "platform/os_host.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "x11/display.h"
#include "x11/window_hooks.h"
#include "x11/window_system.h"

namespace {

namespace platform = snarkwobble::platform;
using namespace snarkwobble;

bool announced = false;
std::string last_held = "-";
display_mode_request last_mode{};

void print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void close_requested() {}
void key_code(std::int32_t code, bool pressed) {
    if (pressed)
        key_down(code);
    else
        key_up(code);
}
void character(char32_t c, bool pressed) { on_character(c, pressed); }
void special_key(named_key key, bool pressed) { on_named_key(key, pressed); }

void draw() {
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
    if (!announced) {
        announced = true;
        print("ready");
    }
}

std::string held_line() {
    const std::vector<std::int32_t> codes = held_key_codes();
    std::string line = "held";
    for (const std::int32_t code : codes) {
        if (code == KEY_NUM_LOCK_ON || code == KEY_CAPS_LOCK_ON || code == KEY_SCROLL_LOCK_ON ||
            code == KEY_INSERT_MODE_ON)
            continue;
        line += " " + std::to_string(code);
    }
    return line;
}

void tick(int) {
    // Before the pairs: a key typed after these cannot have come before them.
    const display_mode_request& mode = keyboard.display_mode;
    if (mode.fullscreen_request != last_mode.fullscreen_request || mode.smooth_scaling != last_mode.smooth_scaling) {
        last_mode = mode;
        print("fullscreen " + std::to_string(mode.fullscreen_request) + " " + std::to_string(mode.smooth_scaling));
    }
    if (shared_run_state.shutdown_requested.exchange(0) != 0) print("break");
    bool any_pair = false;
    for (;;) {
        runtime_string* key = read_key();
        const auto bytes = key->view();
        if (bytes.empty()) break;
        std::string line = "pair";
        for (const auto b : bytes) line += " " + std::to_string(b);
        print(line);
        any_pair = true;
        release_temporaries();
    }
    release_temporaries();
    const std::string held = held_line();
    if (held != last_held || any_pair) {
        last_held = held;
        print(held);
    }
    glutTimerFunc(5, tick, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name;
    if (!platform::display_available(name)) {
        print(platform::no_display_message(name));
        return 1;
    }
    platform::attach_x11_window_system();
    install_host(platform::os_host());
    keyboard.reset();
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
    glutInitWindowSize(640, 400);
    glutCreateWindow("key probe");
    if (!platform::install_window_hooks({close_requested, key_code, character, special_key})) {
        print("hooks failed");
        return 2;
    }
    glutDisplayFunc(draw);
    glutTimerFunc(5, tick, 0);
    glutMainLoop();
    return 0;
}
