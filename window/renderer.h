// The window renderer (window thread): shows a frame of the pool through an
// OpenGL texture (copied from it at the frame's own size, drawn with it when
// scaled) and presents it through the window system it is handed. When to
// draw, which frame, and the window's size and full screen are the window's
// (window/window.h).
//
// Nothing here names a GL or GLUT type, so tests can check the geometry and
// the padding without a window. The slot choice is the frame pool's
// (display/display.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/display.h"

namespace snarkwobble {

// How the window system presents the back buffer: handed to the renderer by
// the window on every draw.
struct window_presenter {
    // The whole back buffer, by a buffer swap: its content is undefined after.
    void (*swap_buffers)() = nullptr;
    // Window rows y .. y + height - 1, counted from the bottom as GL counts
    // them, by a copy that leaves the back buffer as it was; false when no
    // copy was made.
    bool (*present_rows)(std::int32_t window_width, std::int32_t window_height, std::int32_t y,
                         std::int32_t height) = nullptr;
    // Whether present_rows can work on this display at all.
    bool (*can_present_rows)() = nullptr;
};

// What the window asks of one draw.
struct frame_request {
    // The window's size in window pixels, as its last reshape gave it.
    std::int32_t window_width = 640, window_height = 400;
    // Window pixels per frame pixel while windowed (fixed at start-up).
    std::int32_t window_scale = 1;
    std::int32_t fullscreen_mode = 0;  // as display_mode_request (input/input.h)
    std::int32_t smooth_scaling = 0;
    bool redraw = false;   // an exposure, a reshape or a full-screen step: the whole window is drawn
    bool resized = false;  // the window has had a new size since the last draw
    // A full-screen change: the next new frame goes to the texture whole.
    bool whole_upload = false;
};

// Shows `choice` (a frame the pool chose to draw) in a window of the
// request's size: uploads what changed, draws, and presents only the rows
// that changed where the back buffer holds the rest of the picture.
void show_frame(const frame_choice& choice, const frame_request& request, const window_presenter& presenter);
// Once the window's GL context is current: GLEW and the framebuffer-object
// checks.
void prepare_renderer();

// ---------------------------------------------------------------------------
// Geometry.

// Which part of the window the frame covers, recomputed on every draw.
// Corners are inclusive window pixels, origin at the window's top-left.
struct frame_viewport {
    std::int32_t x0 = 0, y0 = 0, x1 = 639, y1 = 399;
    std::int32_t vw = 640, vh = 400;
    float scale_x = 1.0f, scale_y = 1.0f;
    std::int32_t smooth = 0;
    std::int32_t bar_kind = 0;  // 0 none, 1 bars left and right, 2 bars top and bottom
};

// A rectangle in window pixels: x .. x + width - 1 by y .. y + height - 1.
struct window_rectangle {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const window_rectangle&) const = default;
};

// In a window the frame is drawn `window_scale` times its size from the
// top-left, whatever size the window has; full screen ignores the scale.
frame_viewport compute_frame_viewport(std::int32_t frame_width, std::int32_t frame_height, std::int32_t window_width,
                                      std::int32_t window_height, std::int32_t fullscreen_mode,
                                      std::int32_t smooth_scaling, std::int32_t window_scale = 1);
// The frame pixels (a, b) .. (c, d) mapped into the viewport.
window_rectangle map_rectangle(const frame_viewport& viewport, std::int32_t a, std::int32_t b, std::int32_t c,
                               std::int32_t d);
// The black bars: exactly the parts of the window outside the viewport, so
// that no bar covers a column or row of the frame. Width or height 0: none.
std::array<window_rectangle, 2> bar_rectangles(const frame_viewport& viewport, std::int32_t window_width,
                                               std::int32_t window_height);

// The frame padded to powers of two for a driver that refuses its own size:
// the last column and row are repeated once so that linear filtering at the
// frame's edge samples frame pixels. `buffer` is reused and only grows.
struct padded_size {
    std::int32_t width = 0, height = 0;
};
padded_size pad_to_power_of_two(const std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                std::vector<std::uint32_t>& buffer);

// ---------------------------------------------------------------------------
// The renderer's state, owned by the window thread. The window's own state
// (its size, the size requests, the full-screen cycle) is the window's
// (window/window.h): the renderer is handed what a draw needs of it.

enum texture_filter : std::int32_t { FILTER_UNKNOWN = 0, FILTER_NEAREST = 1, FILTER_LINEAR = 2 };
enum texture_build : std::int32_t { BUILT_EXACT = 0, BUILT_PADDED = 1, BUILT_MIPMAPS = 2 };

struct frame_texture {
    std::uint32_t name = 0;  // 0: no texture
    std::int32_t frame_width = 0, frame_height = 0;
    std::int32_t texture_width = 0, texture_height = 0;
    std::int32_t build = BUILT_EXACT;
    std::int32_t min_filter = FILTER_UNKNOWN, mag_filter = FILTER_UNKNOWN;
    bool wrap_applied = false;  // clamp to edge in both directions
};

struct renderer_state {
    frame_viewport viewport;
    // The window size the projection was set up for; 0 x 0: none. Forgotten
    // whenever the window has had a new size.
    std::int32_t projection_width = 0, projection_height = 0;
    frame_texture texture;
    std::uint32_t bar_texture = 0;  // 1 x 1, one pixel of value 0; made once
    // The frame texture as a framebuffer to copy from, where the driver can
    // copy between framebuffers; 0: none made yet. copy_source_texture is
    // the texture it has attached.
    std::int32_t framebuffer_copies_supported = 0;
    std::uint32_t copy_source = 0, copy_source_texture = 0;
    bool copy_source_failed = false;  // the driver refused it: draw the texture instead
    std::uint64_t rendered_serial = 0;
    std::int32_t framebuffer_objects_supported = 0;
    std::vector<float> vertex_positions, texture_coordinates;  // the draw queue
    std::vector<std::uint32_t> padding_buffer;
    // The next new frame is uploaded whole: after a full-screen or filter change.
    bool whole_upload_due = false;
    std::int32_t last_smooth = 0;  // the viewport's smooth flag at the last draw
    // The back buffer holds the whole picture last presented (it was sent to
    // the window by a copy, not a swap), so a new frame may draw and present
    // only its damaged rows. Tests clear present_parts to use swaps only.
    bool back_buffer_whole = false;
    bool present_parts = true;
    // What tests observe: draws carried out, presents made (swaps or copies),
    // pixel rows sent to the texture and whole-frame uploads among them,
    // window rows presented and presents of only a part, and draws made by
    // copying the frame rather than drawing the texture.
    std::uint64_t draw_count = 0, swap_count = 0, copied_draws = 0;
    std::uint64_t uploaded_rows = 0, whole_uploads = 0;
    std::uint64_t presented_rows = 0, partial_presents = 0;
    void reset();  // the start values; forgets GL names without deleting them
};
extern renderer_state renderer;

}  // namespace snarkwobble
