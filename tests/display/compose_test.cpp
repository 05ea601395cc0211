// Frame composition from hand-built snapshots of the display page, checked
// pixel by pixel against the reference renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "display/display.h"
#include "runtime/allocation_faults.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "tests/display/frame_reference.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::cell;
using testing::frame_matches;
using testing::newest_frame;
using testing::reference_render;
using testing::rows_of_colour;
using testing::startup_snapshot;

// Entries 0 and 7 of text_palette with full alpha, so these are the background and foreground of
// attribute 0x07, which startup_snapshot gives each cell.
constexpr std::uint32_t BLACK = 0xFF000000u, LIGHT_GREY = 0xFFAAAAAAu;

// The tests work on the shared globals `frames` and `composition`, so one compose call starts from
// what the call before left behind. Tests that loop over a table call testing::fresh_composition
// at the top of each turn, which keeps one row's outcome from depending on the row before.
class compose_test : public testing::fresh_state_test {
protected:
    // The blink phase follows the loop's count; set it as the loop would.
    composition_result compose(const display_snapshot& page, int phase) {
        // Count 8 stands for phase 1 and count 0 for phase 0. The reference renderer is given the
        // phase itself, so the two drawings can agree only while the composer puts count 8 in the
        // phase that shows the cursor and hides blinking characters.
        composition.display_count = phase != 0 ? 8 : 0;
        return compose_snapshot(page);
    }
    ::testing::AssertionResult composes_as_reference(const display_snapshot& page, int phase) {
        // The result is ignored on purpose of the comparison: after an unchanged composition the
        // newest frame is still the earlier one, and it must match the page just the same. Tests
        // that care whether a frame was published call compose themselves.
        compose(page, phase);
        return frame_matches(newest_frame(), reference_render(page, phase));
    }
};

// ---------------------------------------------------------------------------
struct glyph_probe {
    const char* table;
    int glyph;
    // One byte per pixel row, top row first; the reference renderer reads bit 7 as the leftmost
    // pixel.
    std::vector<std::uint8_t> rows;
};

