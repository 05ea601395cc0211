// The OpenGL side of the window: FreeGLUT start-up and callbacks, the texture
// upload of the newest frame, and its copy into the back buffer at its own
// size or its drawing through fixed-function state and vertex arrays.
// Everything here runs on the window thread.
#include "window/renderer.h"

#if defined(_WIN32)
// Before FreeGLUT's <windows.h>, whose IDOK and kin would shadow the runtime's.
#include "platform/windows_api.h"
#endif
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/input.h"
#include "platform/driver_section.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/window_title.h"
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

renderer_state renderer;

namespace {
// Bounds the window thread's sleep, should a wake ever be missed: every
// crossing into this thread wakes it, and so does the work it queues itself.
constexpr int WINDOW_WAIT_BOUND_MS = 2000;
// The shortest sleep while a full-screen change waits for a size request's
// answer to come or its bound to pass.
constexpr int SIZE_WAIT_STEP_MS = 10;
}  // namespace

void renderer_state::reset() { *this = renderer_state{}; }

// ---------------------------------------------------------------------------
// Geometry.

frame_viewport compute_frame_viewport(std::int32_t frame_width, std::int32_t frame_height, std::int32_t window_width,
                                      std::int32_t window_height, std::int32_t fullscreen_mode,
                                      std::int32_t smooth_scaling, std::int32_t window_scale) {
    frame_viewport v;
    const bool scaling_allowed = fullscreen_mode != 0;
    const bool keep_aspect = fullscreen_mode == 2;
    v.smooth = scaling_allowed ? smooth_scaling : 0;
    v.bar_kind = 0;
    if (!scaling_allowed) {
        // In a window, at the window's size or not yet reshaped back to it.
        v.x0 = 0, v.y0 = 0, v.x1 = frame_width * window_scale - 1, v.y1 = frame_height * window_scale - 1;
    } else if (frame_width == window_width && frame_height == window_height) {
        v.x0 = 0, v.y0 = 0, v.x1 = frame_width - 1, v.y1 = frame_height - 1;
        v.smooth = 0;
    } else {
        const float wa = static_cast<float>(window_width) / static_cast<float>(window_height);
        const float fa = static_cast<float>(frame_width) / static_cast<float>(frame_height);
        if (!keep_aspect || wa == fa) {
            v.x0 = 0, v.y0 = 0, v.x1 = window_width - 1, v.y1 = window_height - 1;
        } else if (wa > fa) {
            const auto d = static_cast<std::int32_t>(static_cast<float>(window_height) * fa);
            v.x0 = window_width / 2 - d / 2;
            v.x1 = v.x0 + d - 1;
            v.y0 = 0, v.y1 = window_height - 1;
            v.bar_kind = 1;
        } else {
            const auto d = static_cast<std::int32_t>(static_cast<float>(window_width) / fa);
            v.y0 = window_height / 2 - d / 2;
            v.y1 = v.y0 + d - 1;
            v.x0 = 0, v.x1 = window_width - 1;
            v.bar_kind = 2;
        }
    }
    v.vw = v.x1 - v.x0 + 1;
    v.vh = v.y1 - v.y0 + 1;
    v.scale_x = static_cast<float>(v.vw) / static_cast<float>(frame_width);
    v.scale_y = static_cast<float>(v.vh) / static_cast<float>(frame_height);
    return v;
}

window_rectangle map_rectangle(const frame_viewport& v, std::int32_t a, std::int32_t b, std::int32_t c,
                               std::int32_t d) {
    window_rectangle r;
    r.x = static_cast<std::int32_t>(std::lround(static_cast<float>(a) * v.scale_x)) + v.x0;
    r.y = static_cast<std::int32_t>(std::lround(static_cast<float>(b) * v.scale_y)) + v.y0;
    r.width = static_cast<std::int32_t>(static_cast<float>(std::abs(c - a) + 1) * v.scale_x + 0.99f);
    r.height = static_cast<std::int32_t>(static_cast<float>(std::abs(d - b) + 1) * v.scale_y + 0.99f);
    return r;
}

