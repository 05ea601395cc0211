// The page store: the start-up pages and text memory, handles and slots, page
// copies, on-demand pages, the errors of the page operations, the growth of
// the slot table and its free stack.
#include <algorithm>
#include <set>

#include "runtime/allocation_faults.h"
#include "runtime/run_state.h"
#include "screen/screen_internal.h"  // the store's tables: slots, free stack, text memory
#include "screen_fixture.h"

namespace {

using namespace screen_testing;

using page_store_test = screen_test;

// The standard palette's first sixteen entries, as published for the text
// mode (red, green, blue).
struct rgb {
    // Used as the subscript into a page's palette, so the table can name its entries in any order.
    int index;
    // The channels are packed below a 0xFF top byte as red, green, blue: entry 6 (AA, 55, 00) is
    // expected in the palette as 0xFFAA5500.
    std::uint8_t red, green, blue;
};
// clang-format off
constexpr rgb text_colours[] = {
    {.index = 0, .red = 0x00, .green = 0x00, .blue = 0x00},
    {.index = 1, .red = 0x00, .green = 0x00, .blue = 0xAA},
    {.index = 2, .red = 0x00, .green = 0xAA, .blue = 0x00},
    {.index = 3, .red = 0x00, .green = 0xAA, .blue = 0xAA},
    {.index = 4, .red = 0xAA, .green = 0x00, .blue = 0x00},
    {.index = 5, .red = 0xAA, .green = 0x00, .blue = 0xAA},
    {.index = 6, .red = 0xAA, .green = 0x55, .blue = 0x00},
    {.index = 7, .red = 0xAA, .green = 0xAA, .blue = 0xAA},
    {.index = 8, .red = 0x55, .green = 0x55, .blue = 0x55},
    {.index = 9, .red = 0x55, .green = 0x55, .blue = 0xFF},
    {.index = 10, .red = 0x55, .green = 0xFF, .blue = 0x55},
    {.index = 11, .red = 0x55, .green = 0xFF, .blue = 0xFF},
    {.index = 12, .red = 0xFF, .green = 0x55, .blue = 0x55},
    {.index = 13, .red = 0xFF, .green = 0x55, .blue = 0xFF},
    {.index = 14, .red = 0xFF, .green = 0xFF, .blue = 0x55},
    {.index = 15, .red = 0xFF, .green = 0xFF, .blue = 0xFF},
};
// clang-format on

TEST_F(page_store_test, every_start_up_page_is_a_blank_80_by_25_text_page_in_its_4096_byte_slice) {
    // 65536 bytes are sixteen slices of 4096. The eight start-up pages take the first eight; the
    // loop at the end of the test covers the other half as well. Both sizes are asserted because
    // everything below indexes on them.
    ASSERT_EQ(pages.text_memory.size(), 65536u);
    ASSERT_EQ(pages.screen_page_list.size(), 8u);
    std::set<const std::uint32_t*> palettes;
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const screen_page* page = find_page(n);
        ASSERT_NE(page, nullptr);
        // A page needs 80 * 25 cells of two bytes, 4000 of its 4096, so page 3 starts at byte
        // 12288 and not at 12000.
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(page->cells), pages.text_memory.data() + 4096 * n);
        EXPECT_EQ(page->width, 80);
        EXPECT_EQ(page->height, 25);
        EXPECT_EQ(page->is_text, 1);
        EXPECT_EQ(page->mode, 0);
        EXPECT_EQ(page->font, 16);
        // The extra parentheses keep the commas of the braced value from being read as further
        // macro arguments.
        EXPECT_EQ(cursor_of(*page), (cursor_state{1, 1, 0}));
        EXPECT_EQ(page->cursor_visible, 0);
        EXPECT_EQ(page->cursor_start, 4);
        EXPECT_EQ(page->cursor_stop, 4);
        EXPECT_EQ(page->window_top, 1);
        // The default print window ends one row above the page's last, so row 25 stays put when
        // rows 1 to 24 scroll.
        EXPECT_EQ(page->window_bottom, 24);
        EXPECT_EQ(page->fg_color, 7u);
        EXPECT_EQ(page->bg_color, 0u);
        // OWNS_CELLS is not among the flags, because the cells lie inside the shared text memory;
        // only the palette is the page's own.
        EXPECT_EQ(page->owner_flags, OWNS_PALETTE | SCREEN_PAGE);
        for (int i = 0; i < 80 * 25; ++i) {
            ASSERT_EQ(page->cells[i].character, 32) << "cell " << i;
            ASSERT_EQ(page->cells[i].attribute, 7) << "cell " << i;
        }
        ASSERT_NE(page->palette, nullptr);
        for (const rgb& c : text_colours) {
            const std::uint32_t expected = 0xFF000000u | (c.red << 16) | (c.green << 8) | c.blue;
            EXPECT_EQ(page->palette[c.index], expected) << "palette entry " << c.index;
        }
        // The unused entries are wholly zero, without even the 0xFF top byte that the sixteen
        // colours carry.
        for (int i = 16; i < 256; ++i) EXPECT_EQ(page->palette[i], 0u) << "palette entry " << i;
        // Collecting the pointers in a set makes a palette shared by two pages show up as a count
        // below eight.
        palettes.insert(page->palette);
    }
    EXPECT_EQ(palettes.size(), 8u) << "each text page owns its palette";
    // The spare 96 bytes after each page are filled too.
    for (std::size_t i = 0; i < pages.text_memory.size(); i += 2) {
        // Even bytes are characters and odd bytes attributes, hence the step of two. The pass also
        // reaches the bytes from 32768 on, which belong to none of the eight pages.
        ASSERT_EQ(pages.text_memory[i], 32) << i;
        ASSERT_EQ(pages.text_memory[i + 1], 7) << i;
    }
}