TEST(glyph_tables, probes_read_as_the_rom_fonts) {
    const glyph_probe probes[] = {
        {"8x16", 65, {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
        {"8x16", 48, {0x00, 0x00, 0x38, 0x6C, 0xC6, 0xC6, 0xD6, 0xD6, 0xC6, 0xC6, 0x6C, 0x38, 0x00, 0x00, 0x00, 0x00}},
        {"8x8", 65, {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
    };
    for (const auto& probe : probes) {
        // The string_view makes == compare characters; on two plain const char pointers it would
        // compare addresses.
        const bool tall = std::string_view(probe.table) == "8x16";
        // Glyphs lie back to back, 16 bytes each in the tall table and 8 in the other, so glyph 65
        // starts at byte 1040 of the first and byte 520 of the second.
        const std::uint8_t* glyph =
            tall ? vga_8x16_glyphs.data() + probe.glyph * 16 : cga_8x8_glyphs.data() + probe.glyph * 8;
        EXPECT_EQ(std::vector<std::uint8_t>(glyph, glyph + probe.rows.size()), probe.rows)
            << probe.table << " glyph " << probe.glyph;
    }
}

// An odd font number is the even one below it at double width: 8 gives 8 x 8 and 9 gives 16 x 8. A
// number outside the six known fonts, negative ones included, yields 0 x 0 instead of an error, so
// a zero size is how a caller can tell.
TEST(glyph_tables, font_metrics_by_number) {
    struct row {
        std::int32_t font, width, height;
    };
    // clang-format off
    const row table[] = {
        {.font = 8, .width = 8, .height = 8},
        {.font = 9, .width = 16, .height = 8},
        {.font = 14, .width = 8, .height = 14},
        {.font = 15, .width = 16, .height = 14},
        {.font = 16, .width = 8, .height = 16},
        {.font = 17, .width = 16, .height = 16},
        {.font = 0, .width = 0, .height = 0},
        {.font = 10, .width = 0, .height = 0},
        {.font = 32, .width = 0, .height = 0},
        {.font = -16, .width = 0, .height = 0}
    };
    // clang-format on
    for (const auto& r : table) {
        const font_metrics m = metrics_of_font(r.font);
        EXPECT_EQ(m.width, r.width) << "font " << r.font;
        EXPECT_EQ(m.height, r.height) << "font " << r.font;
    }
}

// ---------------------------------------------------------------------------
TEST_F(compose_test, first_composition_draws_the_startup_page_in_full) {
    const display_snapshot page = startup_snapshot();
    ASSERT_EQ(compose(page, 0), composition_result::published);
    // The highest FREE slot is taken, with the first serial, and published.
    EXPECT_EQ(frames.slots[2].frame_state, READY);
    // Serials start at 1, which leaves 0 in latest_serial to mean that nothing has been composed
    // yet.
    EXPECT_EQ(frames.slots[2].frame_serial, 1u);
    EXPECT_EQ(frames.latest_serial.load(), 1u);
    EXPECT_EQ(frames.next_serial, 2u);
    const software_frame& frame = frames.slots[2];
    // 80 columns of 8 pixels and 25 rows of 16. These are assertions that stop the test, because
    // the scan below reads 640 * 400 pixels and would run past a smaller frame.
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 400);
    // Capacity is compared in bytes, four to a pixel, so at least 1,024,000; a slot may hold more
    // than the frame needs.
    EXPECT_GE(frame.capacity, 640 * 400 * 4);
    // Light grey spaces on black: no foreground pixel anywhere.
    EXPECT_TRUE(
        std::all_of(frame.pixels.get(), frame.pixels.get() + 640 * 400, [](std::uint32_t p) { return p == BLACK; }));
    EXPECT_TRUE(frame_matches(&frame, reference_render(page, 0)));
}

// A page holding every attribute byte, under both phases, with a cursor.
TEST_F(compose_test, every_attribute_byte_matches_the_reference) {
    for (int phase : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "phase " << phase);
        // Starting afresh makes the phase 1 frame a first composition too, rather than an update
        // of the phase 0 frame.
        testing::fresh_composition();
        display_snapshot page = startup_snapshot();
        // The 2000 cells run through the 256 attributes more than seven times. As 7 is odd, i * 7
        // + 3 also takes each of the 256 byte values, so the whole character set is drawn, each
        // character paired with one fixed attribute.
        for (std::size_t i = 0; i < page.cells.size(); ++i)
            page.cells[i] = {static_cast<std::uint8_t>(i * 7 + 3), static_cast<std::uint8_t>(i)};
        page.cursor_visible = 1;
        page.cursor_row = 9;  // attribute 0x8x: the cursor over a blinking cell
        // Row 9, column 50 is index 8 * 80 + 49 = 689, and 689 mod 256 is 0xB1: the top bit makes
        // the cell blink, and foreground 1 differs from background 3, so the cursor stands out.
        page.cursor_col = 50;
        // Shape 0..7 is the full block on 16-row cells, so the cursor covers the whole cell in
        // phase 1.
        page.cursor_start = 0;
        page.cursor_stop = 7;
        EXPECT_TRUE(composes_as_reference(page, phase));
    }
}

// The low four bits of an attribute pick the foreground, bits 4 to 6 the background, and bit 7
// makes the character blink. So 0x8A is colour 10 on colour 0, blinking: in phase 1 its lit pixels
// turn to the background. 0x1E is colour 14 on colour 1 with bit 7 clear, so phase 1 leaves it
// alone.
TEST_F(compose_test, colours_of_the_chat_and_a_blinking_attribute) {
    struct row {
        std::uint8_t attribute;
        int phase;
        std::uint32_t foreground, background;
    };
    // clang-format off
    const row table[] = {
        {.attribute = 0x02, .phase = 0, .foreground = 0xFF00AA00, .background = BLACK},
        {.attribute = 0x03, .phase = 0, .foreground = 0xFF00AAAA, .background = BLACK},
        {.attribute = 0x07, .phase = 0, .foreground = LIGHT_GREY, .background = BLACK},
        {.attribute = 0x02, .phase = 1, .foreground = 0xFF00AA00, .background = BLACK},
        {.attribute = 0x8A, .phase = 0, .foreground = 0xFF55FF55, .background = BLACK},
        {.attribute = 0x8A, .phase = 1, .foreground = BLACK, .background = BLACK},
        {.attribute = 0x1E, .phase = 1, .foreground = 0xFFFFFF55, .background = 0xFF0000AA},
    };
    // clang-format on
    for (const auto& r : table) {
        SCOPED_TRACE(::testing::Message() << "attribute " << int(r.attribute) << " phase " << r.phase);
        // Each row needs a new first frame, as newest_frame would otherwise also be satisfied by a
        // frame left from the row before.
        testing::fresh_composition();
        display_snapshot page = startup_snapshot();
        cell(page, 3, 4) = {'A', r.attribute};
        compose(page, r.phase);
        const software_frame* frame = newest_frame();
        ASSERT_NE(frame, nullptr);
        // Row 7 of 'A' is FE: columns 0..6 lit, column 7 not; row 0 is blank.
        const std::size_t top = static_cast<std::size_t>(2 * 16) * 640 + 3 * 8;
        EXPECT_EQ(frame->pixels[top + 7 * 640 + 0], r.foreground);
        EXPECT_EQ(frame->pixels[top + 7 * 640 + 7], r.background);
        EXPECT_EQ(frame->pixels[top], r.background);
    }
}

// ---------------------------------------------------------------------------
struct shape_case {
    // Start and stop are the cursor settings under test and height is the cell's height in pixel
    // rows.
    int start, stop, height;
    // Both ends are 0-based rows within the cell and inclusive, so 13 and 14 mean two rows.
    int first, last;  // first > last: no row
};

TEST(cursor_shape, every_case_of_the_table) {
    // clang-format off
    const shape_case table[] = {
        // 16-row cells: the bottom row is 14
        {.start = 5, .stop = 0, .height = 16, .first = 1, .last = 0},    // E = 0, S != 0: none
        {.start = 0, .stop = 0, .height = 16, .first = 0, .last = 0},    // E = 0, S = 0: row 0
        {.start = 7, .stop = 2, .height = 16, .first = 2, .last = 15},   // 0 < E < S
        {.start = 3, .stop = 3, .height = 16, .first = 3, .last = 3},    // S = E <= 3
        {.start = 1, .stop = 1, .height = 16, .first = 1, .last = 1},
        {.start = 4, .stop = 4, .height = 16, .first = 14, .last = 14},  // S = E >= 4: the default shape
        {.start = 12, .stop = 12, .height = 16, .first = 14, .last = 14},
        {.start = 6, .stop = 7, .height = 16, .first = 13, .last = 14},  // S >= 3, E = S + 1
        {.start = 3, .stop = 4, .height = 16, .first = 13, .last = 14},
        {.start = 3, .stop = 5, .height = 16, .first = 12, .last = 14},  // E = S + 2
        {.start = 4, .stop = 10, .height = 16, .first = 8, .last = 15},  // E >= S + 3: lower half
        {.start = 3, .stop = 31, .height = 16, .first = 8, .last = 15},
        {.start = 2, .stop = 3, .height = 16, .first = 2, .last = 3},    // S = 2
        {.start = 2, .stop = 4, .height = 16, .first = 12, .last = 14},
        {.start = 2, .stop = 9, .height = 16, .first = 2, .last = 15},
        {.start = 0, .stop = 3, .height = 16, .first = 0, .last = 3},    // S <= 1, E <= 3
        {.start = 1, .stop = 2, .height = 16, .first = 1, .last = 2},
        {.start = 0, .stop = 7, .height = 16, .first = 0, .last = 15},   // S <= 1, E >= 4: full block
        {.start = 1, .stop = 31, .height = 16, .first = 1, .last = 15},
        {.start = 31, .stop = 20, .height = 16, .first = 1, .last = 0},  // starts below the cell
        // 14- and 8-row cells: the bottom row is the last
        {.start = 4, .stop = 4, .height = 14, .first = 13, .last = 13},
        {.start = 6, .stop = 7, .height = 14, .first = 12, .last = 13},
        {.start = 4, .stop = 10, .height = 14, .first = 7, .last = 13},
        {.start = 2, .stop = 4, .height = 14, .first = 11, .last = 13},
        {.start = 4, .stop = 4, .height = 8, .first = 7, .last = 7},
        {.start = 3, .stop = 4, .height = 8, .first = 6, .last = 7},
        {.start = 4, .stop = 10, .height = 8, .first = 4, .last = 7},
        {.start = 7, .stop = 2, .height = 8, .first = 2, .last = 7},
        {.start = 12, .stop = 9, .height = 8, .first = 1, .last = 0},
    };
    // clang-format on
    for (const auto& c : table) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " stop " << c.stop << " height " << c.height);
        const cursor_rows rows = cursor_shape_rows(c.start, c.stop, c.height);
        // For a hidden cursor the test asks just that the span is empty, not which empty span
        // comes back; the 1 and 0 in the table are a marker, not expected values.
        if (c.first > c.last) {
            EXPECT_GT(rows.first, rows.last);
        } else {
            EXPECT_EQ(rows.first, c.first);
            EXPECT_EQ(rows.last, c.last);
        }
        // Checking the reference against this same table matters because the drawing tests compare
        // the composer with the reference: a mistake shared by both would pass there, but not
        // here. For a 1, 0 entry the right side is false on each row, so the reference must cover
        // none.
        for (int row = 0; row < c.height; ++row)  // the reference renderer reads the table the same way
            EXPECT_EQ(testing::reference_cursor_covers(c.start, c.stop, c.height, row), row >= c.first && row <= c.last)
                << "row " << row;
    }
}