std::array<window_rectangle, 2> bar_rectangles(const frame_viewport& v, std::int32_t window_width,
                                               std::int32_t window_height) {
    std::array<window_rectangle, 2> bars{};
    if (v.bar_kind == 1) {
        bars[0] = {0, 0, v.x0, window_height};
        bars[1] = {v.x1 + 1, 0, window_width - 1 - v.x1, window_height};
    } else if (v.bar_kind == 2) {
        bars[0] = {0, 0, window_width, v.y0};
        bars[1] = {0, v.y1 + 1, window_width, window_height - 1 - v.y1};
    }
    for (auto& bar : bars)
        if (bar.width <= 0 || bar.height <= 0) bar = {};
    return bars;
}

namespace {

std::int32_t next_power_of_two(std::int32_t n) {
    std::int32_t p = 1;
    while (p < n) p *= 2;
    return p;
}

}  // namespace

padded_size pad_to_power_of_two(const std::uint32_t* pixels, std::int32_t w, std::int32_t h,
                                std::vector<std::uint32_t>& buffer) {
    const padded_size size{next_power_of_two(w), next_power_of_two(h)};
    const auto needed = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    if (buffer.size() < needed) buffer.resize(needed);
    const auto tw = static_cast<std::size_t>(size.width);
    for (std::int32_t y = 0; y < h; ++y) {
        std::uint32_t* row = buffer.data() + static_cast<std::size_t>(y) * tw;
        std::memcpy(row, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                    static_cast<std::size_t>(w) * sizeof(std::uint32_t));
        if (size.width > w) row[w] = row[w - 1];
    }
    if (size.height > h) {
        // The repeated row takes the repeated column too, when there is one.
        const std::size_t count = static_cast<std::size_t>(size.width > w ? w + 1 : w);
        std::memcpy(buffer.data() + static_cast<std::size_t>(h) * tw,
                    buffer.data() + static_cast<std::size_t>(h - 1) * tw, count * sizeof(std::uint32_t));
    }
    return size;
}

// ---------------------------------------------------------------------------
// Drawing.

namespace {

void flush_queue() {
    auto& positions = renderer.vertex_positions;
    if (positions.empty()) return;
    glVertexPointer(2, GL_FLOAT, 0, positions.data());
    glTexCoordPointer(2, GL_FLOAT, 0, renderer.texture_coordinates.data());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(positions.size() / 2));
    positions.clear();
    renderer.texture_coordinates.clear();
}

// Two triangles for the window rectangle r, textured with texels s1..s2 by
// t1..t2 of a texture of size tw x th.
void queue_rectangle(const window_rectangle& r, std::int32_t s1, std::int32_t t1, std::int32_t s2, std::int32_t t2,
                     std::int32_t tw, std::int32_t th) {
    const float left = static_cast<float>(r.x), top = static_cast<float>(r.y);
    const float right = static_cast<float>(r.x + r.width), bottom = static_cast<float>(r.y + r.height);
    // The inset keeps nearest sampling on the intended texel at either edge.
    const float sa = (static_cast<float>(s1) + 0.01f) / static_cast<float>(tw);
    const float sb = (static_cast<float>(s2) + 0.99f) / static_cast<float>(tw);
    const float ta = (static_cast<float>(t1) + 0.01f) / static_cast<float>(th);
    const float tb = (static_cast<float>(t2) + 0.99f) / static_cast<float>(th);
    const float corners[6][4] = {
        {left, top, sa, ta},    {right, top, sb, ta}, {left, bottom, sa, tb},
        {left, bottom, sa, tb}, {right, top, sb, ta}, {right, bottom, sb, tb},
    };
    for (const auto& c : corners) {
        renderer.vertex_positions.insert(renderer.vertex_positions.end(), {c[0], c[1]});
        renderer.texture_coordinates.insert(renderer.texture_coordinates.end(), {c[2], c[3]});
    }
}

void set_up_projection(std::int32_t ww, std::int32_t wh) {
    glViewport(0, 0, ww, wh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, ww, 0, wh, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // y = 0 at the window's top edge, units of window pixels.
    glScalef(1.0f, -1.0f, 1.0f);
    glTranslatef(0.0f, static_cast<float>(-wh), 0.0f);

    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glCullFace(GL_BACK);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glAlphaFunc(GL_ALWAYS, 0.0f);
    glDisable(GL_BLEND);
    renderer.geometry.projection_valid = true;
}

void bind_frame_texture() {
    glBindTexture(GL_TEXTURE_2D, renderer.texture.name);
    if (!renderer.framebuffer_objects_supported) {
        renderer.texture.min_filter = FILTER_UNKNOWN;
        renderer.texture.mag_filter = FILTER_UNKNOWN;
    }
}

void apply_filter(frame_texture& texture, texture_filter filter) {
    if (texture.min_filter == filter && texture.mag_filter == filter) return;
    const GLint value = filter == FILTER_LINEAR ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, value);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, value);
    texture.min_filter = filter;
    texture.mag_filter = filter;
}