TEST_F(page_store_test, page_zero_is_the_write_read_and_display_page) {
    // find_page takes a page number as well as a handle, so page 0 and the three current pages can
    // be compared as record pointers although the getters return handles.
    const screen_page* first = find_page(0);
    EXPECT_EQ(find_page(get_write_page()), first);
    EXPECT_EQ(find_page(get_read_page()), first);
    EXPECT_EQ(find_page(get_display_page()), first);
    // The getter answers with a handle, not the number 0: handles are negated slots, and slots 0
    // and 1 are kept back, which leaves values below -1.
    EXPECT_LT(get_display_page(), -1);
    EXPECT_EQ(pages.startup_screen, 1);
}

TEST_F(page_store_test, each_text_mode_set_up_counts_a_new_mode_generation) {
    display_snapshot before, after;
    ASSERT_TRUE(take_display_snapshot(before));
    set_text_mode();
    ASSERT_TRUE(take_display_snapshot(after));
    // Compared with the count taken before, not with a fixed number, so set-ups made earlier do
    // not matter.
    EXPECT_EQ(after.mode_generation, before.mode_generation + 1);
}

TEST_F(page_store_test, a_text_mode_set_up_discards_copies_and_blanks_every_page) {
    // The handle is kept across the set-up only to show that it no longer names a page.
    const std::int32_t copy = copy_page(0);
    // Pages 0, 3 and 7 exist from the start; 11 is created by being selected. Each gets its own
    // cursor, foreign colours and text, so whatever the set-up failed to reset would show.
    for (const int n : {0, 3, 7, 11}) {
        select_write_page(n);
        set_color(14, 1, 0, 3);
        locate(n + 2, n + 5, 0, 0, 0, 3);
        print("dirt", 1);
    }
    // Needed before the set-up: with an error pending the selects and prints would have done
    // nothing, and the blank pages below would prove nothing.
    ASSERT_EQ(pending(), 0u);
    set_text_mode();
    EXPECT_EQ(find_page(copy), nullptr);
    EXPECT_EQ(find_page(11), nullptr) << "a page made on demand goes too";
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const screen_page& page = *find_page(n);
        for (int row = 1; row <= 25; ++row) {
            ASSERT_EQ(row_chars(page, row), std::string(80, ' ')) << "row " << row;
            ASSERT_EQ(row_attributes(page, row), std::vector<std::uint8_t>(80, 7)) << "row " << row;
        }
        EXPECT_EQ(cursor_of(page), (cursor_state{1, 1, 0}));
    }
    // Printing goes to page 0 again, in the start-up colours.
    print("clean", 0);
    // The sixth character, a space, shows that the text stands alone and nothing older follows it.
    EXPECT_EQ(row_chars(page0(), 1).substr(0, 6), "clean ");
    EXPECT_EQ(cell_at(page0(), 1, 1).attribute, 7);
}