TEST_F(compose_test, cursor_shapes_as_drawn_on_16_row_cells) {
    // The fields are start, stop, height, first and last, as in the table above; the page uses
    // font 16, so the height is 16 throughout.
    const shape_case table[] = {
        {0, 7, 16, 0, 15}, {6, 7, 16, 13, 14}, {5, 0, 16, 1, 0},
        {7, 2, 16, 2, 15}, {4, 10, 16, 8, 15}, {4, 4, 16, 14, 14},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " stop " << c.stop);
        testing::fresh_composition();
        display_snapshot page = startup_snapshot();
        page.cursor_visible = 1;
        page.cursor_row = 7;
        page.cursor_col = 33;
        page.cursor_start = static_cast<std::uint8_t>(c.start);
        page.cursor_stop = static_cast<std::uint8_t>(c.stop);
        // The page holds nothing but spaces, so in phase 1 light grey can come only from the
        // cursor.
        ASSERT_TRUE(composes_as_reference(page, 1));
        std::vector<int> expected;
        // For the 1, 0 entry the loop body never runs, and the empty list then demands that no row
        // is lit.
        for (int row = c.first; row <= c.last; ++row) expected.push_back(row);
        EXPECT_EQ(rows_of_colour(*newest_frame(), 7, 33, 8, 16, LIGHT_GREY), expected);
        // Phase 0 hides it.
        ASSERT_TRUE(composes_as_reference(page, 0));
        // No fresh start comes between the two phases, so this also proves that the later
        // composition wipes the cursor drawn by the earlier one.
        EXPECT_TRUE(rows_of_colour(*newest_frame(), 7, 33, 8, 16, LIGHT_GREY).empty());
    }
}

