// The Wayland window's geometry, its drawing of frames into buffers, the
// record of its buffers and the pacing of its commits. Headless.
#include "wayland/presentation.h"

#include <algorithm>
#include <cstring>

namespace snarkwobble::wayland {

namespace {

constexpr std::uint32_t BLACK = 0xFF000000u;

// Holds for a of zero or more and b above zero. The 64-bit a lets callers pass products that would
// overflow 32 bits; 7 over 2 gives 4.
std::int32_t divide_rounding_up(std::int64_t a, std::int64_t b) { return static_cast<std::int32_t>((a + b - 1) / b); }

// The frame centred in the buffer at `block` device pixels per frame pixel.
frame_placement centred(std::int32_t frame_width, std::int32_t frame_height, std::int32_t block,
                        std::int32_t buffer_width, std::int32_t buffer_height) {
    // The origin goes negative when the frame at this block is larger than the buffer: 640 wide at
    // block 1 in a 480 wide buffer starts at -80, and draw_rows cuts what sticks out. An odd spare
    // pixel ends up on the right or at the bottom.
    const std::int32_t width = frame_width * block, height = frame_height * block;
    return {(buffer_width - width) / 2, (buffer_height - height) / 2, width, height, false};
}

// A fractional scale worth a viewport: told, not whole (a whole one is an
// integer scale), and only where the buffer can be mapped onto the surface.
bool fractional(output_scale scale, bool viewporter) {
    return viewporter && scale.fractional_120 > 0 && scale.fractional_120 % 120 != 0;
}

std::int32_t integer_scale(output_scale scale) {
    // A fractional scale that is not whole reaches here only without a viewporter, and then the
    // output's integer scale is used, raised to at least 1.
    if (scale.fractional_120 > 0 && scale.fractional_120 % 120 == 0) return scale.fractional_120 / 120;
    return std::max(1, scale.integer);
}

// Device pixels of `logical` logical pixels at 120ths `fraction`, rounded
// as the fractional-scale protocol asks.
std::int32_t device_pixels(std::int32_t logical, std::int32_t fraction) {
    // Adding 60, half of 120, rounds halves up: 3 logical pixels at 180 are 4.5 device pixels and
    // become 5. The product is taken in 64 bits.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(logical) * fraction + 60) / 120);
}

}  // namespace

surface_plan plan_window(std::int32_t frame_width, std::int32_t frame_height, std::optional<std::int32_t> scale_option,
                         output_scale scale, bool viewporter) {
    surface_plan plan;
    if (fractional(scale, viewporter)) {
        const std::int32_t fraction = scale.fractional_120;
        plan.viewport = true;
        plan.logical_width = frame_width;
        plan.logical_height = frame_height;
        if (scale_option) {
            // Rounding up keeps the buffer at least as large as the scaled frame. Width 640 with
            // option 2 at 180 needs 853.33 logical pixels, so 854, which gives a buffer of 1281
            // for the 1280 pixels drawn.
            plan.logical_width = divide_rounding_up(std::int64_t{frame_width} * *scale_option * 120, fraction);
            plan.logical_height = divide_rounding_up(std::int64_t{frame_height} * *scale_option * 120, fraction);
        }
        plan.buffer_width = device_pixels(plan.logical_width, fraction);
        plan.buffer_height = device_pixels(plan.logical_height, fraction);
        // Without an option this is the largest whole block that fits both ways, so pixels stay
        // square and the rest becomes border: 640 at 180 gets a 960 wide buffer, block 1 and 160
        // pixels each side. The floor of 1 matters when the scale is below 120 and the buffer is
        // smaller than the frame.
        const std::int32_t block = scale_option.value_or(
            std::max(1, std::min(plan.buffer_width / frame_width, plan.buffer_height / frame_height)));
        plan.placement = centred(frame_width, frame_height, block, plan.buffer_width, plan.buffer_height);
        return plan;
    }
    const std::int32_t device = integer_scale(scale);
    // With no option the block equals the output scale, so the logical size is the frame size and
    // there is no border. With option 3 on scale 2, a 641 wide frame needs 1923 device pixels: 962
    // logical, a 1924 wide buffer, one column left over.
    const std::int32_t block = scale_option.value_or(device);
    // A block that the output's scale does not divide leaves a border of
    // less than one logical pixel, so that the buffer scale stays whole.
    plan.logical_width = divide_rounding_up(std::int64_t{frame_width} * block, device);
    plan.logical_height = divide_rounding_up(std::int64_t{frame_height} * block, device);
    plan.buffer_scale = device;
    plan.buffer_width = plan.logical_width * device;
    plan.buffer_height = plan.logical_height * device;
    plan.placement = centred(frame_width, frame_height, block, plan.buffer_width, plan.buffer_height);
    return plan;
}

surface_plan plan_full_screen(std::int32_t frame_width, std::int32_t frame_height, std::int32_t logical_width,
                              std::int32_t logical_height, output_scale scale, bool viewporter,
                              std::int32_t fullscreen_mode, bool smooth) {
    surface_plan plan;
    // A zero or negative size is raised to 1 before anything is derived from it.
    plan.logical_width = std::max(1, logical_width);
    plan.logical_height = std::max(1, logical_height);
    if (fractional(scale, viewporter)) {
        plan.viewport = true;
        plan.buffer_width = device_pixels(plan.logical_width, scale.fractional_120);
        plan.buffer_height = device_pixels(plan.logical_height, scale.fractional_120);
    } else {
        plan.buffer_scale = integer_scale(scale);
        plan.buffer_width = plan.logical_width * plan.buffer_scale;
        plan.buffer_height = plan.logical_height * plan.buffer_scale;
    }
    frame_placement& p = plan.placement;
    // Modes other than 2 keep this placement, which stretches the frame over the whole buffer
    // whatever its proportions.
    p = {0, 0, plan.buffer_width, plan.buffer_height, smooth};
    if (fullscreen_mode == 2) {
        // Cross products compare the two aspect ratios without division. A 640x480 frame in a
        // 1920x1080 buffer gives 921600 against 691200, so the buffer is wider: the width becomes
        // 691200 / 480 = 1440 and x becomes 240. Equal products leave the full placement.
        const std::int64_t wide = std::int64_t{plan.buffer_width} * frame_height;
        const std::int64_t tall = std::int64_t{plan.buffer_height} * frame_width;
        if (wide > tall) {
            p.width = static_cast<std::int32_t>(tall / frame_height);
            p.x = (plan.buffer_width - p.width) / 2;
        } else if (wide < tall) {
            p.height = static_cast<std::int32_t>(wide / frame_width);
            p.y = (plan.buffer_height - p.height) / 2;
        }
    }
    // Nothing to filter at the frame's own size.
    if (p.width == frame_width && p.height == frame_height) p.smooth = false;
    return plan;
}

std::int32_t nearest_source(std::int32_t offset, std::int32_t placed_size, std::int32_t frame_size) {
    // Samples at the centre of the placed pixel, offset + 1/2, with both sides doubled to stay in
    // integers. Three frame pixels on five placed ones are read as 0, 0, 1, 2, 2. placed_size must
    // not be zero; draw_rows calls this only for offsets inside the placement.
    const std::int64_t source = (std::int64_t{2} * offset + 1) * frame_size / (std::int64_t{2} * placed_size);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(source, 0, frame_size - 1));
}