TEST_F(page_store_test, slots_zero_and_one_are_never_handed_out) {
    std::set<std::int32_t> handles;
    for (int n = 0; n < 8; ++n) {
        // Selecting by number and reading back the write page turns each page number into its
        // handle.
        select_write_page(n);
        handles.insert(get_write_page());
    }
    for (int i = 0; i < 20; ++i) handles.insert(copy_page(0));
    // Eight screen pages and twenty copies give 28 handles; a slot handed out twice would make the
    // set smaller.
    EXPECT_EQ(handles.size(), 28u);
    for (std::int32_t h : handles) EXPECT_LT(h, -1);
    // Minus one would be the handle of slot 1, which must stay empty. Slot 0 could have no handle
    // of its own at all, since 0 is a page number.
    EXPECT_EQ(find_page(-1), nullptr);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(page_store_test, the_most_recently_freed_slot_is_reused_first) {
    const std::int32_t a = copy_page(0);
    const std::int32_t b = copy_page(0);
    free_page(a);
    EXPECT_EQ(copy_page(0), a) << "a freed handle is given back";
    // The order of the two frees matters: b goes on the stack first and a on top of it, so the
    // next two copies take a and then b.
    free_page(b);
    free_page(a);
    EXPECT_EQ(copy_page(0), a);
    EXPECT_EQ(copy_page(0), b);
    // With the stack empty again a fresh slot is taken. Later slots have lower handles: if a and b
    // were -10 and -11, the new copy is -12.
    EXPECT_LT(copy_page(0), std::min(a, b)) << "then the next never-used slot";
    EXPECT_EQ(pending(), 0u);
}

TEST_F(page_store_test, a_copy_owns_its_cells_and_palette_and_is_not_a_screen_page) {
    print("original", 0);
    // Set after the text is printed, so the copied cells keep attribute 7 while the copied current
    // colours are 4 on 1. The two can then be told apart in what is printed later.
    set_color(4, 1, 0, 3);
    const std::int32_t handle = copy_page(0);
    ASSERT_LT(handle, -1);
    const screen_page& source = page0();
    const screen_page& copy = *find_page(handle);
    EXPECT_NE(copy.palette, source.palette);
    // The same 256 values at another address: the palette is duplicated, not shared.
    EXPECT_TRUE(std::equal(source.palette, source.palette + 256, copy.palette));
    // All 2000 cells, 80 * 25, are compared field by field, character and attribute.
    EXPECT_TRUE(std::equal(source.cells, source.cells + 2000, copy.cells, [](text_cell x, text_cell y) {
        return x.character == y.character && x.attribute == y.attribute;
    }));

    // Writing into the copy goes on from the copied cursor in the copied
    // colours, and leaves the screen alone.
    select_write_page(handle);
    print("COPY", 0);
    // The eight letters of the first text left the cursor at column 9, and the copy's cursor
    // started from there.
    EXPECT_EQ(row_chars(copy, 1).substr(0, 13), "originalCOPY ");
    EXPECT_EQ(cell_at(copy, 1, 9).attribute, attribute_of(4, 1));
    EXPECT_EQ(row_chars(source, 1).substr(0, 13), "original     ");

    // Not a screen page: it may be freed, and the screen keeps its own cells
    // and palette.
    free_page(handle);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(find_page(handle), nullptr);
    EXPECT_EQ(row_chars(page0(), 1).substr(0, 8), "original");
    // Read after the copy has been released: had the copy shared page 0's palette, freeing it
    // would have taken these entries with it.
    EXPECT_TRUE(std::equal(standard_text_palette.begin(), standard_text_palette.end(), page0().palette));
}

TEST_F(page_store_test, a_copy_of_a_page_sharing_page_zeros_palette_owns_a_palette_of_its_own) {
    select_write_page(9);
    const screen_page& nine = *find_page(9);
    // The pointers are compared, not the entries, because the sharing itself is the precondition
    // of this test.
    ASSERT_EQ(nine.palette, page0().palette) << "a page made on demand shares page 0's palette";
    const std::int32_t handle = copy_page(9);
    const screen_page& copy = *find_page(handle);
    // A copy is freed together with its palette, so it must not take over the borrowed pointer:
    // freeing it would leave both page 0 and page 9 without their colours.
    EXPECT_NE(copy.palette, nine.palette);
    EXPECT_TRUE(std::equal(nine.palette, nine.palette + 256, copy.palette));
    // Freeing the copy leaves the shared palette to page 0.
    select_write_page(0);
    free_page(handle);
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(std::equal(standard_text_palette.begin(), standard_text_palette.end(), page0().palette));
    // Page 9 still borrows from page 0, and the line above has shown that those entries are
    // intact.
    EXPECT_EQ(find_page(9)->palette, page0().palette);
}

TEST_F(page_store_test, a_page_number_not_yet_created_is_made_like_page_zero) {
    // Selecting for reading creates the page just as selecting for writing does.
    select_read_page(11);
    EXPECT_EQ(pending(), 0u);
    // find_page only looks up and creates nothing, so asking for the neighbours here does not
    // bring them into being.
    for (const int n : {8, 10, 12}) EXPECT_EQ(find_page(n), nullptr) << "only the asked page is made: " << n;
    const screen_page* page = find_page(11);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(find_page(get_read_page()), page);
    const screen_page& first = page0();
    EXPECT_EQ(page->width, first.width);
    EXPECT_EQ(page->height, first.height);
    EXPECT_EQ(page->mode, first.mode);
    EXPECT_EQ(page->font, first.font);
    EXPECT_EQ(cursor_of(*page), cursor_of(first));
    EXPECT_EQ(page->window_top, first.window_top);
    EXPECT_EQ(page->window_bottom, first.window_bottom);
    // Compared by value, since this test is about what the page looks like; who owns the palette
    // is checked elsewhere.
    EXPECT_TRUE(std::equal(first.palette, first.palette + 256, page->palette));
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(row_chars(*page, row), std::string(80, ' '));
        EXPECT_EQ(row_attributes(*page, row), std::vector<std::uint8_t>(80, 7));
    }
    // Storage of its own: writing there reaches neither the other pages nor
    // the text memory beyond them.
    const std::vector<std::uint8_t> memory_before = pages.text_memory;
    select_write_page(11);
    set_color(14, 1, 0, 3);
    print("eleven", 0);
    EXPECT_EQ(row_chars(*page, 1).substr(0, 7), "eleven ");
    EXPECT_EQ(cell_at(*page, 1, 1).attribute, attribute_of(14, 1));
    // The whole 65536 bytes are compared, not just the eight pages. A page 11 laid out like the
    // first eight would begin at byte 45056, still inside this memory, and its text would be
    // noticed.
    EXPECT_TRUE(pages.text_memory == memory_before);
    // Asking again finds the same page.
    const std::int32_t handle = get_read_page();
    select_write_page(11);
    // The handle comes from the read page selected at the start. Getting it again through the
    // write page shows that no second page 11 was made.
    EXPECT_EQ(get_write_page(), handle);
}

