// The window (window thread): FreeGLUT start-up and callbacks, the event
// loop, and what the window asks of each draw: the frame to show, the
// window's size and the full-screen cycle with the window manager. Drawing
// and presenting are the renderer's (renderer.h), handed FreeGLUT's buffer
// swap and the X connection's partial presents.
#include "window/window.h"

#if defined(_WIN32)
// Before FreeGLUT's <windows.h>, whose IDOK and kin would shadow the runtime's.
#include "platform/windows_api.h"
#endif
#include <GL/freeglut.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "display/display.h"
#include "input/input.h"
#include "platform/driver_section.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/window_title.h"
#include "window/glut_keys.h"
#include "window/renderer.h"
#if defined(_WIN32)
#include "win32/full_screen.h"
#include "win32/identity.h"
#include "win32/window_hooks.h"
#include "win32/window_wait.h"
#include "window/windows_keys.h"
#else
#include "x11/display.h"
#include "x11/full_screen.h"
#include "x11/identity.h"
#include "x11/window_hooks.h"
#include "x11/window_wait.h"
#endif

namespace snarkwobble {

window_state window;

void window_state::reset() { *this = window_state{}; }

namespace {
// Bounds the window thread's sleep, should a wake ever be missed: every
// crossing into this thread wakes it, and so does the work it queues itself.
constexpr int WINDOW_WAIT_BOUND_MS = 2000;
// The shortest sleep while a full-screen change waits for a size request's
// answer to come or its bound to pass.
constexpr int SIZE_WAIT_STEP_MS = 10;

// ---------------------------------------------------------------------------
// The window's size and the full-screen cycle.

// FreeGLUT sends what glutReshapeWindow, glutFullScreen and
// glutLeaveFullScreen ask for, and runs a posted redisplay, at its next loop
// turn: that turn comes at once instead of after the loop's sleep.
void run_next_turn_at_once() { window.next_turn_due = true; }

// Asks for a window size (in window pixels); the full-screen cycle waits for
// the reshape that answers it, unless the window already has that size. The
// same size asked again before an answer is not asked twice: with the next
// turn coming at once, a request on every draw would keep the loop awake.
void request_window_size(std::int32_t width, std::int32_t height) {
    auto& g = window.geometry;
    if (g.size_request_pending != 0 && g.asked_width == width && g.asked_height == height) return;
    glutReshapeWindow(width, height);
    glutPostRedisplay();
    run_next_turn_at_once();
    g.asked_width = width;
    g.asked_height = height;
    if (g.window_width == width && g.window_height == height) return;
    if (g.size_request_pending == 0) g.size_request_ms = get_ticks();
    g.size_request_pending = 1;
}

// Windowed mode keeps the window at the frame's size times the scale: another
// size is answered by one request for it, once for each reason to ask; what
// the window manager gives then is kept (it may refuse, or size the window
// itself while it is maximised).
void keep_window_size(std::int32_t fw, std::int32_t fh) {
    auto& g = window.geometry;
    g.requested_width = fw * g.window_scale;
    g.requested_height = fh * g.window_scale;
    const bool size_changed = fw != g.last_frame_width || fh != g.last_frame_height;
    g.frame_aspect = static_cast<float>(fw) / static_cast<float>(fh);
    g.last_frame_width = fw;
    g.last_frame_height = fh;
    const bool differs = g.window_width != g.requested_width || g.window_height != g.requested_height;
    if (size_changed) {
        g.size_ask_due = 0;
        if (differs && !g.manager_sizes) request_window_size(g.requested_width, g.requested_height);
        return;
    }
    if (g.size_ask_due == 0) return;
    if (!differs || g.manager_sizes || g.user_resizing_allowed) {
        g.size_ask_due = 0;
        return;
    }
    const std::int64_t now = get_ticks();
    if (now - g.outside_asks_since_ms >= OUTSIDE_ASKS_PERIOD_MS) {
        g.outside_asks_since_ms = now;
        g.outside_asks = 0;
    }
    if (g.outside_asks >= OUTSIDE_ASKS_BOUND) return;  // kept for a later draw
    ++g.outside_asks;
    g.size_ask_due = 0;
    request_window_size(g.requested_width, g.requested_height);
}

// A full-screen state asked of the window manager, whose report is awaited.
void await_state(bool full_screen) {
    auto& g = window.geometry;
    g.state_request_pending = 1;
    g.state_request_ms = get_ticks();
    g.state_asked = full_screen;
}

// The window manager's reports: the state it gives the window is the state
// the cycle goes on from. A full screen of its own is shown as the first
// full-screen mode; a full screen it ends gives the window back. Reports of
// the other state while a request of ours is on its way are stale.
void follow_window_manager() {
    auto& g = window.geometry;
    auto& mode = keyboard.display_mode;
    window_system::follow_screen_changes();
    window_system::window_manager_state state;
    bool reported = window_system::take_window_state(state);
    if (g.state_request_pending != 0 && get_ticks() - g.state_request_ms > SIZE_REQUEST_BOUND_MS) {
        g.state_request_pending = 0;  // no answer is coming: the state as it is now
        if (!reported) state = window_system::read_window_state();
        reported = true;
    }
    if (!reported) return;
    g.manager_sizes = state.full_screen || state.maximised;
    if (g.state_request_pending != 0) {
        if (state.full_screen != g.state_asked) return;
        g.state_request_pending = 0;
    }
    // An Alt+Enter on its way sets the state itself.
    if (mode.fullscreen_request != -1) return;
    if (state.full_screen && mode.fullscreen_mode == 0) {
        mode.fullscreen_mode = 1;
        mode.smooth_scaling = 0;
        window_system::release_window_size();
    } else if (!state.full_screen && mode.fullscreen_mode != 0) {
        mode.fullscreen_mode = 0;
        mode.smooth_scaling = 0;
        g.size_ask_due = 1;
        window_system::fix_window_size(g.last_frame_width * g.window_scale, g.last_frame_height * g.window_scale);
    } else {
        return;
    }
    window.whole_upload_due = true;
    g.reshape_pending = 1;
}

void carry_out_fullscreen_request(std::int32_t fw, std::int32_t fh) {
    auto& mode = keyboard.display_mode;
    const auto& g = window.geometry;
    // The mode is settled before any X call: a call that reads the
    // connection runs the key hooks, and an Alt+Enter among those keys must
    // step the cycle from the new mode and leave its request for the next
    // pass, not be overwritten here.
    const std::int32_t from = mode.fullscreen_mode;
    const std::int32_t to = mode.fullscreen_request;
    mode.fullscreen_mode = to;
    mode.fullscreen_request = -1;
    // The state is added and removed explicitly, never toggled: the window
    // manager may have changed it meanwhile.
    if (to == 0 && from != 0) {
        if (window_system::leave_full_screen(fw * g.window_scale, fh * g.window_scale)) await_state(false);
        request_window_size(fw * g.window_scale, fh * g.window_scale);
        window_system::fix_window_size(fw * g.window_scale, fh * g.window_scale);
    } else if (to != 0 && from == 0) {
        window_system::release_window_size();
        if (window_system::enter_full_screen()) await_state(true);
    }
    run_next_turn_at_once();
}

// FreeGLUT's buffer swap and the X connection's copies of window rows, the
// two ways the renderer presents.
void swap_glut_buffers() { glutSwapBuffers(); }
bool present_rows(std::int32_t window_width, std::int32_t window_height, std::int32_t y, std::int32_t height) {
    return window_system::present_window_part(window_width, window_height, 0, y, window_width, height);
}
constexpr window_presenter glut_presenter{swap_glut_buffers, present_rows, window_system::can_present_window_parts};

// The guard against re-entry, cleared on every way out.
struct render_guard {
    render_guard() { window.in_render = true; }
    ~render_guard() { window.in_render = false; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Drawing, when and what.

void render_window() {
    if (window.in_render) return;
    render_guard guard;
    const platform::driver_section driver;
    auto& g = window.geometry;
    auto& mode = keyboard.display_mode;

    follow_window_manager();
    // While paused the window keeps the picture it shows: no newer frame is
    // taken, and an exposure repaints the one shown.
    const bool paused = shared_run_state.pause_state.load() != 0;
    const bool redraw_asked = g.expose_pending != 0 || g.reshape_pending != 0 || mode.fullscreen_request != -1;
    const frame_choice choice = choose_frame(frames, paused, redraw_asked);
    if (choice.chosen < 0 || !choice.draw) return;

    const bool resized = g.reshape_pending != 0;
    g.reshape_pending = 0;
    g.expose_pending = 0;
    if (mode.fullscreen_mode == 0 && mode.fullscreen_request == -1) keep_window_size(choice.width, choice.height);
    if (g.size_request_pending != 0 && get_ticks() - g.size_request_ms > SIZE_REQUEST_BOUND_MS)
        g.size_request_pending = 0;  // no answer is coming
    if (g.size_request_pending == 0 && mode.fullscreen_request != -1) {
        carry_out_fullscreen_request(choice.width, choice.height);
        window.whole_upload_due = true;
    }

    const frame_request request{.window_width = g.window_width,
                                .window_height = g.window_height,
                                .window_scale = g.window_scale,
                                .fullscreen_mode = mode.fullscreen_mode,
                                .smooth_scaling = mode.smooth_scaling,
                                .redraw = redraw_asked,
                                .resized = resized,
                                .whole_upload = window.whole_upload_due};
    window.whole_upload_due = false;
    show_frame(choice, request, glut_presenter);
}

void apply_window_title() {
    // A caption set after the window was created is applied here, on the
    // window thread that owns FreeGLUT.
    std::string caption;
    if (take_window_title(caption)) {
        glutSetWindowTitle(caption.c_str());
        window_system::name_window(caption);
    }
}

void window_exposed() {
    window.geometry.expose_pending = 1;
    render_window();
}

void window_reshaped(int width, int height) {
    auto& g = window.geometry;
    // A new size that answers no request of ours is someone else's (a user,
    // a manager tiling or maximising): a reason to ask for ours once more.
    // One that answers a request is kept, whatever it is.
    const bool answer = g.size_request_pending != 0;
    const bool changed = width != g.window_width || height != g.window_height;
    if (!answer && changed) g.size_ask_due = 1;
    g.previous_width = g.window_width;
    g.previous_height = g.window_height;
    g.window_width = width;
    g.window_height = height;
    g.size_request_pending = 0;
    g.reshape_pending = 1;
}

// ---------------------------------------------------------------------------
// The window's start-up and callbacks.

namespace {

void char_key_down(unsigned char key, int, int) { on_char_key(key, true, modifiers_of_glut(glutGetModifiers())); }
void char_key_up(unsigned char key, int, int) { on_char_key(key, false, modifiers_of_glut(glutGetModifiers())); }
void special_key_down(int key, int, int) { on_glut_special_key(key, true); }
void special_key_up(int key, int, int) { on_glut_special_key(key, false); }

// Mouse tracking is kept by the runtime for programs that ask; the chat never does.
void mouse_button(int, int, int, int) {}
void mouse_motion(int, int) {}
void mouse_wheel(int, int, int, int) {}

#if !defined(_WIN32)
// Called from the platform's hooks under Xlib's lock: flags only.
void close_requested() { request_close(); }
void hooked_key(std::int32_t code, bool pressed) {
    if (pressed)
        key_down(code);
    else
        key_up(code);
}
void hooked_character(char32_t character, bool pressed) { on_character(character, pressed); }
void hooked_special_key(named_key key, bool pressed) { on_named_key(key, pressed); }
#endif

// FreeGLUT's own close callback, in case the platform hook could not be
// installed: the request still reaches the runtime.
void glut_close() { request_close(); }

// FreeGLUT ends the process with exit() on a fatal error (a display it cannot
// open, one without GLX). The other three threads are running by then, and
// exit() would run static destructors under them; end at once instead, with
// FreeGLUT's message and status.
const char* glut_program_name = "snarkwobble";
void glut_fatal_error(const char* format, va_list arguments) {
    std::fprintf(stderr, "freeglut (%s): ", glut_program_name);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    host().exit_process(1);
}

}  // namespace

bool open_window(int& argc, char** argv, std::int32_t window_scale) {
    const platform::driver_section driver;
    if (argc > 0 && argv[0] != nullptr) glut_program_name = argv[0];
    auto& g = window.geometry;
    g.window_scale = window_scale;
    const std::int32_t width = 640 * window_scale, height = 400 * window_scale;
    g.window_width = g.previous_width = g.requested_width = width;
    g.window_height = g.previous_height = g.requested_height = height;
    glutInitErrorFunc(glut_fatal_error);
#if defined(_WIN32)
    // FreeGLUT on Windows takes DISPLAY for a device name; one set for an X
    // server (Wine passes the Unix one on) only makes it warn.
    _putenv_s("DISPLAY", "");
#endif
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(width, height);
    if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE) == 0) return false;
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);