// The result may cover more rows than changed but must not miss one, or an old row would stay on
// screen.
row_span buffer_rows_of(row_span changed, const frame_placement& p, std::int32_t frame_height,
                        std::int32_t buffer_height) {
    std::int32_t a = std::clamp(changed.first, 0, frame_height), b = std::clamp(changed.end, 0, frame_height);
    if (b <= a || p.height <= 0) return {};
    row_span rows;
    if (!p.smooth && p.height % frame_height == 0) {
        // Each frame row covers exactly `block` buffer rows, so the span needs no margin: rows 10
        // to 12 at block 2 with p.y 60 become 80 to 84.
        const std::int32_t block = p.height / frame_height;
        rows = {p.y + a * block, p.y + b * block};
    } else {
        // A filtered row blends the frame rows either side of its centre.
        if (p.smooth) a = std::max(0, a - 1), b = std::min(frame_height, b + 1);
        const std::int64_t height = p.height;
        // One extra row on each side absorbs the rounding of uneven scaling. The clamps below then
        // keep the span inside the placement, as the border does not depend on the frame.
        rows.first = p.y + static_cast<std::int32_t>(a * height / frame_height) - 1;
        rows.end = p.y + divide_rounding_up(b * height, frame_height) + 1;
        rows.first = std::max(rows.first, p.y);
        rows.end = std::min(rows.end, p.y + p.height);
    }
    rows.first = std::clamp(rows.first, 0, buffer_height);
    // Using rows.first as the lower bound keeps end from falling before first when the placement
    // lies outside the buffer.
    rows.end = std::clamp(rows.end, rows.first, buffer_height);
    return rows;
}

