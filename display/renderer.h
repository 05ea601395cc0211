// The window renderer (window thread): shows the newest frame of the pool
// through an OpenGL texture, keeps the window at the frame size and carries
// out the full-screen cycle. These are FreeGLUT callbacks.
#pragma once

namespace snarkwobble {

void render_window();
void refresh_timer(int value);
void window_reshaped(int width, int height);

}  // namespace snarkwobble