TEST_F(page_store_test, new_page_fills_the_record_for_text_mode) {
    struct size_case {
        // window_bottom is the expected default: the height less one, but at least 1. So 25 rows
        // give 24, two rows give 1, and a single row gives 1 as well, where the window covers the
        // whole page.
        int width, height, window_bottom;
    };
    // 32767 is the most the i16 cursor and window fields hold.
    for (const size_case c : {size_case{.width = 80, .height = 25, .window_bottom = 24},
                              size_case{.width = 40, .height = 25, .window_bottom = 24},
                              size_case{.width = 10, .height = 1, .window_bottom = 1},
                              size_case{.width = 3, .height = 2, .window_bottom = 1},
                              size_case{.width = 32767, .height = 1, .window_bottom = 1},
                              size_case{.width = 2, .height = 32767, .window_bottom = 32766}}) {
        SCOPED_TRACE(c.width * 100 + c.height);
        // new_page returns the slot as a positive number, or 0 when it refuses. The other
        // operations want the handle, which is the negated slot, hence the -slot below.
        const std::int32_t slot = new_page(nullptr, c.width, c.height, 0);
        ASSERT_GT(slot, 1);
        const screen_page& page = *find_page(-slot);
        EXPECT_EQ(page.width, c.width);
        EXPECT_EQ(page.height, c.height);
        EXPECT_EQ(page.window_top, 1);
        EXPECT_EQ(page.window_bottom, c.window_bottom);
        // Given no storage the page allocates its cells itself and must release them; compare the
        // start-up pages, which own only a palette.
        EXPECT_EQ(page.owner_flags, OWNS_CELLS | OWNS_PALETTE);
        EXPECT_EQ(page.color_mask, 0xFFFFu);
        EXPECT_EQ(page.transparent_color, -1);
        // The largest product here is 2 * 32767 = 65534 cells.
        for (int i = 0; i < c.width * c.height; ++i) {
            EXPECT_EQ(page.cells[i].character, 32);
            EXPECT_EQ(page.cells[i].attribute, 7);
        }
        // A line end on the window's last row scrolls the window, rows 1 to
        // the last but one (at least 1), and leaves a last row below it.
        select_write_page(-slot);
        locate(c.window_bottom, 1, 0, 0, 0, 3);
        // On the 80 by 25 page the x is written to row 24 and the line end then scrolls it up to
        // row 23, leaving row 24 blank.
        print("x", 1);
        EXPECT_EQ(pending(), 0u);
        EXPECT_EQ(cell_at(page, c.window_bottom, 1).character, ' ');
        // In a one-row window the x has been scrolled away altogether, so there is no row above to
        // look at.
        if (c.window_bottom > 1) {
            EXPECT_EQ(cell_at(page, c.window_bottom - 1, 1).character, 'x');
        }
        // A page of one row has no row below its window. On the 3 by 2 page the window is row 1
        // only, and the y on row 2 stays where it was written.
        if (c.height > 1) {
            locate(c.height, 1, 0, 0, 0, 3);
            print("y", 1);
            EXPECT_EQ(cell_at(page, c.height, 1).character, 'y') << "the last row does not scroll";
        }
        select_write_page(0);
    }
}

