// How the Wayland window shows a frame: the surface's size and its buffer's
// at the outputs' scale, where the frame sits in the buffer (each frame pixel
// a whole block in a window, stretched or with its aspect kept in full
// screen), the buffer rows a frame's changed rows touch, the drawing itself,
// which of the window's few buffers holds what, and which commits ask the
// compositor to say when it has shown them. Nothing here names a Wayland
// type, so all of it is tested headless.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "display/display.h"

namespace snarkwobble::wayland {

// The scale of the outputs the surface is on, as the compositor tells it.
struct output_scale {
    std::int32_t integer = 1;         // wl_output.scale (the largest of the outputs the surface is on)
    std::int32_t fractional_120 = 0;  // wp_fractional_scale_v1's preferred scale in 120ths; 0: none told
};

// The frame's rectangle in the buffer, in device pixels; the rest of the
// buffer is black border.
struct frame_placement {
    std::int32_t x = 0, y = 0, width = 640, height = 400;
    bool smooth = false;  // filtered (the smooth full-screen modes); otherwise each pixel the nearest frame pixel
    bool operator==(const frame_placement&) const = default;
};

struct surface_plan {
    std::int32_t logical_width = 640, logical_height = 400;  // the compositor's (logical) pixels
    std::int32_t buffer_width = 640, buffer_height = 400;    // device pixels
    std::int32_t buffer_scale = 1;                           // wl_surface.set_buffer_scale
    bool viewport = false;  // a wp_viewport maps the buffer onto the logical size (fractional scales)
    frame_placement placement;
    bool operator==(const surface_plan&) const = default;
};

// In a window. Without `scale_option`: at an integer scale N each frame pixel
// is an N x N block and the buffer N times the frame, the surface the frame's
// size; at a fractional scale (only with a viewporter) the buffer has the
// device pixels of the frame's logical size and the frame is drawn at the
// largest whole scale that fits in it, centred, the rest border. The option
// is the block size in device pixels, whatever the scale: the surface is
// then as large as that needs, rounded up to whole logical pixels.
surface_plan plan_window(std::int32_t frame_width, std::int32_t frame_height, std::optional<std::int32_t> scale_option,
                         output_scale scale, bool viewporter);

// In full screen, the surface `logical_width` x `logical_height` as the
// compositor configured it: the frame stretched over the whole buffer
// (fullscreen_mode 1) or as large as it fits with its aspect kept and
// centred (2), smooth or not.
surface_plan plan_full_screen(std::int32_t frame_width, std::int32_t frame_height, std::int32_t logical_width,
                              std::int32_t logical_height, output_scale scale, bool viewporter,
                              std::int32_t fullscreen_mode, bool smooth);

// The frame row (column) a buffer row (column) of the placement shows when
// unfiltered: the one under the pixel's centre. `offset` counts from the
// placement's edge; frame_size is the frame's height (width).
std::int32_t nearest_source(std::int32_t offset, std::int32_t placed_size, std::int32_t frame_size);

// The buffer rows that show any of the frame rows `changed`: exactly the
// blocks at a whole scale, a few rows more where the scale is not whole or
// the picture filtered (every row a changed frame row reaches is in).
row_span buffer_rows_of(row_span changed, const frame_placement& placement, std::int32_t frame_height,
                        std::int32_t buffer_height);

// Draws buffer rows `rows` (clipped to the buffer) from the frame: the
// placement's part from the frame's pixels (0xAARRGGBB, rows top down), the
// rest black. `stride` is the buffer's row length in pixels; `columns` is
// scratch the caller keeps between draws.
void draw_rows(const std::uint32_t* frame, std::int32_t frame_width, std::int32_t frame_height, std::uint32_t* buffer,
               std::int32_t buffer_width, std::int32_t buffer_height, std::int32_t stride,
               const frame_placement& placement, row_span rows, std::vector<std::int32_t>& columns);

// Which of the window's buffers holds what. A buffer the compositor still
// reads (attached and not yet released) is busy; the others can be drawn,
// each only where the picture changed since it was last drawn.
class buffer_book {
public:
    static constexpr std::int32_t COUNT = 3;  // two in turn; a third while the compositor holds both

    // New buffers (a new size): none drawn yet.
    void renew();
    // The picture changed in these buffer rows: every buffer shows them stale.
    void changed(row_span rows);
    // A buffer free to draw in (the first of those not busy, among the
    // first `usable`), or -1 while the compositor holds them all.
    std::int32_t free_buffer(std::int32_t usable = COUNT) const;
    // The rows buffer `index` must draw to show the picture: the stale ones,
    // or all `height` rows when it was never drawn.
    row_span rows_to_draw(std::int32_t index, std::int32_t height) const;
    // Drawn and attached: up to date and busy until released.
    void attached(std::int32_t index);
    void released(std::int32_t index);
    bool busy(std::int32_t index) const { return records_[static_cast<std::size_t>(index)].busy; }

private:
    struct record {
        bool busy = false;
        bool drawn = false;  // holds a whole picture of the present size
        row_span stale;      // rows changed since it was drawn
    };
    std::array<record, COUNT> records_{};
};

// Which commits ask for the compositor's word that it has shown them (a
// frame callback), the word a next picture waits for. Each word is a wakeup
// of its own, and it only matters when pictures come faster than the
// compositor shows them: a picture that follows the last commit (or the
// last word) within about one repaint might otherwise replace one never
// shown, so it asks, and the pictures after it wait. A picture alone (the
// blink, a key now and then) asks nothing: the compositor showed the one
// before long ago. One commit in WORD_BOUND_MS asks anyway, so that a window
// the compositor does not show at all (it sends it no word) stops drawing,
// as it did when every commit asked.
class frame_pacing {
public:
    static constexpr std::int64_t WORD_BOUND_MS = 5000;
    static constexpr std::int32_t DEFAULT_REFRESH_MHZ = 60000;

    // The repaint period of the slowest output the surface is on, from the
    // outputs' refresh rates in mHz (0: not told); 60 Hz when none is told.
    static std::int64_t repaint_period_us(const std::vector<std::int32_t>& refresh_mhz);

    // A picture is committed at `now_us` (a steady clock); `word_waiting`:
    // an earlier commit's word has not come yet. True when this commit asks
    // for a word.
    bool ask_on_commit(std::int64_t now_us, std::int64_t repaint_period_us, bool word_waiting);
    // The word asked for came at `now_us`: a picture right after it goes
    // on a run of pictures the compositor holds back.
    void word_came(std::int64_t now_us);

private:
    bool committed_ = false, asked_ = false;
    std::int64_t last_event_us_ = 0;  // the last commit or word
    std::int64_t last_ask_us_ = 0;
};

}  // namespace snarkwobble::wayland
