// The renderer's arithmetic and slot choice, FreeGLUT's keys in the
// program's terms, and the program frame's small pure parts, without a window.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "input/input.h"
#include "runtime/key_codes.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "tests/input/waiting_keys.h"
#include "tests/support/fresh_state_test.h"
#include "window/glut_keys.h"
#include "window/renderer.h"

namespace snarkwobble {
namespace {

// ---------------------------------------------------------------------------
// frame_viewport

struct viewport_case {
    // The last argument of INSTANTIATE_TEST_SUITE_P turns this into the test's name, so it must be
    // unique within the table and hold nothing but letters, digits and underscores.
    const char* name;
    // Window width and height, then the display mode: 0 keeps the frame at its window scale, 1
    // stretches it over the whole window, 2 enlarges it with its proportions kept. smooth is the
    // smoothing asked for, not the one granted.
    std::int32_t ww, wh, mode, smooth;
    // Both corners are inclusive, so a 640 pixel wide frame at the left edge runs from 0 to 639.
    std::int32_t x0, y0, x1, y1;
    // Window pixels per frame pixel on each axis. They differ when the frame is stretched: 1280 /
    // 640 is 2.0 while 1024 / 400 is 2.56.
    float scale_x, scale_y;
    // The smoothing granted, then where the bars lie: 0 for none, 1 for left and right, 2 for top
    // and bottom.
    std::int32_t smooth_flag, bar_kind;
    // Stands last and has a default so that rows for an unscaled window can leave it out.
    std::int32_t window_scale = 1;
};

class viewport_table : public ::testing::TestWithParam<viewport_case> {};

// Each row feeds one window size and mode to compute_frame_viewport and checks every field of the
// result. For aspect_wide_screen, the height limits the scale to 1080 / 400 = 2.7, the frame
// becomes 1728 wide, and the 192 columns left over are split into 96 on each side, giving x from
// 96 to 1823.
TEST_P(viewport_table, places_the_640_by_400_frame) {
    const viewport_case& c = GetParam();
    const frame_viewport v = compute_frame_viewport(640, 400, c.ww, c.wh, c.mode, c.smooth, c.window_scale);
    EXPECT_EQ(v.x0, c.x0);
    EXPECT_EQ(v.y0, c.y0);
    EXPECT_EQ(v.x1, c.x1);
    EXPECT_EQ(v.y1, c.y1);
    // The + 1 follows from the inclusive corners: 1823 - 96 + 1 = 1728.
    EXPECT_EQ(v.vw, c.x1 - c.x0 + 1);
    EXPECT_EQ(v.vh, c.y1 - c.y0 + 1);
    // 2.7 and 2.56 have no exact binary form, so the scales are compared with a tolerance of a few
    // units in the last place.
    EXPECT_FLOAT_EQ(v.scale_x, c.scale_x);
    EXPECT_FLOAT_EQ(v.scale_y, c.scale_y);
    EXPECT_EQ(v.smooth, c.smooth_flag);
    EXPECT_EQ(v.bar_kind, c.bar_kind);
}

// Smoothing is granted in the full-screen modes only, and there only once the frame is really
// scaled: a 640 x 400 window in mode 1 gets 0, a 1280 x 800 one gets 1. In mode 0 the window size
// has no say, so the scaled frame keeps its 1280 x 800 even in a 700 x 500 window.
INSTANTIATE_TEST_SUITE_P(
    cases, viewport_table,
    ::testing::Values(viewport_case{"window_at_frame_size", 640, 400, 0, 0, 0, 0, 639, 399, 1.0f, 1.0f, 0, 0},
                      // Until the reshape back arrives the frame stays unscaled at the top-left.
                      viewport_case{"maximised_window", 1000, 800, 0, 1, 0, 0, 639, 399, 1.0f, 1.0f, 0, 0},
                      viewport_case{"stretched", 1280, 1024, 1, 0, 0, 0, 1279, 1023, 2.0f, 2.56f, 0, 0},
                      viewport_case{"stretched_smooth", 1280, 1024, 1, 1, 0, 0, 1279, 1023, 2.0f, 2.56f, 1, 0},
                      viewport_case{"full_screen_not_yet_resized", 640, 400, 1, 1, 0, 0, 639, 399, 1.0f, 1.0f, 0, 0},
                      viewport_case{"aspect_wide_screen", 1920, 1080, 2, 0, 96, 0, 1823, 1079, 2.7f, 2.7f, 0, 1},
                      viewport_case{"aspect_tall_screen", 1280, 1024, 2, 1, 0, 112, 1279, 911, 2.0f, 2.0f, 1, 2},
                      viewport_case{"aspect_equal", 1280, 800, 2, 0, 0, 0, 1279, 799, 2.0f, 2.0f, 0, 0},
                      // A window at scale 2: 2 x 2 blocks, never smoothed, from the top-left.
                      viewport_case{"scaled_window", 1280, 800, 0, 1, 0, 0, 1279, 799, 2.0f, 2.0f, 0, 0, 2},
                      viewport_case{"scaled_window_maximised", 1600, 1000, 0, 0, 0, 0, 1279, 799, 2.0f, 2.0f, 0, 0, 2},
                      viewport_case{"scaled_window_shrunk", 700, 500, 0, 0, 0, 0, 1279, 799, 2.0f, 2.0f, 0, 0, 2},
                      viewport_case{"scale_3_window", 1920, 1200, 0, 0, 0, 0, 1919, 1199, 3.0f, 3.0f, 0, 0, 3},
                      // Full screen is the same at any scale.
                      viewport_case{"scaled_stretched", 1280, 1024, 1, 0, 0, 0, 1279, 1023, 2.0f, 2.56f, 0, 0, 2},
                      viewport_case{"scaled_aspect_wide", 1920, 1080, 2, 1, 96, 0, 1823, 1079, 2.7f, 2.7f, 1, 1, 2},
                      viewport_case{"scaled_full_screen_not_yet_resized", 1280, 800, 1, 1, 0, 0, 1279, 799, 2.0f, 2.0f,
                                    1, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Mapping and bars

TEST(map_rectangle, maps_frame_pixels_into_the_viewport) {
    // At scale 1 the mapping changes nothing but the form, from two inclusive corners to an origin
    // and a size: columns 3 to 10 are 8 wide, rows 5 to 20 are 16 high.
    const frame_viewport one_to_one = compute_frame_viewport(640, 400, 640, 400, 0, 0);
    EXPECT_EQ(map_rectangle(one_to_one, 3, 5, 10, 20), (window_rectangle{3, 5, 8, 16}));
    // With the corners swapped the size stays positive, but the origin is still the corner given
    // first, here 10, 20.
    EXPECT_EQ(map_rectangle(one_to_one, 10, 20, 3, 5), (window_rectangle{10, 20, 8, 16}));

    // The frame is doubled and starts 112 rows down, so row 16 lands at 16 * 2 + 112 = 144, and
    // the 8 x 16 character cell grows to 16 x 32.
    const frame_viewport tall = compute_frame_viewport(640, 400, 1280, 1024, 2, 0);
    EXPECT_EQ(map_rectangle(tall, 8, 16, 15, 31), (window_rectangle{16, 144, 16, 32}));
    EXPECT_EQ(map_rectangle(tall, 0, 0, 639, 399), (window_rectangle{0, 112, 1280, 800}));

    const frame_viewport wide = compute_frame_viewport(640, 400, 1920, 1080, 2, 0);
    EXPECT_EQ(map_rectangle(wide, 0, 0, 639, 399), (window_rectangle{96, 0, 1728, 1080}));

    // At scale 2 each frame pixel covers exactly its 2 x 2 block.
    const frame_viewport doubled = compute_frame_viewport(640, 400, 1280, 800, 0, 0, 2);
    EXPECT_EQ(map_rectangle(doubled, 0, 0, 639, 399), (window_rectangle{0, 0, 1280, 800}));
    EXPECT_EQ(map_rectangle(doubled, 3, 5, 10, 20), (window_rectangle{6, 10, 16, 32}));
    // The last frame pixel ends exactly at the window's last column and row: 639 * 2 + 2 = 1280
    // and 399 * 2 + 2 = 800.
    EXPECT_EQ(map_rectangle(doubled, 639, 399, 639, 399), (window_rectangle{1278, 798, 2, 2}));
}

// The two bars come in a fixed order, left before right and top before bottom. The second starts
// one past the viewport's inclusive corner: 1823 + 1 = 1824 across, 911 + 1 = 912 down.
TEST(bar_rectangles, cover_exactly_what_lies_outside_the_viewport) {
    const frame_viewport wide = compute_frame_viewport(640, 400, 1920, 1080, 2, 0);
    const auto wide_bars = bar_rectangles(wide, 1920, 1080);
    // The frame's first column (96) stays the frame's.
    EXPECT_EQ(wide_bars[0], (window_rectangle{0, 0, 96, 1080}));
    EXPECT_EQ(wide_bars[1], (window_rectangle{1824, 0, 96, 1080}));

    const frame_viewport tall = compute_frame_viewport(640, 400, 1280, 1024, 2, 0);
    const auto tall_bars = bar_rectangles(tall, 1280, 1024);
    EXPECT_EQ(tall_bars[0], (window_rectangle{0, 0, 1280, 112}));
    EXPECT_EQ(tall_bars[1], (window_rectangle{0, 912, 1280, 112}));

    // 1280 x 800 has the frame's own proportions, so nothing is left over. Both entries are still
    // present, but empty, and callers can loop over them without looking at bar_kind.
    const frame_viewport none = compute_frame_viewport(640, 400, 1280, 800, 2, 0);
    for (const auto& bar : bar_rectangles(none, 1280, 800)) EXPECT_EQ(bar, window_rectangle{});
}

// Over many screen sizes, the drawn frame and the two bars together cover
// every window column and row exactly once.
TEST(bar_rectangles, tile_the_window_with_the_frame_on_any_screen) {
    // Several of these sizes do not divide evenly. At 1000 x 1000 the scale is 1.5625 and the
    // frame 625 high, which leaves 375 rows: an odd number that two equal bars cannot fill. At
    // 1366 x 768 the exact frame width would be 1228.8.
    const std::pair<int, int> screens[] = {{1920, 1080}, {1366, 768},  {1280, 1024}, {1024, 768},  {800, 600},
                                           {1440, 900},  {2560, 1080}, {1000, 1000}, {1600, 1200}, {3840, 2160},
                                           {1280, 720},  {1680, 1050}, {1360, 768},  {1400, 1050}, {1152, 864}};
    for (const auto& [ww, wh] : screens) {
        SCOPED_TRACE(std::to_string(ww) + "x" + std::to_string(wh));
        const frame_viewport v = compute_frame_viewport(640, 400, ww, wh, 2, 0);
        const window_rectangle frame = map_rectangle(v, 0, 0, 639, 399);
        // One counter for each window column and row, all starting at 0. Only the axis on which
        // the bars lie is filled and checked for a given screen.
        std::vector<int> columns(static_cast<std::size_t>(ww)), rows(static_cast<std::size_t>(wh));
        // Adds one to the counter of each column or row that the rectangle spans. An ASSERT inside
        // the lambda leaves the lambda only, which is enough to stop a write outside the vector.
        const auto cover = [&](const window_rectangle& r) {
            // Bars that are not needed come back empty and must not count.
            if (r.width <= 0 || r.height <= 0) return;
            const bool across = v.bar_kind != 2;  // bars left and right count columns
            const int first = across ? r.x : r.y, count = across ? r.width : r.height;
            auto& line = across ? columns : rows;
            for (int i = first; i < first + count; ++i) {
                ASSERT_GE(i, 0);
                ASSERT_LT(i, static_cast<int>(line.size()));
                ++line[static_cast<std::size_t>(i)];
            }
        };
        cover(frame);
        for (const auto& bar : bar_rectangles(v, ww, wh)) cover(bar);
        const auto& line = v.bar_kind != 2 ? columns : rows;
        // A count of 0 would be a gap between frame and bar, a count of 2 an overlap.
        for (std::size_t i = 0; i < line.size(); ++i) ASSERT_EQ(line[i], 1) << "at " << i;
    }
}

// ---------------------------------------------------------------------------
// The slot choice

struct slot_case {
    const char* name;
    // The state of each slot before the call; states_after holds what choose_frame must leave
    // behind.
    std::array<std::int32_t, 3> states;
    std::array<std::uint64_t, 3> serials;
    // Set apart from the serials because the two can differ: in unchanged_compositions it is 9
    // while the newest frame in a slot has serial 5, and nothing is drawn.
    std::uint64_t latest;
    // hold_shown is the pause, which keeps the picture on screen; redraw_asked is an exposure,
    // which wants the same picture painted again.
    bool hold_shown, redraw_asked;
    // Slot indexes, with -1 for none. shown is the slot that was SHOWN when the call began, chosen
    // the one to draw from now.
    std::int32_t shown, chosen;
    bool draw;
    std::array<std::int32_t, 3> states_after;
};

class slot_table : public ::testing::TestWithParam<slot_case> {};

// Fills a pool by hand, makes one choice and checks both the answer and the states left in the
// pool. In newest_ready_wins the serials are 5 (SHOWN), 7 and 6 (READY): slot 1 is taken and
// marked SHOWN, and slots 0 and 2 are freed. A READY slot older than the shown one, as in
// older_ready_stays, is neither taken nor freed.
TEST_P(slot_table, takes_the_newest_ready_frame) {
    const slot_case& c = GetParam();
    frame_pool pool;
    pool.reset();
    for (std::size_t i = 0; i < 3; ++i) {
        pool.slots[i].frame_state = c.states[i];
        pool.slots[i].frame_serial = c.serials[i];
        // Every slot gets a size, so the width in the answer can be checked whichever slot is
        // chosen.
        pool.slots[i].width = 640;
        pool.slots[i].height = 400;
    }
    pool.latest_serial = c.latest;
    const frame_choice choice = choose_frame(pool, c.hold_shown, c.redraw_asked);
    EXPECT_EQ(choice.shown, c.shown);
    EXPECT_EQ(choice.chosen, c.chosen);
    EXPECT_EQ(choice.draw, c.draw);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pool.slots[i].frame_state, c.states_after[i]) << "slot " << i;
    // With no slot chosen there is no frame whose size could be compared.
    if (c.chosen >= 0) {
        EXPECT_EQ(choice.width, 640);
    }
}

// Each group of three in the table reads as slots 0, 1 and 2: {S, R, F} is one frame on screen,
// one waiting and one slot free.
constexpr std::int32_t F = FREE, R = READY, S = SHOWN;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, slot_table,
    ::testing::Values(
        slot_case{"nothing_composed", {F, F, F}, {0, 0, 0}, 0, false, false, -1, -1, false, {F, F, F}},
        slot_case{"nothing_composed_even_when_asked", {F, F, F}, {0, 0, 0}, 3, false, true, -1, -1, false, {F, F, F}},
        slot_case{"first_frame", {F, R, F}, {0, 1, 0}, 1, false, false, -1, 1, true, {F, S, F}},
        slot_case{"newest_ready_wins", {S, R, R}, {5, 7, 6}, 7, false, false, 0, 1, true, {F, S, F}},
        slot_case{"older_ready_stays", {R, S, F}, {3, 5, 0}, 5, false, false, 1, 1, false, {R, S, F}},
        slot_case{"nothing_new", {F, S, F}, {0, 5, 0}, 5, false, false, 1, 1, false, {F, S, F}},
        // Compositions that found nothing changed published no frame: nothing to draw.
        slot_case{"unchanged_compositions", {F, S, F}, {0, 5, 0}, 9, false, false, 1, 1, false, {F, S, F}},
        slot_case{"redraw_asked", {F, S, F}, {0, 5, 0}, 5, false, true, 1, 1, true, {F, S, F}},
        // Paused: the shown frame stays, newer ones wait; an exposure repaints it.
        slot_case{"held_keeps_the_shown_frame", {S, R, F}, {5, 7, 0}, 7, true, false, 0, 0, false, {S, R, F}},
        slot_case{"held_and_exposed_repaints_it", {S, R, F}, {5, 7, 0}, 7, true, true, 0, 0, true, {S, R, F}},
        slot_case{"held_with_nothing_shown_takes_the_first", {F, R, F}, {0, 1, 0}, 1, true, false, -1, 1, true,
                  {F, S, F}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// Padding to powers of two

TEST(pad_to_power_of_two, repeats_the_last_column_and_row_once) {
    // Every pixel has its own value, so a wrong neighbour cannot pass for the right one. Both
    // sides go from 3 up to 4, the next power of two.
    const std::vector<std::uint32_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3 x 3
    std::vector<std::uint32_t> buffer;
    const padded_size size = pad_to_power_of_two(frame.data(), 3, 3, buffer);
    EXPECT_EQ(size.width, 4);
    EXPECT_EQ(size.height, 4);
    // The buffer may be larger than the padded frame. The check must stop the test here, since the
    // copy below reads 16 elements.
    ASSERT_GE(buffer.size(), 16u);
    const std::vector<std::uint32_t> first_rows(buffer.begin(), buffer.begin() + 16);
    // The index is row * 4 + column, so 3, 7 and 11 are the added column and 12 to 15 the added
    // row.
    EXPECT_EQ(first_rows[0], 1u);
    EXPECT_EQ(first_rows[3], 3u);  // column 3 repeats column 2
    EXPECT_EQ(first_rows[7], 6u);
    EXPECT_EQ(first_rows[11], 9u);
    EXPECT_EQ(first_rows[12], 7u);  // row 3 repeats row 2 ...
    EXPECT_EQ(first_rows[14], 9u);
    EXPECT_EQ(first_rows[15], 9u);  // ... with its repeated column
}

// Sides that are already powers of two stay as they are (4 x 4, 1 x 1), and each side is rounded
// up by itself: 5 x 4 becomes 8 x 4, and 4 x 5 becomes 4 x 8.
TEST(pad_to_power_of_two, sizes_and_buffer_reuse) {
    struct size_case {
        std::int32_t w, h, tw, th;
    };
    // Shared by all the cases, so the later, smaller frames are padded into a buffer that still
    // holds the earlier pixels.
    std::vector<std::uint32_t> buffer;
    // The largest frame has to come first, because the size check in the loop expects the buffer
    // it leaves behind.
    for (const size_case c : {size_case{640, 400, 1024, 512}, size_case{4, 4, 4, 4}, size_case{5, 4, 8, 4},
                              size_case{4, 5, 4, 8}, size_case{1, 1, 1, 1}}) {
        std::vector<std::uint32_t> frame(static_cast<std::size_t>(c.w * c.h));
        // Numbering from 1 tells each pixel from its neighbours and from a zeroed element.
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint32_t>(i + 1);
        const padded_size size = pad_to_power_of_two(frame.data(), c.w, c.h, buffer);
        EXPECT_EQ(size.width, c.tw);
        EXPECT_EQ(size.height, c.th);
        // The buffer only grows: the 640 x 400 case left it at 1024 x 512.
        EXPECT_GE(buffer.size(), 1024u * 512u);
        // Rows are c.tw apart in the buffer but c.w apart in the frame. For 5 x 4 the second row
        // starts at frame[5] and at buffer[8]; a copy that ignored the wider stride would fail
        // there.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(buffer[static_cast<std::size_t>(y * c.tw + x)], frame[static_cast<std::size_t>(y * c.w + x)]);
    }
}

// ---------------------------------------------------------------------------
// FreeGLUT's keys, as its callbacks hand them to key capture

using glut_keys = testing::fresh_state_test;

// Sends FreeGLUT's special-key numbers through on_glut_special_key as presses and releases, and
// looks at both results: the codes held meanwhile and the pairs left to read.
TEST_F(glut_keys, special_numbers_press_named_keys_and_modifier_keys) {
    struct row {
        const char* name;
        std::vector<int> presses;            // GLUT_KEY_* pressed in order, then released in reverse
        // Compared as a whole vector, so the codes must also come in the order of the presses.
        std::vector<std::int32_t> held;      // key codes held once all are pressed
        std::vector<std::vector<int>> read;  // the pairs read_key gives afterwards
    };
    // A named key is held under its scan code times 256, whatever modifier is down, while the pair
    // to read depends on the modifier: F1 gives 59 alone and 84 with Shift, though both are held
    // as 59 * 256. Modifier keys by themselves are held but leave nothing to read.
    const row rows[] = {
        {"F1", {GLUT_KEY_F1}, {59 * 256}, {{0, 59}}},
        {"F10", {GLUT_KEY_F10}, {68 * 256}, {{0, 68}}},
        {"F12", {GLUT_KEY_F12}, {0x86 * 256}, {{0, 134}}},
        {"Up", {GLUT_KEY_UP}, {0x48 * 256}, {{0, 72}}},
        {"PgDn", {GLUT_KEY_PAGE_DOWN}, {0x51 * 256}, {{0, 81}}},
        {"End", {GLUT_KEY_END}, {0x4F * 256}, {{0, 79}}},
        {"Shift+F1", {GLUT_KEY_SHIFT_L, GLUT_KEY_F1}, {KEY_LEFT_SHIFT, 59 * 256}, {{0, 84}}},
        {"right Ctrl+Left", {GLUT_KEY_CTRL_R, GLUT_KEY_LEFT}, {KEY_RIGHT_CTRL, 0x4B * 256}, {{0, 115}}},
        {"Alt+Home", {GLUT_KEY_ALT_L, GLUT_KEY_HOME}, {KEY_LEFT_ALT, 0x47 * 256}, {{0, 0x97}}},
        {"right Shift and right Alt", {GLUT_KEY_SHIFT_R, GLUT_KEY_ALT_R}, {KEY_RIGHT_SHIFT, KEY_RIGHT_ALT}, {}},
        {"left Ctrl", {GLUT_KEY_CTRL_L}, {KEY_LEFT_CTRL}, {}},
        // Delete comes as the character 127; Num Lock's toggle is read.
        {"numbers key capture has no key for",
         {GLUT_KEY_NUM_LOCK, GLUT_KEY_BEGIN, GLUT_KEY_DELETE, 0, 13, 99, 118, 200},
         {},
         {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const int key : r.presses) on_glut_special_key(key, true);
        EXPECT_EQ(held_key_codes(), r.held);
        // The modifier was pressed first and so is released last, as a hand would do it.
        for (auto key = r.presses.rbegin(); key != r.presses.rend(); ++key) on_glut_special_key(*key, false);
        // Read after the releases, so this also shows that letting go of a key neither removes its
        // pair nor adds another. The rows share one fixture, and a pair left unread would turn up
        // in the next row.
        EXPECT_EQ(testing::drain_keys(), r.read);
        EXPECT_TRUE(held_key_codes().empty());
    }
}

// The last row sets all three at once and shows that each bit is translated independently of the
// others.
TEST(glut_modifiers, become_the_programs_bits) {
    const std::pair<int, int> rows[] = {
        {0, 0},
        {GLUT_ACTIVE_SHIFT, MODIFIER_SHIFT},
        {GLUT_ACTIVE_CTRL, MODIFIER_CTRL},
        {GLUT_ACTIVE_ALT, MODIFIER_ALT},
        {GLUT_ACTIVE_SHIFT | GLUT_ACTIVE_CTRL | GLUT_ACTIVE_ALT, MODIFIER_SHIFT | MODIFIER_CTRL | MODIFIER_ALT},
    };
    for (const auto& [glut, program] : rows) EXPECT_EQ(modifiers_of_glut(glut), program) << glut;
}

// ---------------------------------------------------------------------------
// The program frame

TEST(executable_folder, cuts_at_the_last_separator) {
    // Both slashes and the colon count as separators, and the last one in the path decides. A
    // slash is dropped, but a colon stays, so C:sw.exe gives C: with its colon. In /a/b:c/d the
    // last separator is a slash, so the earlier colon is just part of the folder. A path without a
    // separator comes back whole.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/snarkwobble", "/usr/bin"},
        {"C:\\games\\sw.exe", "C:\\games"},
        {"C:sw.exe", "C:"},
        {"snarkwobble", "snarkwobble"},
        {"/a/b:c/d", "/a/b:c"},
        {"a/b:c", "a/b:"},
        {"dir/", "dir"},
        {"build\\x/y\\z", "build\\x/y"},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(executable_folder(path), folder) << path;
}

class command_line : public testing::fresh_state_test {
protected:
    // Builds an argument array as main receives it and returns the joined line. args is taken by
    // value because the array needs writable char pointers; they point into these strings, which
    // must stay unchanged until the call is over.
    std::string built(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // The closing null pointer that argv has in main. It is not counted in the argument count
        // passed below.
        argv.push_back(nullptr);
        runtime_string* line = build_command_line(static_cast<int>(args.size()), argv.data());
        // Copies the text out before the runtime string is freed.
        std::string text(line->text());
        // The line is not a temporary, so it outlives release_temporaries and has to be freed by
        // hand.
        EXPECT_FALSE(line->temporary);
        free_string(line);
        return text;
    }
};

// The program name is left out and one space stands between arguments, with none before the first.
// Options meant for FreeGLUT stay in the line, and bytes above 127 pass through unchanged.
TEST_F(command_line, joins_the_arguments_after_the_program_name) {
    EXPECT_EQ(built({"snarkwobble", "a", "b", "c"}), "a b c");
    EXPECT_EQ(built({"snarkwobble"}), "");
    EXPECT_EQ(built({"snarkwobble", "", "x"}), " x");
    EXPECT_EQ(built({"snarkwobble", "-geometry", "640x400+0+0", "\xE9t\xE9"}), "-geometry 640x400+0+0 \xE9t\xE9");
}

// The option has to match -display in full: a second dash, a shortened form or an equals sign at
// the end does not count. The search starts after the program name.
TEST(names_a_display, finds_the_option_freeglut_opens_the_display_by) {
    struct option_case {
        std::vector<std::string> args;
        bool names;
    };
    const option_case cases[] = {
        {{"snarkwobble"}, false},
        {{"snarkwobble", "-display", ":3"}, true},
        {{"snarkwobble", "-geometry", "640x400", "-display", "host:0.1"}, true},
        {{"snarkwobble", "--display", ":3"}, false},
        {{"snarkwobble", "-displa", "-display="}, false},
        {{"-display", "a"}, false},  // the program's own name is no option
    };
    // A copy of each case, because the cases are const and argv needs writable strings.
    for (auto c : cases) {
        std::vector<char*> argv;
        for (auto& a : c.args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(names_a_display(static_cast<int>(c.args.size()), argv.data()), c.names) << c.args.back();
    }
}

// Stricter than names_a_display: it steps over the values of other options and returns the name
// itself. In -geometry -display :3 the word -display is used up as the geometry's value, so no
// display is named.
TEST(display_option, names_the_display_freeglut_opens_the_window_on) {
    struct option_case {
        std::vector<std::string> args;
        // Empty when no display is named, which keeps that case apart from a name without
        // characters.
        std::optional<std::string> named;
    };
    const option_case cases[] = {
        {{"snarkwobble"}, std::nullopt},
        {{"snarkwobble", "-display", ":3"}, ":3"},
        {{"snarkwobble", "-geometry", "640x400", "-display", "host:0.1"}, "host:0.1"},
        {{"snarkwobble", "-display", ":3", "-display", ":4"}, ":4"},     // FreeGLUT keeps the last
        {{"snarkwobble", "-geometry", "-display", ":3"}, std::nullopt},  // the geometry's value
        {{"snarkwobble", "-display"}, std::nullopt},                     // FreeGLUT reports the missing name itself
        {{"snarkwobble", "--display", ":3"}, std::nullopt},
        {{"-display", "a"}, std::nullopt},  // the program's own name is no option
    };
    for (auto c : cases) {
        std::vector<char*> argv;
        for (auto& a : c.args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(display_option(static_cast<int>(c.args.size()), argv.data()), c.named) << c.args.back();
    }
}

// ---------------------------------------------------------------------------
// The time base: a scripted wall clock.

struct time_base_case {
    const char* name;
    // An empty entry is a read that fails.
    std::vector<std::optional<std::int64_t>> readings;  // what successive reads return
    // Empty when the conversion fails. Rows that must never reach the conversion still give 5'000
    // here, so a wrongly used value would show up in the offset.
    std::optional<std::int64_t> offset_of_second;       // what the conversion gives
    std::size_t reads;                                  // reads start-up must make
    std::optional<std::int64_t> converted;              // the second it must convert, if any
    // The milliseconds since midnight that must end up in startup_record, or 0 when the clock or
    // the conversion fails.
    std::int32_t day_offset_ms;
};

class time_base_table : public ::testing::TestWithParam<time_base_case> {};

// take_time_base gets a wall_clock whose two functions are replaced: one plays back the readings,
// the other notes which second it was asked to convert. With 100, 100, 100, 101 it must read four
// times, stop at the first change, and convert 101 rather than 100.
TEST_P(time_base_table, starts_at_the_turn_of_a_second) {
    const time_base_case& c = GetParam();
    std::size_t reads = 0;
    std::vector<std::int64_t> converted;
    wall_clock clock;
    clock.read_seconds = [&]() -> std::optional<std::int64_t> {
        // Past the script the clock keeps its last answer: a start-up that
        // reads on would be caught by the count.
        const auto& r = c.readings[std::min(reads, c.readings.size() - 1)];
        ++reads;
        return r;
    };
    clock.day_offset_ms = [&](std::int64_t second) {
        converted.push_back(second);
        return c.offset_of_second;
    };
    // No row expects -1, so a run that stored nothing would be noticed, even where the right
    // answer is 0.
    startup_record.day_offset_ms = -1;
    // Ticks taken on both sides of the call enclose the start_ticks it records. The bounds are
    // inclusive because all three can fall on the same tick.
    const std::int64_t before = get_ticks();
    take_time_base(clock);
    const std::int64_t after = get_ticks();

    EXPECT_EQ(reads, c.reads);
    if (c.converted) {
        // Comparing with a one-element vector checks the second and also that it was converted
        // just once.
        EXPECT_EQ(converted, std::vector<std::int64_t>{*c.converted});
    } else {
        EXPECT_TRUE(converted.empty());
    }
    EXPECT_EQ(startup_record.day_offset_ms, c.day_offset_ms);
    EXPECT_GE(startup_record.start_ticks, static_cast<std::int32_t>(before));
    EXPECT_LE(startup_record.start_ticks, static_cast<std::int32_t>(after));
}

// The wait ends at the first reading that differs from the one before, so the least number of
// reads on a working clock is two. A failed read ends it at once with offset 0 and no conversion.
// The largest offset is 86'399 * 1000 = 86'399'000, well within 32 bits.
INSTANTIATE_TEST_SUITE_P(
    cases, time_base_table,
    ::testing::Values(
        // 13:46:40 is second 49600 of the day.
        time_base_case{"waits_for_the_next_second", {100, 100, 100, 101}, 49'600'000, 4, 101, 49'600'000},
        time_base_case{"already_turning", {7, 8}, 0, 2, 8, 0},
        time_base_case{"unreadable_clock_skips_the_wait", {std::nullopt}, 5'000, 1, std::nullopt, 0},
        time_base_case{"clock_lost_during_the_wait", {100, 100, std::nullopt}, 5'000, 3, std::nullopt, 0},
        time_base_case{"failed_conversion_gives_0", {100, 101}, std::nullopt, 2, 101, 0},
        time_base_case{"last_second_of_the_day", {86'398, 86'399}, 86'399'000, 2, 86'399, 86'399'000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace snarkwobble