// The cursor takes the attribute's foreground even when blinking hides the character.
TEST_F(compose_test, cursor_over_a_hidden_blinking_character) {
    display_snapshot page = startup_snapshot();
    // Foreground 12 on black with the blink bit set, so in phase 1 the 'A' itself vanishes.
    cell(page, 2, 2) = {'A', 0x8C};
    page.cursor_visible = 1;
    page.cursor_row = 2;
    page.cursor_col = 2;
    ASSERT_TRUE(composes_as_reference(page, 1));
    // Colour 12 is 0xFFFF5555. The cursor keeps its start-up shape, 4..4, which on a 16-row cell
    // is the single row 14.
    EXPECT_EQ(rows_of_colour(*newest_frame(), 2, 2, 8, 16, 0xFFFF5555), std::vector<int>{14});
    // The other 15 rows must be wholly black, which they could not be if a part of the 'A' still
    // showed.
    EXPECT_EQ(rows_of_colour(*newest_frame(), 2, 2, 8, 16, BLACK).size(), 15u);
}

// A flag of 2 moves the drawn cursor to column 1 of the next row whatever column it is held at, as
// the last table entry shows from column 10. On row 25 there is no next row, so nothing moves; a
// flag of 1 has no effect on the drawing.
TEST_F(compose_test, deferred_newline_moves_the_drawn_cursor) {
    struct row {
        int cursor_row, cursor_col, deferred_newline;
        int drawn_row, drawn_col;
    };
    const row table[] = {
        {5, 80, 2, 6, 1},     // held at the end of row 5: drawn at the start of row 6
        {25, 80, 2, 25, 80},  // on the last row it stays where it is held
        {5, 80, 1, 5, 80},    // held without the display's flag
        {24, 10, 2, 25, 1},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(::testing::Message() << "row " << r.cursor_row << " deferred " << r.deferred_newline);
        testing::fresh_composition();
        display_snapshot page = startup_snapshot();
        page.cursor_visible = 1;
        page.cursor_row = static_cast<std::int16_t>(r.cursor_row);
        page.cursor_col = static_cast<std::int16_t>(r.cursor_col);
        page.deferred_newline = static_cast<std::uint8_t>(r.deferred_newline);
        ASSERT_TRUE(composes_as_reference(page, 1));
        EXPECT_EQ(rows_of_colour(*newest_frame(), r.drawn_row, r.drawn_col, 8, 16, LIGHT_GREY), std::vector<int>{14});
        // When the row is the same, the held cell and the drawn cell are one and do show the
        // cursor, so the check for an empty cell applies only after a move.
        if (r.drawn_row != r.cursor_row) {
            EXPECT_TRUE(rows_of_colour(*newest_frame(), r.cursor_row, r.cursor_col, 8, 16, LIGHT_GREY).empty());
        }
    }
}

// ---------------------------------------------------------------------------
TEST_F(compose_test, nothing_changed_touches_no_pixel_and_frees_the_slot) {
    const display_snapshot page = startup_snapshot();
    ASSERT_EQ(compose(page, 0), composition_result::published);
    // A copy, because the frame's pixels stay in the slot, where a later composition could write
    // over them.
    const std::vector<std::uint32_t> before(frames.slots[2].pixels.get(), frames.slots[2].pixels.get() + 640 * 400);

    // The second composition takes slot 1, now the highest FREE one, finds nothing to draw and
    // gives the slot back.
    ASSERT_EQ(compose(page, 0), composition_result::unchanged);
    // An unchanged composition still uses up a serial, so latest_serial can run ahead of the frame
    // on show: it is 2 here while the READY slot holds serial 1.
    EXPECT_EQ(frames.latest_serial.load(), 2u);
    EXPECT_EQ(frames.slots[1].frame_serial, 2u);
    EXPECT_EQ(frames.slots[1].frame_state, FREE);
    EXPECT_EQ(frames.slots[1].pixels, nullptr);  // no storage was even allocated
    EXPECT_EQ(frames.slots[1].capacity, 0);
    EXPECT_EQ(frames.slots[2].frame_state, READY);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), frames.slots[2].pixels.get()));

    ASSERT_EQ(compose(page, 0), composition_result::unchanged);
    EXPECT_EQ(frames.latest_serial.load(), 3u);
}

// Only a blink phase change: every blinking cell is redrawn, nothing else needed.
TEST_F(compose_test, blinking_cells_follow_the_phase) {
    display_snapshot page = startup_snapshot();
    cell(page, 10, 10) = {'X', 0x8A};
    // Same colours as the cell beside it but without the blink bit, so it must look alike in both
    // phases.
    cell(page, 10, 11) = {'Y', 0x0A};
    // The sequence covers a first drawing, a turn, a repeat of the same phase, the turn back and
    // one more turn. The repeat changes nothing on the page, and the frame already there has to
    // match.
    for (int phase : {0, 1, 1, 0, 1}) EXPECT_TRUE(composes_as_reference(page, phase)) << "phase " << phase;
}

TEST_F(compose_test, a_palette_change_redraws_every_cell) {
    display_snapshot page = startup_snapshot();
    ASSERT_TRUE(composes_as_reference(page, 0));
    // No cell differs from the last composition, so a comparison of characters and attributes
    // alone would miss this change.
    page.palette[0] = 0xFF123456u;  // every background
    ASSERT_EQ(compose(page, 0), composition_result::published);
    const software_frame* frame = newest_frame();
    EXPECT_TRUE(frame_matches(frame, reference_render(page, 0)));
    // With spaces everywhere and the cursor hidden, the frame must be one flat colour; a single
    // old pixel means a cell was skipped.
    EXPECT_TRUE(std::all_of(frame->pixels.get(), frame->pixels.get() + 640 * 400,
                            [](std::uint32_t p) { return p == 0xFF123456u; }));
}