    const std::string caption = create_window_caption();
    window_system::dress_next_window(caption);
    glutCreateWindow(caption.c_str());
    window_system::watch_window_connection();
#if defined(_WIN32)
    if (!install_windows_window_hooks()) glutCloseFunc(glut_close);
#else
    if (!window_system::install_window_hooks({close_requested, hooked_key, hooked_character, hooked_special_key}))
        glutCloseFunc(glut_close);
#endif
    window_system::fix_window_size(width, height);

    prepare_renderer();
    return true;
}

namespace {
void wake_window() { window_system::wake_window_thread(); }
}  // namespace

namespace {
// How long the loop may sleep: not at all when FreeGLUT holds work for its
// next turn; while a full-screen change waits on an unanswered size request,
// no longer than that request's bound, after which the change goes ahead.
int window_wait_ms() {
    if (window.next_turn_due) return 0;
    const auto& g = window.geometry;
    if (g.size_request_pending == 0 || keyboard.display_mode.fullscreen_request == -1) return WINDOW_WAIT_BOUND_MS;
    const std::int64_t left = SIZE_REQUEST_BOUND_MS + 1 - (get_ticks() - g.size_request_ms);
    return static_cast<int>(std::clamp<std::int64_t>(left, SIZE_WAIT_STEP_MS, WINDOW_WAIT_BOUND_MS));
}
}  // namespace

void run_window_event_loop() {
    glutDisplayFunc(window_exposed);
    glutKeyboardFunc(char_key_down);
    glutKeyboardUpFunc(char_key_up);
    glutSpecialFunc(special_key_down);
    glutSpecialUpFunc(special_key_up);
    glutMouseFunc(mouse_button);
    glutMotionFunc(mouse_motion);
    glutPassiveMotionFunc(mouse_motion);
    glutMouseWheelFunc(mouse_wheel);
    glutReshapeFunc(window_reshaped);
    // FreeGLUT's own loop would have to poll for frames on a timer. This one
    // sleeps until the X connection has events or another thread wakes it
    // (a frame is ready, a caption changed): each turn handles every pending
    // event, then draws if a new frame or an exposure asks for it.
    frames.frame_ready.set_listener(wake_window);
    shared_run_state.window_wake.set_listener(wake_window);
    for (;;) {
        window.next_turn_due = false;
        glutMainLoopEvent();
        apply_window_title();
        render_window();
        window_system::wait_for_window_events(window_wait_ms());
    }
}

}  // namespace snarkwobble