void apply_wrap(frame_texture& texture) {
    if (texture.wrap_applied) return;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture.wrap_applied = true;
}

void upload_frame(const std::uint32_t* pixels, std::int32_t w, std::int32_t h) {
    frame_texture texture;
    glGenTextures(1, &texture.name);
    if (texture.name == 0) show_alert("Invalid software_screen_hardware_frame!!");
    glBindTexture(GL_TEXTURE_2D, texture.name);
    texture.frame_width = w;
    texture.frame_height = h;
    texture.texture_width = w;
    texture.texture_height = h;
    texture.build = BUILT_EXACT;
    glGetError();  // clear whatever earlier calls left
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    if (glGetError() != GL_NO_ERROR) {
        const padded_size padded = pad_to_power_of_two(pixels, w, h, renderer.padding_buffer);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, padded.width, padded.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     renderer.padding_buffer.data());
        texture.texture_width = padded.width;
        texture.texture_height = padded.height;
        texture.build = BUILT_PADDED;
        if (glGetError() != GL_NO_ERROR) {
            const GLint result = gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            texture.texture_width = w;
            texture.texture_height = h;
            texture.build = BUILT_MIPMAPS;
            if (result != 0) {
                const GLenum error = glGetError();
                show_alert("gluBuild2DMipmaps failed");
                show_alert_number(static_cast<std::int32_t>(error != GL_NO_ERROR ? error : result));
            }
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    renderer.texture = texture;
    renderer.uploaded_rows += static_cast<std::uint64_t>(h);
    ++renderer.whole_uploads;
}

// Only the rows that changed go to the texture, which holds the frame shown
// before; a texture built another way, or of another size, is built again.
bool texture_takes_rows(const frame_choice& choice) {
    const frame_texture& texture = renderer.texture;
    return texture.name != 0 && !renderer.whole_upload_due && texture.build == BUILT_EXACT &&
           texture.frame_width == choice.width && texture.frame_height == choice.height;
}

// Lets go of the texture the copies read from, before it is deleted: a
// framebuffer that is not bound keeps a deleted texture attached, and the
// name may come back for the next one.
void detach_copy_source() {
    if (renderer.copy_source == 0 || renderer.copy_source_texture == 0) return;
    glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, renderer.copy_source);
    glFramebufferTexture2DEXT(GL_READ_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
    renderer.copy_source_texture = 0;
}

void update_texture(const frame_choice& choice) {
    frame_texture& texture = renderer.texture;
    if (!texture_takes_rows(choice)) {
        detach_copy_source();
        if (texture.name != 0) glDeleteTextures(1, &texture.name);
        renderer.texture = {};
        upload_frame(choice.pixels, choice.width, choice.height);
        renderer.whole_upload_due = false;
        return;
    }
    const std::int32_t first = std::clamp(choice.damage.first, 0, choice.height);
    const std::int32_t end = std::clamp(choice.damage.end, first, choice.height);
    if (end == first) return;
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, choice.width, end - first, GL_BGRA, GL_UNSIGNED_BYTE,
                    choice.pixels + static_cast<std::size_t>(first) * static_cast<std::size_t>(choice.width));
    glBindTexture(GL_TEXTURE_2D, 0);
    renderer.uploaded_rows += static_cast<std::uint64_t>(end - first);
}

void draw_bars(std::int32_t ww, std::int32_t wh) {
    if (renderer.bar_texture == 0) {
        const std::uint32_t black = 0;
        glGenTextures(1, &renderer.bar_texture);
        glBindTexture(GL_TEXTURE_2D, renderer.bar_texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &black);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, renderer.bar_texture);
    for (const auto& bar : bar_rectangles(renderer.viewport, ww, wh))
        if (bar.width > 0) queue_rectangle(bar, 0, 0, 0, 0, 1, 1);
    flush_queue();
}

// FreeGLUT sends what glutReshapeWindow, glutFullScreen and
// glutLeaveFullScreen ask for, and runs a posted redisplay, at its next loop
// turn: that turn comes at once instead of after the loop's sleep.
void run_next_turn_at_once() { renderer.next_turn_due = true; }