TEST_F(compose_test, a_moved_cursor_leaves_nothing_behind) {
    display_snapshot page = startup_snapshot();
    page.cursor_visible = 1;
    page.cursor_row = 24;
    page.cursor_col = 2;
    ASSERT_TRUE(composes_as_reference(page, 1));
    page.cursor_col = 3;  // only the cursor moves; no cell changes
    // The phase is 1, so the cursor is showing and its move counts as a change worth a frame.
    ASSERT_EQ(compose(page, 1), composition_result::published);
    EXPECT_TRUE(frame_matches(newest_frame(), reference_render(page, 1)));
    EXPECT_TRUE(rows_of_colour(*newest_frame(), 24, 2, 8, 16, LIGHT_GREY).empty());
    EXPECT_EQ(rows_of_colour(*newest_frame(), 24, 3, 8, 16, LIGHT_GREY), std::vector<int>{14});
}

// Which cells a composition drew: the frame it starts from is painted in a
// colour no cell has, so every cell it kept still shows only that colour.
// Cells are (row, column), 1-based.
using cell_list = std::vector<std::pair<int, int>>;
::testing::AssertionResult drawn_cells(const software_frame& frame, std::uint32_t marker, cell_list& drawn) {
    // The scan is fixed to 80 x 25 cells of 8 x 16 pixels, so it fits only frames of the start-up
    // size. It goes row by row and left to right, and the expected lists have to be in that order
    // to compare equal.
    drawn.clear();
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            // Counts the pixel rows that are still wholly marker: 16 means the cell was kept, 0
            // that it was redrawn.
            const auto marked = testing::rows_of_colour(frame, row, column, 8, 16, marker).size();
            if (marked == 0) {
                drawn.push_back({row, column});
            } else if (marked != 16) {
                // A count from 1 to 15 means some rows were overwritten and others not. Cells are
                // expected to be drawn whole or left alone, so this fails instead of being listed.
                return ::testing::AssertionFailure() << "cell " << row << "," << column << " is partly drawn";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A reused slot gets only the cells that differ from what it holds: typing
// one character with the cursor showing draws two cells, a cursor that moves
// while it is not drawn draws none.
TEST_F(compose_test, redraws_only_changed_blinking_and_cursor_cells) {
    // Not among the 16 colours of text_palette, so a drawn pixel cannot be mistaken for a kept
    // one.
    constexpr std::uint32_t MARKER = 0xFF0A0B0Cu;
    struct row {
        const char* name;
        bool cursor_visible;
        int phase_before, phase_after;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*edit)(display_snapshot&);
        cell_list expected;
    };
    // clang-format off
    const row table[] = {
        {"typing, cursor showing", true, 1, 1,
         [](display_snapshot& p) { cell(p, 24, 2) = {'x', 0x07}, p.cursor_col = 3; }, {{24, 2}, {24, 3}}},
        {"typing, cursor in its dark phase", true, 0, 0,
         [](display_snapshot& p) { cell(p, 24, 2) = {'x', 0x07}, p.cursor_col = 3; }, {{24, 2}}},
        {"cursor moves, showing", true, 1, 1, [](display_snapshot& p) { p.cursor_col = 10; }, {{24, 2}, {24, 10}}},
        {"cursor moves in its dark phase", true, 0, 0, [](display_snapshot& p) { p.cursor_col = 10; }, {}},
        {"cursor moves while not visible", false, 1, 1, [](display_snapshot& p) { p.cursor_col = 10; }, {}},
        {"cursor held for the next row", true, 1, 1,
         [](display_snapshot& p) { p.cursor_col = 80, p.deferred_newline = 2; }, {{24, 2}, {25, 1}}},
        {"the phase turns", true, 0, 1, [](display_snapshot&) {}, {{10, 10}, {24, 2}}},
        {"the phase turns back", true, 1, 0, [](display_snapshot&) {}, {{10, 10}, {24, 2}}},
        {"a cell elsewhere", true, 1, 1, [](display_snapshot& p) { cell(p, 5, 5) = {'q', 0x1E}; }, {{5, 5}}},
    };
    // clang-format on
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        testing::fresh_composition();
        display_snapshot page = startup_snapshot();
        // This cell tells a turn of the phase from other edits: it is expected in the two entries
        // where the phase differs and must stay untouched in the rest.
        cell(page, 10, 10) = {'B', 0x8A};  // blinks
        page.cursor_visible = r.cursor_visible ? 1 : 0;
        page.cursor_row = 24;
        page.cursor_col = 2;
        ASSERT_EQ(compose(page, r.phase_before), composition_result::published);
        // After a fresh start and one composition a single slot is READY, so the search has just
        // one candidate.
        software_frame* held = nullptr;
        for (auto& slot : frames.slots)
            if (slot.frame_state == READY) held = &slot;
        ASSERT_NE(held, nullptr);
        // The other slots hold newer frames the window has not taken, so the
        // next composition reuses this one, the oldest READY.
        for (auto& slot : frames.slots)
            if (&slot != held) slot.frame_state = READY, slot.frame_serial = 100;
        // The paint goes in behind the composer's back: it still takes the slot to show the page
        // as last drawn, so it leaves unchanged cells alone and the marker survives in them. It
        // has to happen after the first composition and before the second.
        std::fill_n(held->pixels.get(), 640 * 400, MARKER);

        r.edit(page);
        // The entries with an empty list expect a published frame as well, though not one of its
        // cells is drawn.
        ASSERT_EQ(compose(page, r.phase_after), composition_result::published);
        // If another slot had been used, the marker would be untouched in this one and the scan
        // would say nothing about the composition.
        ASSERT_EQ(held->frame_serial, frames.latest_serial.load()) << "the slot was reused";
        cell_list drawn;
        ASSERT_TRUE(drawn_cells(*held, MARKER, drawn));
        EXPECT_EQ(drawn, r.expected);
    }
}