TEST_F(page_store_test, new_page_on_given_storage_does_not_own_it) {
    // 40 columns by 2 rows by 2 bytes a cell, 160 bytes. The filler 0xAB is neither a blank's 32
    // nor its attribute 7, so untouched bytes can be recognised.
    std::vector<std::uint8_t> storage(40 * 2 * 2, 0xAB);
    const std::int32_t slot = new_page(storage.data(), 40, 2, 0);
    ASSERT_GT(slot, 1);
    // The blanking that new_page does on cells of its own is left out for given storage.
    EXPECT_EQ(storage[0], 0xAB) << "the caller's bytes are left as they are";
    // The page's cells are the caller's bytes: a print lands there.
    select_write_page(-slot);
    set_color(14, 1, 0, 3);
    print("hi", 0);
    EXPECT_EQ(storage[0], 'h');
    EXPECT_EQ(storage[1], attribute_of(14, 1));
    EXPECT_EQ(storage[2], 'i');
    // Two characters take bytes 0 to 3; byte 4 opens the third cell, which the print must not
    // reach.
    EXPECT_EQ(storage[4], 0xAB);
    free_page(-slot);  // must not free the caller's storage
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(find_page(-slot), nullptr);
    EXPECT_EQ(storage[0], 'h') << "still the caller's, with what was written";
}

TEST_F(page_store_test, new_page_refuses_sizes_below_one_and_modes_it_cannot_make) {
    struct refused {
        int width, height, mode;
    };
    // The free leaves this slot on top of the free stack. If a refused page took a slot and kept
    // it, the copy after the loop would get a different handle.
    const std::int32_t next = copy_page(0);
    free_page(next);
    // The sizes above 32767 do not fit the 16-bit fields: cut to 16 bits, 70000 would become a
    // harmless-looking 4464. In the last case the cells alone would need 2147483648 bytes, one
    // more than a signed 32-bit number holds.
    for (const refused r :
         {refused{.width = 0, .height = 25, .mode = 0}, refused{.width = 80, .height = 0, .mode = 0},
          refused{.width = -1, .height = 5, .mode = 0}, refused{.width = 80, .height = 25, .mode = 1},
          refused{.width = 80, .height = 25, .mode = 3}, refused{.width = 70000, .height = 1, .mode = 0},
          refused{.width = 32768, .height = 1, .mode = 0}, refused{.width = 1, .height = 32768, .mode = 0},
          refused{.width = 32768, .height = 32768, .mode = 0}}) {
        SCOPED_TRACE(r.width * 1000 + r.height * 10 + r.mode);
        // The return value is the only sign of a refusal; no error is left pending, as the end of
        // the test checks.
        EXPECT_EQ(new_page(nullptr, r.width, r.height, r.mode), 0);
    }
    EXPECT_EQ(copy_page(0), next) << "a refused page keeps no slot";
    EXPECT_EQ(pending(), 0u);
}