// Asks for a window size (in window pixels); the full-screen cycle waits for
// the reshape that answers it, unless the window already has that size. The
// same size asked again before an answer is not asked twice: with the next
// turn coming at once, a request on every draw would keep the loop awake.
void request_window_size(std::int32_t width, std::int32_t height) {
    auto& g = renderer.geometry;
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
    auto& g = renderer.geometry;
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
    auto& g = renderer.geometry;
    g.state_request_pending = 1;
    g.state_request_ms = get_ticks();
    g.state_asked = full_screen;
}

// The window manager's reports: the state it gives the window is the state
// the cycle goes on from. A full screen of its own is shown as the first
// full-screen mode; a full screen it ends gives the window back. Reports of
// the other state while a request of ours is on its way are stale.
void follow_window_manager() {
    auto& g = renderer.geometry;
    auto& mode = keyboard.display_mode;
    platform::follow_screen_changes();
    platform::window_manager_state state;
    bool reported = platform::take_window_state(state);
    if (g.state_request_pending != 0 && get_ticks() - g.state_request_ms > SIZE_REQUEST_BOUND_MS) {
        g.state_request_pending = 0;  // no answer is coming: the state as it is now
        if (!reported) state = platform::read_window_state();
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
        platform::release_window_size();
    } else if (!state.full_screen && mode.fullscreen_mode != 0) {
        mode.fullscreen_mode = 0;
        mode.smooth_scaling = 0;
        g.size_ask_due = 1;
        platform::fix_window_size(g.last_frame_width * g.window_scale, g.last_frame_height * g.window_scale);
    } else {
        return;
    }
    renderer.whole_upload_due = true;
    g.reshape_pending = 1;
}

void carry_out_fullscreen_request(std::int32_t fw, std::int32_t fh) {
    auto& mode = keyboard.display_mode;
    const auto& g = renderer.geometry;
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
        if (platform::leave_full_screen(fw * g.window_scale, fh * g.window_scale)) await_state(false);
        request_window_size(fw * g.window_scale, fh * g.window_scale);
        platform::fix_window_size(fw * g.window_scale, fh * g.window_scale);
    } else if (to != 0 && from == 0) {
        platform::release_window_size();
        if (platform::enter_full_screen()) await_state(true);
    }
    run_next_turn_at_once();
}

// The framebuffer the copies read from bound, with the frame texture
// attached; false when the driver will not have it so.
bool bind_copy_source() {
    if (renderer.copy_source == 0) glGenFramebuffersEXT(1, &renderer.copy_source);
    if (renderer.copy_source == 0) return false;
    glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, renderer.copy_source);
    if (renderer.copy_source_texture == renderer.texture.name) return true;
    glFramebufferTexture2DEXT(GL_READ_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, renderer.texture.name,
                              0);
    renderer.copy_source_texture = renderer.texture.name;
    if (glCheckFramebufferStatusEXT(GL_READ_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT) return true;
    glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
    return false;
}