TEST_F(compose_test, a_new_text_mode_draws_in_full) {
    display_snapshot page = startup_snapshot();
    ASSERT_EQ(compose(page, 0), composition_result::published);
    ASSERT_EQ(compose(page, 0), composition_result::unchanged);
    // The page looks the same as before, so the raised generation is the sole reason for a new
    // frame. The composition after it must be unchanged again, which shows that the new generation
    // is remembered.
    page.mode_generation += 1;
    EXPECT_EQ(compose(page, 0), composition_result::published);
    EXPECT_EQ(compose(page, 0), composition_result::unchanged);
}

// A few hundred random edits; each incremental frame must equal a full drawing.
TEST_F(compose_test, incremental_frames_equal_full_redraws_over_random_edits) {
    // A fixed seed, so a failing step can be run again. The standard fixes the numbers mt19937
    // yields, and taking a remainder avoids library distributions, whose results may differ
    // between implementations.
    std::mt19937 random(20240605);
    // Yields 0 to n - 1, so n must be at least 1.
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    display_snapshot page = startup_snapshot();
    page.cursor_visible = 1;
    int phase = 0;
    int published = 0;
    ASSERT_TRUE(composes_as_reference(page, phase));
    for (int step = 0; step < 400; ++step) {
        switch (below(8)) {
            case 0:
            case 1: page.cells[below(2000)].character = static_cast<std::uint8_t>(below(256)); break;
            case 2: page.cells[below(2000)].attribute = static_cast<std::uint8_t>(below(256)); break;
            case 3:
                page.cursor_row = static_cast<std::int16_t>(1 + below(25));
                page.cursor_col = static_cast<std::int16_t>(1 + below(80));
                // Clearing the flag makes the cursor appear at the place just picked, not at the
                // start of the row below.
                page.deferred_newline = 0;
                break;
            case 4: page.deferred_newline = page.deferred_newline == 2 ? 0 : 2; break;
            case 5: phase = 1 - phase; break;
            // The alpha byte is forced to FF and only the lower 24 bits are random, as in
            // text_palette.
            case 6: page.palette[below(16)] = 0xFF000000u | static_cast<std::uint32_t>(random() & 0xFFFFFF); break;
            case 7:  // a burst, as a printed line would make
                // The start is at most 1899, so the last cell written is at most 1958, inside the
                // 2000 of the page.
                for (int i = 0, at = below(1900); i < 60; ++i)
                    page.cells[at + i] = {static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(256))};
                break;
        }
        const composition_result result = compose(page, phase);
        published += result == composition_result::published;
        // An unchanged result is legitimate, for instance when the cursor moves in phase 0, where
        // it is not drawn; the newest frame is then an older one and has to match the page all the
        // same.
        ASSERT_NE(result, composition_result::dropped);
        ASSERT_TRUE(frame_matches(newest_frame(), reference_render(page, phase))) << "after step " << step;
    }
    // Guards the test itself: if most steps came back unchanged, the comparisons above would prove
    // little about incremental drawing.
    EXPECT_GT(published, 300);
    EXPECT_TRUE(host_.boxes().empty());
}

TEST_F(compose_test, other_fonts_and_double_width) {
    struct row {
        std::int32_t font, width, height;
    };
    // Sizes are 80 and 25 times the cell size: font 15 has cells of 16 x 14, hence 1280 x 350.
    const row table[] = {{8, 640, 200}, {9, 1280, 200}, {14, 640, 350}, {15, 1280, 350}, {17, 1280, 400}};
    for (const auto& r : table) {
        SCOPED_TRACE(::testing::Message() << "font " << r.font);
        testing::fresh_composition();
        display_snapshot page = startup_snapshot();
        page.font = r.font;
        // As 13 is odd, the attributes run through all 256 values just as the characters do, so
        // both the blink bit and each colour pair meet every font here.
        for (std::size_t i = 0; i < page.cells.size(); ++i)
            page.cells[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 13)};
        page.cursor_visible = 1;
        page.cursor_row = 4;
        page.cursor_col = 4;
        ASSERT_EQ(compose(page, 1), composition_result::published);
        EXPECT_EQ(newest_frame()->width, r.width);
        EXPECT_EQ(newest_frame()->height, r.height);
        EXPECT_TRUE(frame_matches(newest_frame(), reference_render(page, 1)));
        // An incremental frame on the same font.
        cell(page, 1, 1) = {'Q', 0x4F};
        page.cursor_col = 5;
        EXPECT_TRUE(composes_as_reference(page, 1));
        // New colours for pairs already drawn: their pixel rows follow.
        page.palette[1] = 0xFF102030u;
        page.palette[14] = 0xFFC0B0A0u;
        EXPECT_TRUE(composes_as_reference(page, 1));
    }
}

