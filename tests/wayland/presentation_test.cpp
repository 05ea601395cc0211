// The Wayland window's geometry and drawing, headless: the surface and
// buffer sizes at integer and fractional output scales and with --scale,
// full screen stretched and with its aspect kept, the buffer rows a frame's
// changed rows reach, the pixels drawn (blocks, nearest, filtered, border),
// the record of which buffer holds what, and which commits ask for the
// compositor's word.
#include "wayland/presentation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace snarkwobble::wayland {
namespace {

struct window_case {
    const char* name;
    std::optional<std::int32_t> option;
    output_scale scale;
    bool viewporter;
    surface_plan expected;
};
void PrintTo(const window_case& c, std::ostream* out) { *out << c.name; }

// logical w, h; buffer w, h; buffer scale; viewport; placement x, y, w, h.
constexpr surface_plan plan(std::int32_t lw, std::int32_t lh, std::int32_t bw, std::int32_t bh, std::int32_t scale,
                            bool viewport, frame_placement p) {
    return {lw, lh, bw, bh, scale, viewport, p};
}

const window_case window_cases[] = {
    {"scale_1", std::nullopt, {1, 0}, true, plan(640, 400, 640, 400, 1, false, {0, 0, 640, 400})},
    {"integer_scale_2_blocks_of_2", std::nullopt, {2, 0}, true, plan(640, 400, 1280, 800, 2, false, {0, 0, 1280, 800})},
    {"integer_scale_3", std::nullopt, {3, 0}, false, plan(640, 400, 1920, 1200, 3, false, {0, 0, 1920, 1200})},
    // A whole fractional scale is an integer one: no viewport needed.
    {"fractional_told_whole", std::nullopt, {1, 240}, true, plan(640, 400, 1280, 800, 2, false, {0, 0, 1280, 800})},
    // 1.5: 960 x 600 device pixels; the largest whole block is 1, the rest border.
    {"fractional_1_5", std::nullopt, {2, 180}, true, plan(640, 400, 960, 600, 1, true, {160, 100, 640, 400})},
    // 2.25: 1440 x 900; blocks of 2 (1280 x 800) centred.
    {"fractional_2_25", std::nullopt, {3, 270}, true, plan(640, 400, 1440, 900, 1, true, {80, 50, 1280, 800})},
    // Without a viewporter a fractional scale cannot be drawn at: the integer one is.
    {"fractional_without_viewporter",
     std::nullopt,
     {2, 180},
     false,
     plan(640, 400, 1280, 800, 2, false, {0, 0, 1280, 800})},
    {"option_wins_at_scale_1", 3, {1, 0}, true, plan(1920, 1200, 1920, 1200, 1, false, {0, 0, 1920, 1200})},
    {"option_2_at_scale_2_is_device_pixels", 2, {2, 0}, true, plan(640, 400, 1280, 800, 2, false, {0, 0, 1280, 800})},
    {"option_3_at_scale_2", 3, {2, 0}, true, plan(960, 600, 1920, 1200, 2, false, {0, 0, 1920, 1200})},
    // 640 x 5 = 3200 is whole at 2, but 400 x 1 at 3 is not: a border of less
    // than one logical pixel keeps the buffer scale whole.
    {"option_1_at_scale_3", 1, {3, 0}, true, plan(214, 134, 642, 402, 3, false, {1, 1, 640, 400})},
    {"option_at_fractional_1_5", 2, {2, 180}, true, plan(854, 534, 1281, 801, 1, true, {0, 0, 1280, 800})},
};

class plan_window_test : public testing::TestWithParam<window_case> {};

TEST_P(plan_window_test, gives_the_surface_and_the_frame_its_place) {
    const window_case& c = GetParam();
    EXPECT_EQ(plan_window(640, 400, c.option, c.scale, c.viewporter), c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, plan_window_test, testing::ValuesIn(window_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(plan_window_test, every_block_is_whole_and_fits_its_buffer_at_any_scale) {
    for (std::int32_t fraction = 120; fraction <= 480; fraction += 15) {
        for (const std::optional<std::int32_t> option :
             {std::optional<std::int32_t>{}, std::optional<std::int32_t>{1}, std::optional<std::int32_t>{4}}) {
            SCOPED_TRACE(std::to_string(fraction) + " option " + std::to_string(option.value_or(0)));
            const surface_plan p = plan_window(640, 400, option, {fraction / 120, fraction}, true);
            EXPECT_EQ(p.placement.width % 640, 0);
            EXPECT_EQ(p.placement.height % 400, 0);
            EXPECT_EQ(p.placement.width / 640, p.placement.height / 400);
            if (option) {
                EXPECT_EQ(p.placement.width, 640 * *option);
            }
            EXPECT_GE(p.placement.x, 0);
            EXPECT_GE(p.placement.y, 0);
            EXPECT_LE(p.placement.x + p.placement.width, p.buffer_width);
            EXPECT_LE(p.placement.y + p.placement.height, p.buffer_height);
            EXPECT_FALSE(p.placement.smooth);
            if (!p.viewport) {
                EXPECT_EQ(p.buffer_width, p.logical_width * p.buffer_scale);
                EXPECT_EQ(p.buffer_height, p.logical_height * p.buffer_scale);
            }
        }
    }
}

TEST(plan_full_screen_test, stretches_or_keeps_the_aspect_at_device_pixels) {
    // 1024 x 768 at scale 1, stretched: the whole buffer.
    EXPECT_EQ(plan_full_screen(640, 400, 1024, 768, {1, 0}, true, 1, false),
              plan(1024, 768, 1024, 768, 1, false, {0, 0, 1024, 768, false}));
    // Aspect kept: 1024 x 640, bars above and below.
    EXPECT_EQ(plan_full_screen(640, 400, 1024, 768, {1, 0}, true, 2, true),
              plan(1024, 768, 1024, 768, 1, false, {0, 64, 1024, 640, true}));
    // A wide screen: bars left and right, at scale 2.
    EXPECT_EQ(plan_full_screen(640, 400, 1920, 1080, {2, 0}, true, 2, false),
              plan(1920, 1080, 3840, 2160, 2, false, {192, 0, 3456, 2160, false}));
    // Fractional: the buffer at the device pixels, the viewport on the logical size.
    EXPECT_EQ(plan_full_screen(640, 400, 1280, 800, {2, 180}, true, 1, true),
              plan(1280, 800, 1920, 1200, 1, true, {0, 0, 1920, 1200, true}));
    // At the frame's own size there is nothing to filter.
    EXPECT_FALSE(plan_full_screen(640, 400, 640, 400, {1, 0}, true, 1, true).placement.smooth);
}

// Every buffer row that shows a frame row in `changed`, found by drawing a
// frame whose rows are numbered and looking at what each buffer row shows.
std::set<std::int32_t> rows_showing(row_span changed, const frame_placement& p, std::int32_t frame_height,
                                    std::int32_t buffer_width, std::int32_t buffer_height) {
    const std::int32_t frame_width = 8;
    std::set<std::int32_t> rows;
    for (std::int32_t r = changed.first; r < changed.end; ++r) {
        // Two frames that differ only in row r.
        std::vector<std::uint32_t> a(static_cast<std::size_t>(frame_width * frame_height), 0xFF101010u);
        std::vector<std::uint32_t> b = a;
        for (std::int32_t x = 0; x < frame_width; ++x) b[static_cast<std::size_t>(r * frame_width + x)] = 0xFFF0F0F0u;
        std::vector<std::uint32_t> out_a(static_cast<std::size_t>(buffer_width * buffer_height));
        std::vector<std::uint32_t> out_b = out_a;
        std::vector<std::int32_t> scratch;
        draw_rows(a.data(), frame_width, frame_height, out_a.data(), buffer_width, buffer_height, buffer_width, p,
                  {0, buffer_height}, scratch);
        draw_rows(b.data(), frame_width, frame_height, out_b.data(), buffer_width, buffer_height, buffer_width, p,
                  {0, buffer_height}, scratch);
        for (std::int32_t y = 0; y < buffer_height; ++y)
            for (std::int32_t x = 0; x < buffer_width; ++x)
                if (out_a[static_cast<std::size_t>(y * buffer_width + x)] !=
                    out_b[static_cast<std::size_t>(y * buffer_width + x)])
                    rows.insert(y);
    }
    return rows;
}

TEST(buffer_rows_test, are_exactly_the_blocks_at_a_whole_scale) {
    const frame_placement p{0, 3, 8 * 3, 10 * 3, false};
    EXPECT_EQ(buffer_rows_of({2, 5}, p, 10, 40).first, 3 + 6);
    EXPECT_EQ(buffer_rows_of({2, 5}, p, 10, 40).end, 3 + 15);
    EXPECT_TRUE(buffer_rows_of({4, 4}, p, 10, 40).empty());
    const std::set<std::int32_t> shown = rows_showing({2, 5}, p, 10, 24, 40);
    EXPECT_EQ(shown.size(), 9u);
    EXPECT_EQ(*shown.begin(), 9);
}

TEST(buffer_rows_test, cover_every_row_a_change_reaches_at_any_scale_nearest_or_filtered) {
    const std::int32_t frame_height = 10;
    for (const std::int32_t height : {7, 10, 13, 25, 30, 37}) {
        for (const bool smooth : {false, true}) {
            const frame_placement p{1, 2, 11, height, smooth};
            const std::int32_t buffer_width = 13, buffer_height = height + 4;
            for (const row_span changed : {row_span{0, 1}, row_span{3, 6}, row_span{9, 10}, row_span{0, 10}}) {
                SCOPED_TRACE(std::to_string(height) + (smooth ? " smooth " : " nearest ") +
                             std::to_string(changed.first) + ".." + std::to_string(changed.end));
                const row_span rows = buffer_rows_of(changed, p, frame_height, buffer_height);
                for (const std::int32_t y : rows_showing(changed, p, frame_height, buffer_width, buffer_height)) {
                    EXPECT_GE(y, rows.first);
                    EXPECT_LT(y, rows.end);
                }
                // And not much more: a row or two each side of the change.
                EXPECT_LE(rows.end - rows.first, (changed.end - changed.first + 2) * height / frame_height + 4);
            }
        }
    }
}

TEST(draw_rows_test, draws_each_pixel_as_a_block_with_a_black_border) {
    const std::vector<std::uint32_t> frame = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};  // 2 x 2
    const frame_placement p{1, 1, 4, 4, false};
    std::vector<std::uint32_t> buffer(7 * 6, 0x12345678u);
    std::vector<std::int32_t> scratch;
    draw_rows(frame.data(), 2, 2, buffer.data(), 6, 6, 7, p, {0, 6}, scratch);
    const std::uint32_t B = 0xFF000000u;
    const std::vector<std::uint32_t> expected = {
        B, B,           B,           B,           B,           B, 0x12345678u,  //
        B, 0xFF000001u, 0xFF000001u, 0xFF000002u, 0xFF000002u, B, 0x12345678u,  //
        B, 0xFF000001u, 0xFF000001u, 0xFF000002u, 0xFF000002u, B, 0x12345678u,  //
        B, 0xFF000003u, 0xFF000003u, 0xFF000004u, 0xFF000004u, B, 0x12345678u,  //
        B, 0xFF000003u, 0xFF000003u, 0xFF000004u, 0xFF000004u, B, 0x12345678u,  //
        B, B,           B,           B,           B,           B, 0x12345678u,  //
    };
    EXPECT_EQ(buffer, expected);  // the stride's spare column untouched
}

TEST(draw_rows_test, draws_only_the_rows_asked_for) {
    const std::vector<std::uint32_t> frame(4, 0xFFFFFFFFu);
    std::vector<std::uint32_t> buffer(16, 0x12345678u);
    std::vector<std::int32_t> scratch;
    draw_rows(frame.data(), 2, 2, buffer.data(), 4, 4, 4, {0, 0, 4, 4, false}, {1, 3}, scratch);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(buffer[static_cast<std::size_t>(y * 4 + x)], y == 1 || y == 2 ? 0xFFFFFFFFu : 0x12345678u);
}

TEST(draw_rows_test, sharp_stretch_uses_frame_colours_only_and_smooth_blends) {
    // Two columns, black and white, stretched to five.
    const std::vector<std::uint32_t> frame = {0xFF000000u, 0xFFFFFFFFu};
    std::vector<std::uint32_t> sharp(5), smooth(5);
    std::vector<std::int32_t> scratch;
    draw_rows(frame.data(), 2, 1, sharp.data(), 5, 1, 5, {0, 0, 5, 1, false}, {0, 1}, scratch);
    draw_rows(frame.data(), 2, 1, smooth.data(), 5, 1, 5, {0, 0, 5, 1, true}, {0, 1}, scratch);
    for (const std::uint32_t pixel : sharp) EXPECT_TRUE(pixel == 0xFF000000u || pixel == 0xFFFFFFFFu);
    EXPECT_EQ(sharp.front(), 0xFF000000u);
    EXPECT_EQ(sharp.back(), 0xFFFFFFFFu);
    EXPECT_EQ(smooth.front(), 0xFF000000u);
    EXPECT_EQ(smooth.back(), 0xFFFFFFFFu);
    const std::uint32_t middle = smooth[2] & 0xFFu;
    EXPECT_GT(middle, 0x40u);
    EXPECT_LT(middle, 0xC0u);
}

TEST(buffer_book_test, a_buffer_draws_what_changed_since_it_was_drawn) {
    buffer_book book;
    book.renew();
    // New buffers are drawn whole.
    ASSERT_EQ(book.free_buffer(), 0);
    EXPECT_EQ(book.rows_to_draw(0, 400).first, 0);
    EXPECT_EQ(book.rows_to_draw(0, 400).end, 400);
    book.attached(0);
    EXPECT_TRUE(book.busy(0));
    // The next picture goes to the other buffer, also drawn whole the first time.
    book.changed({10, 20});
    ASSERT_EQ(book.free_buffer(), 1);
    EXPECT_EQ(book.rows_to_draw(1, 400).end - book.rows_to_draw(1, 400).first, 400);
    book.attached(1);
    book.released(0);
    // Buffer 0 missed the change drawn into 1 and the one after it.
    book.changed({30, 32});
    ASSERT_EQ(book.free_buffer(), 0);
    EXPECT_EQ(book.rows_to_draw(0, 400).first, 10);
    EXPECT_EQ(book.rows_to_draw(0, 400).end, 32);
    book.attached(0);
    book.released(1);
    book.changed({5, 6});
    ASSERT_EQ(book.free_buffer(), 1);
    EXPECT_EQ(book.rows_to_draw(1, 400).first, 5);
    EXPECT_EQ(book.rows_to_draw(1, 400).end, 32);
}

TEST(buffer_book_test, the_compositor_holding_every_buffer_leaves_none_to_draw) {
    buffer_book book;
    for (std::int32_t i = 0; i < buffer_book::COUNT; ++i) {
        ASSERT_EQ(book.free_buffer(), i);
        book.attached(i);
    }
    EXPECT_EQ(book.free_buffer(), -1);
    book.released(1);
    EXPECT_EQ(book.free_buffer(), 1);
    EXPECT_EQ(book.free_buffer(1), -1);  // only the first is usable, and it is busy
    book.renew();
    EXPECT_EQ(book.free_buffer(), 0);
    EXPECT_EQ(book.rows_to_draw(0, 10).end, 10);
}

TEST(frame_pacing_test, the_repaint_period_is_the_slowest_outputs) {
    EXPECT_EQ(frame_pacing::repaint_period_us({}), 16'666);  // none told: 60 Hz
    EXPECT_EQ(frame_pacing::repaint_period_us({0}), 16'666);
    EXPECT_EQ(frame_pacing::repaint_period_us({144'000}), 6'944);
    EXPECT_EQ(frame_pacing::repaint_period_us({144'000, 0, 30'000, 60'000}), 33'333);
}

// One window's commits in turn at 60 Hz: when each asks for the word.
TEST(frame_pacing_test, only_pictures_that_come_fast_ask_and_one_in_a_while) {
    struct step {
        const char* what;
        std::int64_t at_ms;
        bool word_waiting;
        std::int64_t word_came_ms;  // before this commit; -1: none
        bool asks;
    };
    const step steps[] = {
        {"the first picture", 0, false, -1, true},
        {"the blink, long after", 267, false, -1, false},
        {"the blink again", 534, false, -1, false},
        {"a key 20 ms after the blink", 554, false, -1, true},
        {"a picture held back for that word", 579, true, 579, true},
        {"a picture right after the word", 605, false, 604, true},
        {"the blink once the run is over", 872, false, -1, false},
        {"a picture 26 ms after the last", 898, false, -1, false},
        {"a picture 24 ms after the last", 922, false, -1, true},
        {"the blink 5 s after the last ask", 5922, false, -1, true},
        {"the blink after that", 6189, false, -1, false},
    };
    frame_pacing pacing;
    const std::int64_t period = frame_pacing::repaint_period_us({60'000});
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.word_came_ms >= 0) pacing.word_came(s.word_came_ms * 1000);
        EXPECT_EQ(pacing.ask_on_commit(s.at_ms * 1000, period, s.word_waiting), s.asks);
    }
}

}  // namespace
}  // namespace snarkwobble::wayland