// A frame shown at its own size and unfiltered is copied into the back
// buffer, window rows top .. bottom - 1 of it. The driver makes that a plain
// copy, where drawing the textured rectangle makes a software rasteriser
// compile and keep shaders: some 20 MB more resident memory per process.
// False, with nothing done, where the frame is shown any other way or the
// driver refused the first copy (a window it made multisampled, say).
bool copy_frame(const frame_choice& choice, std::int32_t top, std::int32_t bottom) {
    const frame_viewport& v = renderer.viewport;
    const auto& g = renderer.geometry;
    const std::int32_t ww = g.window_width, wh = g.window_height;
    if (!renderer.framebuffer_copies_supported || renderer.copy_source_failed) return false;
    if (v.smooth != 0 || v.bar_kind != 0 || v.vw != choice.width || v.vh != choice.height) return false;
    if (renderer.texture.build != BUILT_EXACT || renderer.texture.name == 0) return false;
    const bool first_copy = renderer.copied_draws == 0;
    if (first_copy) glGetError();  // clear whatever earlier calls left
    if (!bind_copy_source()) {
        renderer.copy_source_failed = true;
        return false;
    }
    // A window larger than the frame is black around it; parts presented
    // after a whole draw keep that.
    const bool covers = v.x0 <= 0 && v.y0 <= 0 && v.x0 + v.vw >= ww && v.y0 + v.vh >= wh;
    if (!covers && top == 0 && bottom == wh) glClear(GL_COLOR_BUFFER_BIT);
    const std::int32_t first = std::clamp(top - v.y0, 0, choice.height);
    const std::int32_t end = std::clamp(bottom - v.y0, first, choice.height);
    // Texture row 0 is the frame's top row; GL counts window rows from the bottom.
    if (end > first)
        glBlitFramebufferEXT(0, first, choice.width, end, v.x0, wh - v.y0 - first, v.x0 + choice.width, wh - v.y0 - end,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
    if (first_copy && glGetError() != GL_NO_ERROR) {
        renderer.copy_source_failed = true;
        return false;
    }
    ++renderer.copied_draws;
    return true;
}

// Draws the frame into the back buffer; only window rows top .. bottom - 1
// need be drawn (the whole window: 0 .. window_height).
void draw(const frame_choice& choice, std::int32_t top, std::int32_t bottom) {
    auto& g = renderer.geometry;
    const std::int32_t ww = g.window_width, wh = g.window_height;
    if (renderer.framebuffer_objects_supported) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    if (choice.chosen != choice.shown || renderer.texture.name == 0) update_texture(choice);
    if (copy_frame(choice, top, bottom)) {
        ++renderer.draw_count;
        return;
    }

    const bool part = top != 0 || bottom != wh;
    if (part) {
        glScissor(0, wh - bottom, ww, bottom - top);  // GL counts rows from the bottom
        glEnable(GL_SCISSOR_TEST);
    }
    if (!g.projection_valid) set_up_projection(ww, wh);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    frame_texture& texture = renderer.texture;
    bind_frame_texture();
    apply_wrap(texture);
    // Blocks of a scaled window stay sharp even on the mipmapped fallback.
    const bool scaled_window = keyboard.display_mode.fullscreen_mode == 0 && g.window_scale > 1;
    const bool linear = renderer.viewport.smooth || (texture.build == BUILT_MIPMAPS && !scaled_window);
    apply_filter(texture, linear ? FILTER_LINEAR : FILTER_NEAREST);
    glDisable(GL_BLEND);
    const window_rectangle frame_area = map_rectangle(renderer.viewport, 0, 0, choice.width - 1, choice.height - 1);
    queue_rectangle(frame_area, 0, 0, choice.width - 1, choice.height - 1, texture.texture_width,
                    texture.texture_height);
    flush_queue();
    if (renderer.viewport.bar_kind != 0) draw_bars(ww, wh);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (part) glDisable(GL_SCISSOR_TEST);
    ++renderer.draw_count;
}

// The guard against re-entry, cleared on every way out.
struct render_guard {
    render_guard() { renderer.in_render = true; }
    ~render_guard() { renderer.in_render = false; }
};

}  // namespace

void render_window() {
    if (renderer.in_render) return;
    render_guard guard;
    const platform::driver_section driver;
    auto& g = renderer.geometry;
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
        renderer.whole_upload_due = true;
    }

    renderer.viewport = compute_frame_viewport(choice.width, choice.height, g.window_width, g.window_height,
                                               mode.fullscreen_mode, mode.smooth_scaling, g.window_scale);
    if (renderer.viewport.smooth != renderer.last_smooth) {
        renderer.last_smooth = renderer.viewport.smooth;
        renderer.whole_upload_due = true;
    }
    // A new frame over a back buffer that holds the rest of the picture:
    // only its damaged rows are drawn and sent to the window. Each frame row
    // beyond them is included too, for what linear filtering blends in.
    const bool partial =
        !redraw_asked && choice.chosen != choice.shown && renderer.back_buffer_whole && texture_takes_rows(choice);
    if (partial) {
        const std::int32_t first = std::clamp(choice.damage.first - 1, 0, choice.height);
        const std::int32_t end = std::clamp(choice.damage.end + 1, first, choice.height);
        if (end == first) return;  // nothing shown differs
        const window_rectangle rows = map_rectangle(renderer.viewport, 0, first, choice.width - 1, end - 1);
        const std::int32_t top = std::clamp(rows.y - 1, 0, g.window_height);
        const std::int32_t bottom = std::clamp(rows.y + rows.height + 1, top, g.window_height);
        draw(choice, top, bottom);
        // GL counts rows from the bottom.
        if (platform::present_window_part(g.window_width, g.window_height, 0, g.window_height - bottom, g.window_width,
                                          bottom - top)) {
            renderer.rendered_serial = frames.latest_serial.load();
            ++renderer.swap_count;
            ++renderer.partial_presents;
            renderer.presented_rows += static_cast<std::uint64_t>(bottom - top);
            return;
        }
        renderer.back_buffer_whole = false;  // cannot be: draw it all below
    }
    // Presented by a copy, the back buffer keeps the whole picture for the
    // partial draws that follow (after a swap its content is undefined). The
    // driver follows a new window size only at a swap: one comes first then,
    // its picture drawn over at once.
    const bool by_copy = renderer.present_parts && platform::can_present_window_parts();
    if (by_copy && resized) glutSwapBuffers();
    draw(choice, 0, g.window_height);
    renderer.rendered_serial = frames.latest_serial.load();
    if (by_copy &&
        platform::present_window_part(g.window_width, g.window_height, 0, 0, g.window_width, g.window_height)) {
        renderer.back_buffer_whole = true;
    } else {
        glutSwapBuffers();
        renderer.back_buffer_whole = false;
    }
    ++renderer.swap_count;
    renderer.presented_rows += static_cast<std::uint64_t>(g.window_height);
}