// A font change without a new text mode must not copy a frame of another size.
TEST_F(compose_test, a_frame_of_another_size_is_not_a_base) {
    display_snapshot page = startup_snapshot();
    page.font = 14;
    ASSERT_TRUE(composes_as_reference(page, 0));
    // The frame grows from 640 x 350 to 640 x 400 while mode_generation stays the same, so only
    // the differing size tells the composer that the earlier frame cannot serve.
    page.font = 16;
    cell(page, 1, 1) = {'Z', 0x07};
    EXPECT_TRUE(composes_as_reference(page, 0));
}

// ---------------------------------------------------------------------------
// A slot knows what it shows, whatever became of the others: the newest
// frame's slot freed out of turn is reused from its own content, no "Alert".
TEST_F(compose_test, a_slot_freed_out_of_turn_is_reused_from_what_it_holds) {
    display_snapshot page = startup_snapshot();
    ASSERT_EQ(compose(page, 0), composition_result::published);
    frames.slots[2].frame_state = FREE;  // inconsistent on purpose: the last frame is gone
    cell(page, 12, 40) = {'!', 0x0E};
    ASSERT_EQ(compose(page, 0), composition_result::published);
    EXPECT_TRUE(host_.boxes().empty());
    EXPECT_TRUE(frame_matches(newest_frame(), reference_render(page, 0)));
}

// Slots reused at every age, as a window that takes the newest frame now and
// then leaves them: after every step of random edits (cells, cursor, blink,
// palette, size and font) the frame equals the reference drawing, and the
// damage handed to the window covers every row that differs from the frame
// it took before.
TEST_F(compose_test, reused_slots_of_every_age_equal_full_redraws) {
    std::mt19937 random(715);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    display_snapshot page = startup_snapshot();
    page.cursor_visible = 1;
    int phase = 0;
    std::vector<std::uint32_t> window;  // what the window's texture holds
    int window_width = 0, window_height = 0;
    for (int step = 0; step < 600; ++step) {
        switch (below(10)) {
            case 0:
            case 1:
            case 2:
                page.cells[below(static_cast<int>(page.cells.size()))].character =
                    static_cast<std::uint8_t>(below(256));
                break;
            case 3:
                page.cells[below(static_cast<int>(page.cells.size()))].attribute =
                    static_cast<std::uint8_t>(below(256));
                break;
            case 4:
                page.cursor_row = static_cast<std::int16_t>(1 + below(page.height));
                page.cursor_col = static_cast<std::int16_t>(1 + below(page.width));
                break;
            case 5: phase = 1 - phase; break;
            case 6: page.palette[below(16)] = 0xFF000000u | static_cast<std::uint32_t>(random() & 0xFFFFFF); break;
            case 7:
                // Start and stop are drawn independently, so shapes with the stop above the start,
                // and those with no rows, come up too.
                page.cursor_start = static_cast<std::uint8_t>(below(16)),
                page.cursor_stop = static_cast<std::uint8_t>(below(16));
                break;
            case 8:
                if (below(8) == 0) {  // another size or font now and then
                    page.width = 40 + 40 * below(2);
                    page.height = 25;
                    page.font = below(2) == 0 ? 16 : 14;
                    // The cell count must follow the new width and height, because both renderers
                    // and the edits above index by them; the page becomes blank.
                    page.cells.assign(static_cast<std::size_t>(page.width) * page.height, text_cell{32, 7});
                    // A cursor at column 80 would lie outside a page of 40 columns, so it goes
                    // back to the first cell.
                    page.cursor_row = page.cursor_col = 1;
                }
                break;
            // Case 9 edits nothing, which mixes in compositions that may find no change.
            default: break;
        }
        ASSERT_NE(compose(page, phase), composition_result::dropped);
        ASSERT_TRUE(frame_matches(newest_frame(), reference_render(page, phase))) << "after step " << step;
        // Skipping two turns in three lets frames pile up untaken, so slots get reused at
        // different ages and the damage has to add up over several compositions.
        if (below(3) != 0) continue;  // the window takes a frame one time in three
        // Held to the end of this turn, so the slot states and the damage are read and changed
        // together. It is taken after newest_frame above, which locks the same lock itself, and
        // released before the next composition.
        std::scoped_lock hold(frames.lock);
        software_frame* newest = nullptr;
        for (auto& slot : frames.slots)
            if (slot.frame_state == READY && (newest == nullptr || slot.frame_serial > newest->frame_serial))
                newest = &slot;
        // Nothing is READY when the compositions since the last take were all unchanged: the frame
        // taken then is still SHOWN and still right.
        if (newest == nullptr) continue;
        // Frames older than the one being taken will not be needed again, the one shown until now
        // included, so their slots become FREE for the composer.
        for (auto& slot : frames.slots)
            if ((slot.frame_state == READY || slot.frame_state == SHOWN) && slot.frame_serial < newest->frame_serial)
                slot.frame_state = FREE;
        newest->frame_state = SHOWN;
        // Taken and cleared in one go with the frame: damage from here on is counted against the
        // frame now shown.
        const row_span damage = frames.damage;
        frames.damage = {};
        const std::size_t pixels = static_cast<std::size_t>(newest->width) * newest->height;
        // The first take always comes this way, since the window starts at 0 x 0. Rows of a frame
        // of another size would not line up with the old contents, so damage is of no use there.
        if (newest->width != window_width || newest->height != window_height) {
            window.assign(newest->pixels.get(), newest->pixels.get() + pixels);  // a whole upload
            window_width = newest->width;
            window_height = newest->height;
        } else if (!damage.empty()) {
            // The end row is not included: damage from 32 to 48 at width 640 copies 16 rows, 10240
            // pixels, starting at pixel 20480.
            std::copy(newest->pixels.get() + static_cast<std::size_t>(damage.first) * newest->width,
                      newest->pixels.get() + static_cast<std::size_t>(damage.end) * newest->width,
                      window.begin() + static_cast<std::ptrdiff_t>(damage.first) * newest->width);
        }
        ASSERT_TRUE(std::equal(window.begin(), window.end(), newest->pixels.get()))
            << "the damage missed a changed row at step " << step;
    }
    EXPECT_TRUE(host_.boxes().empty());
}

