// The program's window (window thread): FreeGLUT start-up, its callbacks and
// event loop, the window's size and the full-screen cycle. It chooses the
// frame each draw shows and hands it to the renderer (window/renderer.h).
#pragma once

#include <cstdint>

namespace snarkwobble {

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