void apply_window_title() {
    // A caption set after the window was created is applied here, on the
    // window thread that owns FreeGLUT.
    std::string caption;
    if (take_window_title(caption)) {
        glutSetWindowTitle(caption.c_str());
        platform::name_window(caption);
    }
}

void window_exposed() {
    renderer.geometry.expose_pending = 1;
    render_window();
}

void window_reshaped(int width, int height) {
    auto& g = renderer.geometry;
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
    g.projection_valid = false;
    renderer.back_buffer_whole = false;
}

// ---------------------------------------------------------------------------
// The window's start-up and callbacks.

namespace {

void char_key_down(unsigned char key, int, int) { on_char_key(key, true, glutGetModifiers()); }
void char_key_up(unsigned char key, int, int) { on_char_key(key, false, glutGetModifiers()); }
void special_key_down(int key, int, int) { on_special_key(key, true); }
void special_key_up(int key, int, int) { on_special_key(key, false); }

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
void hooked_special_key(std::int32_t glut_key, bool pressed) { on_special_key(glut_key, pressed); }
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
    auto& g = renderer.geometry;
    g.window_scale = window_scale;
    const std::int32_t width = 640 * window_scale, height = 400 * window_scale;
    g.window_width = g.previous_width = g.requested_width = width;
    g.window_height = g.previous_height = g.requested_height = height;
    glutInitErrorFunc(glut_fatal_error);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(width, height);
    if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE) == 0) return false;
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);

    const std::string caption = create_window_caption();
    platform::dress_next_window(caption);
    glutCreateWindow(caption.c_str());
    platform::watch_window_connection();
#if defined(_WIN32)
    if (!install_windows_window_hooks()) glutCloseFunc(glut_close);
#else
    if (!platform::install_window_hooks({close_requested, hooked_key, hooked_character, hooked_special_key}))
        glutCloseFunc(glut_close);
#endif
    platform::fix_window_size(width, height);

    const GLenum status = glewInit();
    if (status != GLEW_OK) show_alert(reinterpret_cast<const char*>(glewGetErrorString(status)));
    renderer.framebuffer_objects_supported = glewIsSupported("GL_EXT_framebuffer_object") ? 1 : 0;
    renderer.framebuffer_copies_supported =
        renderer.framebuffer_objects_supported != 0 && glewIsSupported("GL_EXT_framebuffer_blit") ? 1 : 0;
    return true;
}

namespace {
void wake_window() { platform::wake_window_thread(); }
}  // namespace

namespace {
// How long the loop may sleep: not at all when FreeGLUT holds work for its
// next turn; while a full-screen change waits on an unanswered size request,
// no longer than that request's bound, after which the change goes ahead.
int window_wait_ms() {
    if (renderer.next_turn_due) return 0;
    const auto& g = renderer.geometry;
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
        renderer.next_turn_due = false;
        glutMainLoopEvent();
        apply_window_title();
        render_window();
        platform::wait_for_window_events(window_wait_ms());
    }
}

}  // namespace snarkwobble