namespace {

void fill(std::uint32_t* from, std::int32_t count) {
    if (count > 0) std::fill(from, from + count, BLACK);
}

// Fixed point with 8 bits of fraction: where a filtered pixel's centre falls
// in the frame, as the lower source pixel and the weight of the next.
std::int32_t filtered_source(std::int32_t offset, std::int32_t placed_size, std::int32_t frame_size) {
    // Subtracting 128, half a source pixel, measures from source pixel centres. Two frame pixels
    // on four placed ones give -64, 64, 192 and 320, clamped to 0, 64, 192 and 256: the first
    // pixel alone, two mixtures, then the second alone.
    const std::int64_t at = ((std::int64_t{2} * offset + 1) * frame_size * 256) / (std::int64_t{2} * placed_size) - 128;
    // The upper limit is the last pixel with weight 0, so the edge is not blended with anything
    // beyond it.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(at, 0, std::int64_t{frame_size - 1} * 256));
}

std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight_b) {
    const std::uint32_t weight_a = 256 - weight_b;
    // Red and blue share one multiplication because the empty byte above each takes its product's
    // upper bits. The weights add up to 256, so the sum still fits in 32 bits.
    const std::uint32_t red_blue = (((a & 0xFF00FFu) * weight_a + (b & 0xFF00FFu) * weight_b) >> 8) & 0xFF00FFu;
    const std::uint32_t green = (((a & 0x00FF00u) * weight_a + (b & 0x00FF00u) * weight_b) >> 8) & 0x00FF00u;
    return BLACK | red_blue | green;
}

void draw_nearest_row(const std::uint32_t* source, std::int32_t frame_width, std::uint32_t* out,
                      const frame_placement& p, const std::vector<std::int32_t>& columns) {
    // At a whole multiple each pixel is repeated and `columns` is not read.
    if (p.width % frame_width == 0) {
        const std::int32_t block = p.width / frame_width;
        for (std::int32_t x = 0; x < frame_width; ++x) std::fill(out + x * block, out + (x + 1) * block, source[x]);
        return;
    }
    for (std::int32_t x = 0; x < p.width; ++x) out[x] = source[columns[static_cast<std::size_t>(x)]];
}

void draw_smooth_row(const std::uint32_t* frame, std::int32_t frame_width, std::int32_t frame_height,
                     std::int32_t offset_y, std::uint32_t* out, const frame_placement& p,
                     const std::vector<std::int32_t>& columns) {
    const std::int32_t at_y = filtered_source(offset_y, p.height, frame_height);
    // On the last row both rows are the same one, so nothing is read past the frame.
    const std::int32_t y0 = at_y >> 8, y1 = std::min(y0 + 1, frame_height - 1);
    const auto weight_y = static_cast<std::uint32_t>(at_y & 0xFF);
    const std::uint32_t* upper = frame + static_cast<std::size_t>(y0) * static_cast<std::size_t>(frame_width);
    const std::uint32_t* lower = frame + static_cast<std::size_t>(y1) * static_cast<std::size_t>(frame_width);
    for (std::int32_t x = 0; x < p.width; ++x) {
        // Here `columns` holds fixed-point positions from filtered_source, not the plain indexes
        // draw_nearest_row reads; draw_rows fills it to match p.smooth.
        const std::int32_t at_x = columns[static_cast<std::size_t>(x)];
        const std::int32_t x0 = at_x >> 8, x1 = std::min(x0 + 1, frame_width - 1);
        const auto weight_x = static_cast<std::uint32_t>(at_x & 0xFF);
        out[x] = blend(blend(upper[x0], upper[x1], weight_x), blend(lower[x0], lower[x1], weight_x), weight_y);
    }
}

}  // namespace