// Each page operation with a handle that names no page.
struct bad_handle_case {
    const char* operation;
    std::function<void(std::int32_t)> call;
    // The selects, copy_page and free_page report 258 for a bad handle, while copy_page_cells
    // reports 5, the same as for pages of different sizes.
    std::uint32_t error;
};

TEST_F(page_store_test, a_handle_that_names_no_page_is_rejected) {
    const std::int32_t freed = copy_page(0);
    free_page(freed);
    // Slots count from 0, so this is the first handle past the slots in use: the boundary of the
    // range check.
    const std::int32_t beyond = -pages.used_slots;
    const std::vector<bad_handle_case> operations = {
        {"select_write_page", [](std::int32_t h) { select_write_page(h); }, 258},
        {"select_read_page", [](std::int32_t h) { select_read_page(h); }, 258},
        {"copy_page", [](std::int32_t h) { EXPECT_EQ(copy_page(h), 0); }, 258},
        {"free_page", [](std::int32_t h) { free_page(h); }, 258},
        {"copy_page_cells from", [](std::int32_t h) { copy_page_cells(h, 0); }, 5},
        {"copy_page_cells to", [](std::int32_t h) { copy_page_cells(0, h); }, 5},
    };
    for (const auto& op : operations) {
        // The handles cover a reserved slot, an emptied one, the first beyond the table's used
        // part and far values. INT32_MIN has no positive counterpart in 32 bits, so a lookup must
        // not simply negate it.
        for (const std::int32_t handle : {-1, freed, beyond, -100000, INT32_MIN}) {
            SCOPED_TRACE(std::string(op.operation) + " " + std::to_string(handle));
            // Clears the error of the previous turn; while it stood, the next call would do
            // nothing and the old error would be mistaken for a new one.
            shared_run_state.reset();
            const std::int32_t write = get_write_page(), read = get_read_page();
            const std::int32_t used = pages.used_slots;
            op.call(handle);
            EXPECT_EQ(pending(), op.error);
            // A failed select must leave the former page selected, and a failed copy must not use
            // up a slot.
            EXPECT_EQ(get_write_page(), write);
            EXPECT_EQ(get_read_page(), read);
            EXPECT_EQ(pages.used_slots, used);
        }
    }
}

TEST_F(page_store_test, free_page_refuses_page_numbers_and_screen_pages) {
    // 0 and 3 are refused as page numbers. The display page's handle is well formed but names a
    // screen page, so it is refused too, with 5 and not the 258 of a handle that names nothing.
    for (const std::int32_t page : {0, 3, get_display_page()}) {
        SCOPED_TRACE(page);
        shared_run_state.reset();
        free_page(page);
        EXPECT_EQ(pending(), 5u);
        EXPECT_NE(find_page(0), nullptr);
    }
    shared_run_state.reset();
    select_write_page(12);
    const std::int32_t on_demand = get_write_page();
    free_page(on_demand);
    EXPECT_EQ(pending(), 5u) << "a page made on demand is a screen page too";
    EXPECT_NE(find_page(on_demand), nullptr);
}

TEST_F(page_store_test, freeing_the_write_or_read_page_falls_back_to_the_display_page) {
    const std::int32_t copy = copy_page(0);
    select_write_page(copy);
    select_read_page(copy);
    ASSERT_EQ(get_write_page(), copy);
    free_page(copy);
    EXPECT_EQ(pending(), 0u);
    // Neither selection may go on holding the dead handle, because its slot can be given to
    // another page by the next copy.
    EXPECT_EQ(get_write_page(), get_display_page());
    EXPECT_EQ(get_read_page(), get_display_page());
    EXPECT_EQ(find_page(copy), nullptr);
    // Printing now reaches page 0 again.
    print("back", 0);
    EXPECT_EQ(row_chars(page0(), 1).substr(0, 4), "back");
}