TEST_F(compose_test, no_available_slot_is_reported_and_the_composition_dropped) {
    display_snapshot page = startup_snapshot();
    // Neither SHOWN nor DRAWING slots may be taken, so with one DRAWING and the rest SHOWN the
    // composer has nowhere to draw.
    for (auto& slot : frames.slots) slot.frame_state = SHOWN;
    frames.slots[0].frame_state = DRAWING;
    EXPECT_EQ(compose(page, 0), composition_result::no_slot);
    const auto boxes = host_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Alert");
    EXPECT_EQ(boxes[0].text, "Software frame buffer: Failed to find available frame");
    // The refusal comes before a serial is used up, unlike an unchanged composition, which does
    // consume one.
    EXPECT_EQ(frames.next_serial, 1u);
    EXPECT_EQ(frames.latest_serial.load(), 0u);
}

// With no FREE slot the oldest READY one is reused; the newest stays the base.
TEST_F(compose_test, the_oldest_ready_slot_is_reused) {
    display_snapshot page = startup_snapshot();
    for (int i = 0; i < 5; ++i) {
        // Each turn fills one more cell, so each composition has something to draw and publishes a
        // frame of its own.
        cell(page, 1, 1 + i) = {'a', 0x07};
        ASSERT_TRUE(composes_as_reference(page, 0)) << "frame " << i;
    }
    // Serials 1..5 went to slots 2, 1, 0, then the oldest READY: 2, then 1.
    EXPECT_EQ(frames.slots[0].frame_serial, 3u);
    EXPECT_EQ(frames.slots[1].frame_serial, 5u);
    EXPECT_EQ(frames.slots[2].frame_serial, 4u);
}

TEST_F(compose_test, failed_allocations_drop_the_composition_and_the_next_succeeds) {
    struct row {
        allocation_site site;
        bool after_a_first_frame;
    };
    const row table[] = {
        {allocation_site::frame_pixels, false},
        {allocation_site::previous_cells, false},
        {allocation_site::frame_pixels, true},    // every slot would need storage: the first never has any
        {allocation_site::previous_cells, true},  // the page grows, so previous_cells must too
    };
    for (const auto& r : table) {
        SCOPED_TRACE(::testing::Message() << "site " << int(r.site) << " later " << r.after_a_first_frame);
        // The fresh start also brings latest_serial back to 0, the value the entries without a
        // first frame compare with.
        testing::fresh_composition();
        display_snapshot page = startup_snapshot();
        std::uint64_t latest = 0;
        if (r.after_a_first_frame) {
            ASSERT_EQ(compose(page, 0), composition_result::published);
            latest = frames.latest_serial;
            page.palette[0] = 0xFF203040u;  // recorded before the failure is met
            if (r.site == allocation_site::previous_cells) {
                // 26 rows make 2080 cells, more than the 2000 of the first composition. The cell
                // list has to grow along with the height, as cells are found by row and width.
                page.height = 26;
                page.cells.resize(80 * 26, {32, 7});
            }
        }
        set_failing_allocation(r.site, true);
        EXPECT_EQ(compose(page, 0), composition_result::dropped);
        EXPECT_EQ(frames.latest_serial.load(), latest);
        // A slot left DRAWING would be lost to later compositions, so the failure has to give it
        // back.
        for (const auto& slot : frames.slots) EXPECT_NE(slot.frame_state, DRAWING);
        set_failing_allocation(r.site, false);
        // The same page must now come out complete, new palette and extra row included: the
        // dropped attempt may not leave a record that makes the composer believe those changes are
        // already drawn.
        EXPECT_TRUE(composes_as_reference(page, 0));
        // Asks for a higher serial, not for the very next one, so a dropped attempt is free to
        // have used one up.
        EXPECT_GT(frames.latest_serial.load(), latest);
    }
}

}  // namespace
}  // namespace snarkwobble
