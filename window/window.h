// The program's window (window thread): FreeGLUT start-up, its callbacks and
// event loop, the window's size and the full-screen cycle. It chooses the
// frame each draw shows and hands it to the renderer (window/renderer.h).
#pragma once

#include <cstdint>

namespace snarkwobble {

// ---------------------------------------------------------------------------
// The window's state, owned by the window thread.

// How long full-screen changes wait for the window to take a size asked of it
// (a window manager may refuse a size, or answer none); a reshape takes a few
// milliseconds.
inline constexpr std::int64_t SIZE_REQUEST_BOUND_MS = 500;
inline constexpr std::int32_t OUTSIDE_ASKS_BOUND = 4;
inline constexpr std::int64_t OUTSIDE_ASKS_PERIOD_MS = 2000;

struct window_geometry {
    std::int32_t window_width = 640, window_height = 400;
    std::int32_t previous_width = 640, previous_height = 400;
    std::int32_t last_frame_width = 640, last_frame_height = 400;
    std::int32_t requested_width = 640, requested_height = 400;
    float frame_aspect = 1.6f;
    // A size has been asked of the window and no reshape has answered yet;
    // full-screen changes wait while it is set. A size the window already has
    // is never pending (no reshape answers it), and a request no reshape has
    // answered SIZE_REQUEST_BOUND_MS after size_request_ms is dropped.
    std::int32_t size_request_pending = 1;
    std::int64_t size_request_ms = 0;  // get_ticks() when the pending request was made
    std::int32_t reshape_pending = 0;  // the next render draws even if nothing else is new
    std::int32_t expose_pending = 0;   // the window was exposed: repaint what it shows
    std::int32_t user_resizing_allowed = 0;
    // The size last asked for.
    std::int32_t asked_width = 0, asked_height = 0;
    // A window manager may refuse the windowed size (a tiling manager, a
    // maximised window): the size is asked once for each new reason (a new
    // frame size, leaving full screen, a size someone else gave the window)
    // and whatever comes back is kept, the frame drawn at its top-left.
    std::int32_t size_ask_due = 0;
    // Requests made for sizes someone else gave: at most OUTSIDE_ASKS_BOUND
    // in each OUTSIDE_ASKS_PERIOD_MS from outside_asks_since_ms, so that a
    // manager that answers each request with a size of its own gets a few a
    // second, not one per draw; a reason beyond that waits for a later draw.
    std::int32_t outside_asks = 0;
    std::int64_t outside_asks_since_ms = INT64_MIN / 2;
    // The manager reports the window maximised or full screen: it sizes it.
    bool manager_sizes = false;
    // Full screen asked of the manager (add or remove) and not yet reported;
    // reports of the other state meanwhile are stale. Dropped after
    // SIZE_REQUEST_BOUND_MS, when the state reported then is followed.
    std::int32_t state_request_pending = 0;
    std::int64_t state_request_ms = 0;
    bool state_asked = false;  // the state asked: full screen or not
    // Window pixels per frame pixel in each direction while windowed: the
    // window is held at the frame size times this. Fixed at start-up.
    std::int32_t window_scale = 1;
};

struct window_state {
    window_geometry geometry;
    bool in_render = false;  // the guard against render_window running inside itself
    // FreeGLUT holds work for its next loop turn (a size or full-screen
    // request, a posted redisplay): the loop runs again without sleeping.
    bool next_turn_due = false;
    // A full-screen change since the last draw: the renderer is asked to
    // upload the next new frame whole.
    bool whole_upload_due = false;
    void reset();  // the start values
};
extern window_state window;

// ---------------------------------------------------------------------------
// The window thread's calls.

// render_window draws when a new frame is ready, or when an exposure, a
// reshape or a full-screen request asks; window_exposed is FreeGLUT's display
// callback (an exposure, or a redisplay the window asked for).
void render_window();
void window_exposed();
void window_reshaped(int width, int height);
// Applies a caption the program thread set after the window was created.
void apply_window_title();

// Start-up on the window thread: glutInit with the process arguments (FreeGLUT
// removes the options it takes), the display mode, the window of 640 x 400
// times `window_scale` with its caption, the platform hooks, and the
// renderer's GL checks (GLEW, framebuffer objects).
// False when the display mode cannot be had: no window exists and the caller
// ends the process with status 1. A fatal FreeGLUT error (a display it cannot
// open) prints FreeGLUT's message and ends the process with status 1 at once.
bool open_window(int& argc, char** argv, std::int32_t window_scale);
// Registers the callbacks and runs the window's event loop, which sleeps
// until X events arrive or a frame is ready; never returns.
void run_window_event_loop();

}  // namespace snarkwobble