TEST_F(page_store_test, copy_page_cells_copies_cells_only) {
    const std::int32_t copy = copy_page(0);
    select_write_page(copy);
    set_color(14, 2, 0, 3);
    // With 7 as the last argument, locate applies the cursor's visibility as well as row and
    // column. The copy thus differs from page 0 in position, visibility and colours.
    locate(3, 5, 1, 0, 0, 7);
    print("scratch", 0);
    select_write_page(0);
    locate(10, 20, 0, 0, 0, 3);
    // The source comes first, the destination second.
    copy_page_cells(copy, 0);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(row_chars(page0(), 3).substr(4, 7), "scratch");
    EXPECT_EQ(cell_at(page0(), 3, 5).attribute, attribute_of(14, 2));
    // Page 0 keeps its cursor, its visibility and its colours.
    display_snapshot shot;
    ASSERT_TRUE(take_display_snapshot(shot));
    EXPECT_EQ(shot.cursor_visible, 0);
    print("own", 0);
    EXPECT_EQ(row_chars(page0(), 10).substr(19, 3), "own");
    // Attribute 7 and not 14 on 2: the cells came over from the copy but its current colours did
    // not.
    EXPECT_EQ(cell_at(page0(), 10, 20).attribute, 7);
}

TEST_F(page_store_test, copy_page_cells_onto_itself_does_nothing) {
    print("same", 0);
    copy_page_cells(0, 0);
    // The page number 0 and the display handle are two names for one page, so equal pages have to
    // be recognised even where the arguments differ.
    copy_page_cells(0, get_display_page());
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(row_chars(page0(), 1).substr(0, 4), "same");
}

TEST_F(page_store_test, copy_page_cells_refuses_pages_of_another_size) {
    print("keep", 0);
    // One size differs in width only and the others in height only, one smaller and one larger, so
    // neither matching widths nor a big enough page is sufficient.
    for (const auto& size : {std::pair{40, 25}, std::pair{80, 24}, std::pair{80, 50}}) {
        SCOPED_TRACE(size.first * 100 + size.second);
        shared_run_state.reset();
        const std::int32_t other = -new_page(nullptr, size.first, size.second, 0);
        select_write_page(other);
        print("other", 0);
        select_write_page(0);
        copy_page_cells(other, 0);
        EXPECT_EQ(pending(), 5u);
        // Without this the 5 from the first direction would still be pending, and the second call
        // would seem to have failed even if it had never been tried.
        shared_run_state.reset();
        copy_page_cells(0, other);
        EXPECT_EQ(pending(), 5u);
        EXPECT_EQ(row_chars(*find_page(other), 1).substr(0, 6), "other ");
    }
    EXPECT_EQ(row_chars(page0(), 1).substr(0, 5), "keep ");
}

TEST_F(page_store_test, a_pending_error_makes_the_page_operations_inert_but_not_new_page_or_the_gets) {
    const std::int32_t copy = copy_page(0);
    select_write_page(copy);
    print("copy", 0);
    select_write_page(0);
    // Copying and freeing reveals the slot that the next page will get, which the check on
    // new_page at the end relies on.
    const std::int32_t next = copy_page(0);
    free_page(next);
    // 9 is neither of the codes the page operations raise in these tests, 5 and 258, so finding it
    // unchanged at the end shows that none of them replaced it.
    shared_run_state.pending_error = 9;

    select_write_page(copy);
    select_read_page(copy);
    EXPECT_EQ(get_write_page(), get_display_page());
    EXPECT_EQ(get_read_page(), get_display_page());
    EXPECT_EQ(copy_page(0), 0);
    copy_page_cells(copy, 0);
    EXPECT_EQ(row_chars(page0(), 1).substr(0, 4), "    ");
    free_page(copy);
    EXPECT_NE(find_page(copy), nullptr);
    select_write_page(20);
    EXPECT_EQ(find_page(20), nullptr);

    EXPECT_EQ(new_page(nullptr, 80, 25, 0), -next) << "the refused copy took no slot; new_page takes one";
    EXPECT_EQ(pending(), 9u);
}