// The stride counts pixels, not bytes, and the frame's rows are packed without padding. Border
// pixels of the requested rows are painted too. `columns` is scratch space the caller keeps, so
// its allocation can serve later calls.
void draw_rows(const std::uint32_t* frame, std::int32_t frame_width, std::int32_t frame_height, std::uint32_t* buffer,
               std::int32_t buffer_width, std::int32_t buffer_height, std::int32_t stride, const frame_placement& p,
               row_span rows, std::vector<std::int32_t>& columns) {
    const std::int32_t first = std::clamp(rows.first, 0, buffer_height);
    const std::int32_t end = std::clamp(rows.end, first, buffer_height);
    // The placement's part of the buffer; a placement reaching outside it is cut.
    const std::int32_t left = std::clamp(p.x, 0, buffer_width), right = std::clamp(p.x + p.width, left, buffer_width);
    columns.resize(static_cast<std::size_t>(std::max(0, p.width)));
    // The horizontal mapping is the same for every row, so it is worked out once per call.
    for (std::int32_t x = 0; x < p.width; ++x)
        columns[static_cast<std::size_t>(x)] =
            p.smooth ? filtered_source(x, p.width, frame_width) : nearest_source(x, p.width, frame_width);
    std::vector<std::uint32_t> placed_row;
    // The row painters write the full p.width pixels, so a placement that sticks out sideways is
    // painted into placed_row and only its visible part copied. With x -80 and width 640 in a 480
    // wide buffer, the copy starts at pixel 80. Above and below, the loop's own bounds do the
    // cutting.
    const bool cut = left != p.x || right != p.x + p.width;
    if (cut) placed_row.resize(static_cast<std::size_t>(std::max(0, p.width)));
    for (std::int32_t y = first; y < end; ++y) {
        std::uint32_t* out = buffer + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        if (y < p.y || y >= p.y + p.height || right == left) {
            fill(out, buffer_width);
            continue;
        }
        fill(out, left);
        fill(out + right, buffer_width - right);
        std::uint32_t* target = cut ? placed_row.data() : out + p.x;
        const std::int32_t offset_y = y - p.y;
        if (p.smooth) {
            draw_smooth_row(frame, frame_width, frame_height, offset_y, target, p, columns);
        } else {
            const std::int32_t source_y = nearest_source(offset_y, p.height, frame_height);
            draw_nearest_row(frame + static_cast<std::size_t>(source_y) * static_cast<std::size_t>(frame_width),
                             frame_width, target, p, columns);
        }
        if (cut)
            std::memcpy(out + left, placed_row.data() + (left - p.x),
                        static_cast<std::size_t>(right - left) * sizeof(std::uint32_t));
    }
}

void buffer_book::renew() { records_ = {}; }

void buffer_book::changed(row_span rows) {
    // Busy buffers are marked as well: each holds the frame of its own last drawing and must catch
    // up on everything since, until attached() clears its span.
    for (record& r : records_) r.stale.add(rows);
}

std::int32_t buffer_book::free_buffer(std::int32_t usable) const {
    for (std::int32_t i = 0; i < std::min(usable, COUNT); ++i)
        if (!records_[static_cast<std::size_t>(i)].busy) return i;
    return -1;
}

row_span buffer_book::rows_to_draw(std::int32_t index, std::int32_t height) const {
    const record& r = records_[static_cast<std::size_t>(index)];
    // A buffer not drawn since its record was made has no contents to build on, so it is drawn in
    // full.
    if (!r.drawn) return {0, height};
    return r.stale;
}

void buffer_book::attached(std::int32_t index) {
    record& r = records_[static_cast<std::size_t>(index)];
    r.busy = true;
    r.drawn = true;
    // Call this only after the rows from rows_to_draw are painted, as it drops the note of what
    // was missing.
    r.stale = {};
}

// The drawn mark and stale rows stay, so the next drawing can repaint just what changed.
void buffer_book::released(std::int32_t index) { records_[static_cast<std::size_t>(index)].busy = false; }

std::int64_t frame_pacing::repaint_period_us(const std::vector<std::int32_t>& refresh_mhz) {
    std::int32_t slowest = 0;
    // The slowest output gives the longest period; rates of zero or less count as unknown.
    for (const std::int32_t r : refresh_mhz)
        if (r > 0 && (slowest == 0 || r < slowest)) slowest = r;
    if (slowest == 0) slowest = DEFAULT_REFRESH_MHZ;
    // Millihertz to microseconds, rounded down: 60000 gives 16666.
    return 1'000'000'000 / slowest;
}

bool frame_pacing::ask_on_commit(std::int64_t now_us, std::int64_t repaint_period_us, bool word_waiting) {
    // Half a period more than one: the compositor's repaint after a commit
    // comes within a period, and its own work takes some more.
    const bool follows_closely = committed_ && now_us - last_event_us_ < repaint_period_us * 3 / 2;
    // The first call counts as overdue, so it asks.
    const bool overdue = !asked_ || now_us - last_ask_us_ >= WORD_BOUND_MS * 1000;
    committed_ = true;
    last_event_us_ = now_us;
    if (!word_waiting && !follows_closely && !overdue) return false;
    asked_ = true;
    last_ask_us_ = now_us;
    return true;
}

// The maximum keeps an older time from moving the last event back.
void frame_pacing::word_came(std::int64_t now_us) { last_event_us_ = std::max(last_event_us_, now_us); }

}  // namespace snarkwobble::wayland
