// The renderer (window thread): uploads the chosen frame to an OpenGL
// texture, copies it into the back buffer at its own size or draws it
// through fixed-function state and vertex arrays, and presents it through
// the window system it is handed (whole, or only the rows that changed).
// It knows nothing of FreeGLUT or X: window.cpp decides when and what to
// draw, and at what size.
#include "window/renderer.h"

#if defined(_WIN32)
// Before FreeGLUT's <windows.h>, whose IDOK and kin would shadow the runtime's.
#include "platform/windows_api.h"
#endif
#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "runtime/errors.h"

namespace snarkwobble {

renderer_state renderer;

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
    renderer.projection_width = ww;
    renderer.projection_height = wh;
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
bool copy_frame(const frame_choice& choice, std::int32_t ww, std::int32_t wh, std::int32_t top, std::int32_t bottom) {
    const frame_viewport& v = renderer.viewport;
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

// Draws the frame into the back buffer of a window of ww x wh; only window
// rows top .. bottom - 1 need be drawn (the whole window: 0 .. wh).
// `scaled_window`: a window at more than one window pixel per frame pixel.
void draw(const frame_choice& choice, std::int32_t ww, std::int32_t wh, std::int32_t top, std::int32_t bottom,
          bool scaled_window) {
    if (renderer.framebuffer_objects_supported) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    if (choice.chosen != choice.shown || renderer.texture.name == 0) update_texture(choice);
    if (copy_frame(choice, ww, wh, top, bottom)) {
        ++renderer.draw_count;
        return;
    }

    const bool part = top != 0 || bottom != wh;
    if (part) {
        glScissor(0, wh - bottom, ww, bottom - top);  // GL counts rows from the bottom
        glEnable(GL_SCISSOR_TEST);
    }
    if (renderer.projection_width != ww || renderer.projection_height != wh) set_up_projection(ww, wh);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    frame_texture& texture = renderer.texture;
    bind_frame_texture();
    apply_wrap(texture);
    // Blocks of a scaled window stay sharp even on the mipmapped fallback.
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

}  // namespace

void prepare_renderer() {
    const GLenum status = glewInit();
    if (status != GLEW_OK) show_alert(reinterpret_cast<const char*>(glewGetErrorString(status)));
    renderer.framebuffer_objects_supported = glewIsSupported("GL_EXT_framebuffer_object") ? 1 : 0;
    renderer.framebuffer_copies_supported =
        renderer.framebuffer_objects_supported != 0 && glewIsSupported("GL_EXT_framebuffer_blit") ? 1 : 0;
}

void show_frame(const frame_choice& choice, const frame_request& request, const window_presenter& presenter) {
    const std::int32_t ww = request.window_width, wh = request.window_height;
    if (request.resized) {
        // The back buffer and the projection were of the old size.
        renderer.projection_width = renderer.projection_height = 0;
        renderer.back_buffer_whole = false;
    }
    if (request.whole_upload) renderer.whole_upload_due = true;
    renderer.viewport = compute_frame_viewport(choice.width, choice.height, ww, wh, request.fullscreen_mode,
                                               request.smooth_scaling, request.window_scale);
    if (renderer.viewport.smooth != renderer.last_smooth) {
        renderer.last_smooth = renderer.viewport.smooth;
        renderer.whole_upload_due = true;
    }
    const bool scaled_window = request.fullscreen_mode == 0 && request.window_scale > 1;
    // A new frame over a back buffer that holds the rest of the picture:
    // only its damaged rows are drawn and sent to the window. Each frame row
    // beyond them is included too, for what linear filtering blends in.
    const bool partial =
        !request.redraw && choice.chosen != choice.shown && renderer.back_buffer_whole && texture_takes_rows(choice);
    if (partial) {
        const std::int32_t first = std::clamp(choice.damage.first - 1, 0, choice.height);
        const std::int32_t end = std::clamp(choice.damage.end + 1, first, choice.height);
        if (end == first) return;  // nothing shown differs
        const window_rectangle rows = map_rectangle(renderer.viewport, 0, first, choice.width - 1, end - 1);
        const std::int32_t top = std::clamp(rows.y - 1, 0, wh);
        const std::int32_t bottom = std::clamp(rows.y + rows.height + 1, top, wh);
        draw(choice, ww, wh, top, bottom, scaled_window);
        // GL counts rows from the bottom.
        if (presenter.present_rows(ww, wh, wh - bottom, bottom - top)) {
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
    const bool by_copy = renderer.present_parts && presenter.can_present_rows();
    if (by_copy && request.resized) presenter.swap_buffers();
    draw(choice, ww, wh, 0, wh, scaled_window);
    renderer.rendered_serial = frames.latest_serial.load();
    if (by_copy && presenter.present_rows(ww, wh, 0, wh)) {
        renderer.back_buffer_whole = true;
    } else {
        presenter.swap_buffers();
        renderer.back_buffer_whole = false;
    }
    ++renderer.swap_count;
    renderer.presented_rows += static_cast<std::uint64_t>(wh);
}

}  // namespace snarkwobble