TEST_F(page_store_test, the_slot_table_grows_past_4096_records_without_losing_any) {
    // Slots 2..9 hold the screen pages; fill the table and go beyond it.
    std::vector<std::int32_t> handles;
    int n = 0;
    while (n < 4096 + 8) {
        select_write_page(0);
        locate(1, 1, 0, 0, 0, 3);
        // The number printed equals the index its copy gets in handles, because n is raised only
        // after its value is taken. That lets the check below tie every handle to its own text.
        print(std::to_string(n++), 0);
        handles.push_back(copy_page(0));
        ASSERT_EQ(pending(), 0u);
    }
    std::set<std::int32_t> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const screen_page* copy = find_page(handles[i]);
        ASSERT_NE(copy, nullptr);
        const std::string number = std::to_string(i);
        ASSERT_EQ(row_chars(*copy, 1).substr(0, number.size()), number) << i;
    }
    display_snapshot shot;
    ASSERT_TRUE(take_display_snapshot(shot));
    // The display page's record must still be found after the table has grown, and the snapshot
    // must show page 0's present cells.
    EXPECT_EQ(shot.cells[0].character, row_chars(page0(), 1)[0]);
}

// With the table full, the next record needs growth.
void fill_slot_table() {
    while (pages.used_slots < static_cast<std::int32_t>(pages.page_slots.capacity())) copy_page(0);
}

TEST_F(page_store_test, a_slot_table_that_cannot_grow_is_a_critical_out_of_memory) {
    fill_slot_table();
    // Switched on only after the table is full, since filling it may need allocations of its own.
    set_failing_allocation(allocation_site::page_slots, true);
    try {
        // Ending the process appears here as a process_ended exception, so FAIL is reached only if
        // the copy returns.
        copy_page(0);
        FAIL() << "the process should have ended";
    } catch (const process_ended&) {
    }
    ASSERT_EQ(host_.boxes().size(), 1u);
    // The number in the caption tells the two tables apart: 2 for the slots, 3 for the free stack.
    EXPECT_EQ(host_.boxes()[0].caption, "Critical Error #2");
    EXPECT_EQ(host_.boxes()[0].text, "Out of memory");
}

TEST_F(page_store_test, a_free_stack_that_cannot_grow_is_a_critical_out_of_memory) {
    std::vector<std::int32_t> copies;
    // One more than the 4096 entries the stack holds before it must grow, so only the last free
    // needs an allocation.
    for (int i = 0; i < 4097; ++i) copies.push_back(copy_page(0));
    ASSERT_EQ(pending(), 0u);
    set_failing_allocation(allocation_site::page_free_stack, true);
    int freed = 0;
    try {
        for (const std::int32_t h : copies) {
            free_page(h);
            // Counted after the call returns, so the free that ends the process is not included
            // and the count stops at 4096.
            ++freed;
        }
        FAIL() << "the process should have ended";
    } catch (const process_ended&) {
    }
    EXPECT_EQ(freed, 4096) << "the first 4096 fit the stack as it is";
    ASSERT_EQ(host_.boxes().size(), 1u);
    EXPECT_EQ(host_.boxes()[0].caption, "Critical Error #3");
    EXPECT_EQ(host_.boxes()[0].text, "Out of memory");
}

TEST_F(page_store_test, the_free_stack_grows_when_it_may) {
    std::vector<std::int32_t> copies;
    for (int i = 0; i < 4100; ++i) copies.push_back(copy_page(0));
    for (const std::int32_t h : copies) free_page(h);
    EXPECT_EQ(pending(), 0u);
    // Every freed slot is on the stack: they come back last freed first.
    for (auto h = copies.rbegin(); h != copies.rend(); ++h) ASSERT_EQ(copy_page(0), *h);
    // Fresh slots go downwards as handles: had the first copy been -10, the 4100th would be -4109
    // and the next one -4110.
    EXPECT_EQ(copy_page(0), std::min(copies.front(), copies.back()) - 1) << "then the next never-used slot";
}

}  // namespace
