// Frame composition on the display thread: the composer's side of the frame
// pool's slot protocol, change detection against what was drawn last, cell
// drawing from the glyph tables, the cursor, and the display loop that paces
// it all.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "display/display.h"
#include "runtime/allocation_faults.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"

namespace snarkwobble {

composition_memory composition;

// In place: the colour rows are a megabyte, too much for a temporary on a
// thread's stack. Default-initialised, not value-initialised: every field
// but the colour rows' pixels has its start value, and those pixels, written
// before they are read, are not zeroed page by page into memory.
void composition_memory::reset() {
    std::destroy_at(this);
    ::new (static_cast<void*>(this)) composition_memory;
}

namespace {

// ---------------------------------------------------------------------------
// Fonts: where each font number takes its glyph rows from.
struct font_entry {
    std::int32_t font;
    std::int32_t width, height;   // cell size in pixels
    const std::uint8_t* glyphs;   // packed table, one byte per glyph row
    std::int32_t rows_per_glyph;  // stride of the table
    std::int32_t first_row;       // fonts 14 and 15 skip the top row of the 8 x 16 glyphs
};

const std::array<font_entry, 6> font_table = {{
    //  font  width height glyphs                   rows first
    {8, 8, 8, cga_8x8_glyphs.data(), 8, 0},
    {9, 16, 8, cga_8x8_glyphs.data(), 8, 0},
    {14, 8, 14, vga_8x16_glyphs.data(), 16, 1},
    {15, 16, 14, vga_8x16_glyphs.data(), 16, 1},
    {16, 8, 16, vga_8x16_glyphs.data(), 16, 0},
    {17, 16, 16, vga_8x16_glyphs.data(), 16, 0},
}};

const font_entry* find_font(std::int32_t font) {
    for (const auto& entry : font_table)
        if (entry.font == font) return &entry;
    return nullptr;
}

// Colour rows for the drawing without wide stores (composition_memory's
// colour_row_cache); display thread only.
const colour_rows& rows_for(colour_row_table& cache, std::uint32_t foreground_index, std::uint32_t background_index,
                            std::uint32_t foreground, std::uint32_t background) {
    const std::size_t pair = foreground_index * 8 + background_index;
    colour_rows_key& key = cache.keys[pair];
    colour_rows& rows = cache.pixels[pair];
    if (!key.built || key.foreground != foreground || key.background != background) {
        for (int bits = 0; bits < 256; ++bits)
            for (int x = 0; x < 8; ++x) rows[bits][x] = (bits & (0x80 >> x)) ? foreground : background;
        key.foreground = foreground;
        key.background = background;
        key.built = true;
    }
    return rows;
}

using palette_entries = std::array<std::uint32_t, 256>;

// A row of cells to bring up to date: the cells as they must show and as
// the slot's pixels show them (updated here), and where the row's pixels are.
struct row_to_draw {
    const drawn_cell* want;
    drawn_cell* has;
    std::size_t columns;
    bool every_cell;  // what the slot holds is unknown
    std::uint32_t* band;
    std::size_t stride;
};

// Foreground and background palette indices of a drawn cell, the
// foreground hidden while blinking.
struct cell_colours {
    std::uint32_t foreground, background;
};
inline cell_colours colours_of(drawn_cell cell) {
    const std::uint32_t a = (cell >> 8) & 0xFFu;
    const std::uint32_t background = (a >> 4) & 7u;
    return {(cell & DRAWN_HIDDEN) != 0 ? background : a & 15u, background};
}

// Cell by cell, each glyph row spread to eight pixels in registers: no
// table to load from. Two neighbours that are both drawn go together, so
// each of their pixel rows is written as one 64-byte run.
#if defined(__x86_64__) && defined(__GNUC__)
struct wide_cell {
    __m256i foreground, background;
    const std::uint8_t* glyph;
};
__attribute__((target("avx2"))) inline wide_cell wide_cell_of(drawn_cell cell, const font_entry& font,
                                                              const palette_entries& palette) {
    const cell_colours colours = colours_of(cell);
    return {_mm256_set1_epi32(static_cast<int>(palette[colours.foreground])),
            _mm256_set1_epi32(static_cast<int>(palette[colours.background])),
            font.glyphs + (cell & 0xFFu) * font.rows_per_glyph + font.first_row};
}
__attribute__((target("avx2"))) inline __m256i wide_pixels(const wide_cell& cell, std::int32_t y, __m256i bits) {
    const __m256i set = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(cell.glyph[y]), bits), bits);
    return _mm256_blendv_epi8(cell.background, cell.foreground, set);
}
__attribute__((target("avx2"))) void draw_row_wide(const row_to_draw& row, const font_entry& font,
                                                   const palette_entries& palette) {
    const __m256i bits = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
    // Locals, since the stores below could alias the structures as far as the compiler knows.
    const std::size_t columns = row.columns, stride = row.stride;
    const std::int32_t height = font.height;
    const drawn_cell* const want = row.want;
    drawn_cell* const has = row.has;
    const bool every_cell = row.every_cell;
    for (std::size_t x = 0; x < columns; ++x) {
        if (!every_cell && has[x] == want[x]) continue;
        const wide_cell left = wide_cell_of(want[x], font, palette);
        has[x] = want[x];
        std::uint32_t* line = row.band + x * 8;
        if (x + 1 < columns && (every_cell || has[x + 1] != want[x + 1])) {
            const wide_cell right = wide_cell_of(want[x + 1], font, palette);
            has[x + 1] = want[x + 1];
            for (std::int32_t y = 0; y < height; ++y, line += stride) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), wide_pixels(left, y, bits));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 8), wide_pixels(right, y, bits));
            }
            ++x;
        } else {
            for (std::int32_t y = 0; y < height; ++y, line += stride)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), wide_pixels(left, y, bits));
        }
    }
}
const bool wide_stores = __builtin_cpu_supports("avx2");
#endif

// Draws the cells of the row that differ from what the slot holds.
void draw_row(const row_to_draw& row, const font_entry& font, const palette_entries& palette,
              colour_row_table& colour_cache) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (font.width == 8 && wide_stores) {
        draw_row_wide(row, font, palette);
        return;
    }
#endif
    for (std::size_t x = 0; x < row.columns; ++x) {
        const drawn_cell want = row.want[x];
        if (!row.every_cell && row.has[x] == want) continue;
        row.has[x] = want;
        const cell_colours c = colours_of(want);
        const colour_rows& colours =
            rows_for(colour_cache, c.foreground, c.background, palette[c.foreground], palette[c.background]);
        const std::uint8_t* glyph = font.glyphs + (want & 0xFFu) * font.rows_per_glyph + font.first_row;
        std::uint32_t* line = row.band + x * static_cast<std::size_t>(font.width);
        for (std::int32_t y = 0; y < font.height; ++y, line += row.stride) {
            const auto& eight = colours[glyph[y]];
            if (font.width == 8)
                std::memcpy(line, eight.data(), sizeof eight);
            else  // double width: each glyph column twice
                for (int i = 0; i < 16; ++i) line[i] = eight[i / 2];
        }
    }
}

// Full-width rows of the cursor's cell, in its attribute's foreground colour.
void draw_cursor(std::uint32_t* frame, std::size_t stride, const font_entry& font, cursor_rows shape,
                 std::size_t column, std::size_t row, std::uint32_t colour) {
    std::uint32_t* cell = frame + row * font.height * stride + column * font.width;
    for (std::int32_t y = shape.first; y <= shape.last; ++y)
        std::fill_n(cell + static_cast<std::size_t>(y) * stride, font.width, colour);
}

// ---------------------------------------------------------------------------
// The cursor shape table: S = cursor_start, E = cursor_stop, H = cell height,
// B = the bottom row (H - 1, but 14 for 16-row cells). First match wins.
struct shape_terms {
    std::int32_t S, E, H, B;
};
struct cursor_shape_rule {
    bool (*applies)(const shape_terms&);
    std::int32_t (*first)(const shape_terms&);  // rows first .. last
    std::int32_t (*last)(const shape_terms&);
};
using terms = const shape_terms&;
// clang-format off
const std::array<cursor_shape_rule, 13> cursor_shapes = {{
    // case                                          first row                  last row
    {[](terms s) { return s.E == 0 && s.S != 0; },        [](terms) { return 1; },        [](terms) { return 0; }},
    {[](terms s) { return s.E == 0 && s.S == 0; },        [](terms) { return 0; },        [](terms) { return 0; }},
    {[](terms s) { return 0 < s.E && s.E < s.S; },        [](terms s) { return s.E; },    [](terms s) { return s.H - 1; }},
    {[](terms s) { return s.S == s.E && s.S <= 3; },      [](terms s) { return s.S; },    [](terms s) { return s.S; }},
    {[](terms s) { return s.S == s.E && s.S >= 4; },      [](terms s) { return s.B; },    [](terms s) { return s.B; }},
    {[](terms s) { return s.S >= 3 && s.E == s.S + 1; },  [](terms s) { return s.B - 1; }, [](terms s) { return s.B; }},
    {[](terms s) { return s.S >= 3 && s.E == s.S + 2; },  [](terms s) { return s.B - 2; }, [](terms s) { return s.B; }},
    {[](terms s) { return s.S >= 3 && s.E >= s.S + 3; },  [](terms s) { return s.H - s.H / 2; }, [](terms s) { return s.H - 1; }},
    {[](terms s) { return s.S == 2 && s.E == 3; },        [](terms) { return 2; },        [](terms) { return 3; }},
    {[](terms s) { return s.S == 2 && s.E == 4; },        [](terms s) { return s.B - 2; }, [](terms s) { return s.B; }},
    {[](terms s) { return s.S == 2 && s.E >= 5; },        [](terms) { return 2; },        [](terms s) { return s.H - 1; }},
    {[](terms s) { return s.S <= 1 && s.E <= 3; },        [](terms s) { return s.S; },    [](terms s) { return s.E; }},
    {[](terms s) { return s.S <= 1 && s.E >= 4; },        [](terms s) { return s.S; },    [](terms s) { return s.H - 1; }},
}};
// clang-format on

// ---------------------------------------------------------------------------
// Slot protocol; every state and serial change holds frames.lock.

// Step 2 and 3: the oldest READY slot, unless a FREE one (the highest) exists.
int take_slot() {
    std::scoped_lock hold(frames.lock);
    int chosen = -1;
    for (int i = 0; i < static_cast<int>(frames.slots.size()); ++i) {
        const auto& slot = frames.slots[i];
        if (slot.frame_state == READY && (chosen < 0 || slot.frame_serial < frames.slots[chosen].frame_serial))
            chosen = i;
    }
    for (int i = 0; i < static_cast<int>(frames.slots.size()); ++i)
        if (frames.slots[i].frame_state == FREE) chosen = i;
    if (chosen < 0) return -1;
    frames.slots[chosen].frame_state = DRAWING;
    frames.slots[chosen].frame_serial = frames.next_serial++;
    return chosen;
}

void finish_slot(software_frame& slot, std::int32_t state, row_span damage = {}) {
    {
        std::scoped_lock hold(frames.lock);
        slot.frame_state = state;
        frames.latest_serial = slot.frame_serial;
        if (state == READY) frames.damage.add(damage);
    }
    if (state == READY) frames.frame_ready.notify();
}

// A composition that cannot go on gives its slot back unpublished. What the
// memory records may already be ahead of every frame (the palette, a resized
// previous_cells), so the next composition draws in full.
composition_result drop(composition_memory& memory, software_frame& slot) {
    slot.drawn.cells.clear();  // what it shows is no longer known
    {
        std::scoped_lock hold(frames.lock);
        slot.frame_state = FREE;
    }
    memory.previous_frame_valid = 0;
    return composition_result::dropped;
}

bool make_previous_cells(composition_memory& memory, std::size_t cell_count) {
    if (allocation_fails(allocation_site::previous_cells)) return false;
    try {
        std::vector<text_cell> cells(cell_count);
        memory.previous_cells.swap(cells);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Storage only grows: a smaller frame reuses what is there.
bool make_room(software_frame& slot, std::int64_t bytes) {
    if (slot.capacity < bytes) {
        if (bytes > std::numeric_limits<std::int32_t>::max()) return false;
        if (allocation_fails(allocation_site::frame_pixels)) return false;
        try {
            slot.pixels = std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(bytes) / 4);
        } catch (const std::bad_alloc&) {
            return false;
        }
        slot.capacity = static_cast<std::int32_t>(bytes);
        slot.drawn.cells.clear();  // new storage shows nothing yet
    }
    return true;
}

// Room for one record per cell; false when it cannot be had.
bool make_cell_records(std::vector<drawn_cell>& cells, std::size_t count) {
    if (cells.size() == count) return true;
    try {
        cells.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Step 1 and 10: the program thread asks for a pause with 1 and waits for 2.
void answer_pause() {
    std::uint8_t requested = 1;
    if (display_pause.compare_exchange_strong(requested, 2)) host().yield();
}

// ---------------------------------------------------------------------------
// The steps of one composition.

constexpr std::size_t NO_CELL = std::numeric_limits<std::size_t>::max();

// The page in cells and in pixels, and the font it is drawn in.
struct page_layout {
    const font_entry* font = nullptr;
    std::size_t columns = 0, rows = 0, cell_count = 0;
    std::int64_t frame_width = 0, frame_height = 0;
};

// False for what is not drawn here: graphics pages, loaded fonts, and a page
// with no cells or fewer than its size says.
bool lay_out(const display_snapshot& page, page_layout& layout) {
    layout.font = find_font(page.font);
    if (page.mode != 0 || layout.font == nullptr || page.width < 1 || page.height < 1) return false;
    layout.columns = static_cast<std::size_t>(page.width);
    layout.rows = static_cast<std::size_t>(page.height);
    layout.cell_count = layout.columns * layout.rows;
    if (page.cells.size() < layout.cell_count) return false;
    layout.frame_width = static_cast<std::int64_t>(page.width) * layout.font->width;
    layout.frame_height = static_cast<std::int64_t>(page.height) * layout.font->height;
    return true;
}

// The page beside the memory's record of the last composition.
struct page_changes {
    bool base = false;                    // the record is the previous frame: draw only what differs
    bool any = false;                     // anything to draw at all
    bool character_phase_turned = false;  // blinking characters flip: every row
    bool cursor_reshaped = false;         // shown, hidden or reshaped since last drawn
    std::int32_t phase = 0;
    std::int32_t cursor_x = 0, cursor_y = 0;    // 0-based, after a deferred newline
    std::array<std::uint8_t, 3> cursor_look{};  // cursor_visible, cursor_start, cursor_stop
};

// Change detection. A new text mode, another page size or palette leaves no
// base. False when the record of the cells cannot be made.
bool detect_changes(composition_memory& memory, const display_snapshot& page, const page_layout& layout,
                    page_changes& changes) {
    if (page.mode_generation != memory.seen_mode_generation) {
        memory.seen_mode_generation = page.mode_generation;
        memory.previous_frame_valid = 0;
    }
    bool base = memory.previous_frame_valid != 0;
    const std::size_t cell_bytes = layout.cell_count * sizeof(text_cell);
    if (cell_bytes != memory.previous_cells_size) {
        if (!make_previous_cells(memory, layout.cell_count)) return false;
        memory.previous_cells_size = cell_bytes;
        base = false;
    }
    if (!base) {
        memory.previous_palette = page.palette;
    } else if (memory.previous_palette != page.palette) {
        memory.previous_palette = page.palette;
        base = false;
    }
    changes.base = base;
    changes.phase = blink_phase();
    changes.cursor_x = page.cursor_col - 1;
    changes.cursor_y = page.cursor_row - 1;
    if (page.deferred_newline == 2 && changes.cursor_y < page.height - 1) {
        changes.cursor_y = changes.cursor_y + 1;
        changes.cursor_x = 0;
    }
    changes.cursor_look = {page.cursor_visible, page.cursor_start, page.cursor_stop};
    changes.cursor_reshaped = changes.cursor_look != memory.previous_cursor_look;
    changes.character_phase_turned = changes.phase != memory.previous_blink[0];
    const bool cursor_phase_turned = changes.phase != memory.previous_blink[1];
    const bool cursor_moved =
        changes.cursor_x != memory.previous_cursor[0] || changes.cursor_y != memory.previous_cursor[1];
    changes.any = !base || changes.character_phase_turned || cursor_phase_turned || cursor_moved ||
                  changes.cursor_reshaped ||
                  std::memcmp(page.cells.data(), memory.previous_cells.data(), cell_bytes) != 0;
    return true;
}

// Storage for the frame's pixels; a slot of another size no longer shows
// what its record says.
bool size_slot(software_frame& slot, const page_layout& layout) {
    if (!make_room(slot, layout.frame_width * layout.frame_height * 4)) return false;
    if (slot.width != layout.frame_width || slot.height != layout.frame_height) slot.drawn.cells.clear();
    slot.width = static_cast<std::int32_t>(layout.frame_width);
    slot.height = static_cast<std::int32_t>(layout.frame_height);
    return true;
}

// The frame's cells: memory.published_cells as they must show, the cell the
// cursor is drawn over, and the pixel rows that differ from the previous frame.
struct frame_cells {
    cursor_rows shape;
    std::size_t cursor_cell = NO_CELL;
    // For the renderer's upload: the cell rows where any cell is shown
    // otherwise, or all of them.
    row_span damage;
};

// Cell selection: every cell as this frame must show it, brought up to date
// from the previous frame's record: only rows whose cells changed, that carry
// the cursor now or before, or all of them when the blink phase turned.
// False when the record cannot be made.
bool select_cells(composition_memory& memory, const display_snapshot& page, const page_layout& layout,
                  const page_changes& changes, frame_cells& cells) {
    const std::int32_t cell_height = layout.font->height;
    const std::size_t columns = layout.columns;
    const std::int32_t cx = changes.cursor_x, cy = changes.cursor_y;
    const cursor_rows shape = cursor_shape_rows(page.cursor_start, page.cursor_stop, cell_height);
    const bool cursor_shown = page.cursor_visible != 0 && changes.phase == 1;
    const std::size_t cursor_cell =
        cursor_shown && cx >= 0 && cy >= 0 && cx < page.width && cy < page.height && shape.first <= shape.last
            ? static_cast<std::size_t>(cy) * columns + static_cast<std::size_t>(cx)
            : NO_CELL;
    const bool published_known = changes.base && memory.published_cells.size() == layout.cell_count;
    if (!published_known && !make_cell_records(memory.published_cells, layout.cell_count)) return false;
    const std::size_t previous_cursor_cell = published_known ? memory.published_cursor_cell : NO_CELL;
    const bool every_row = !published_known || changes.character_phase_turned;
    drawn_cell* const wanted = memory.published_cells.data();
    const std::uint32_t hide = changes.phase == 1 ? DRAWN_HIDDEN : 0;
    const std::size_t line_bytes = columns * sizeof(text_cell);
    row_span damage;
    for (std::size_t y = 0; y < layout.rows; ++y) {
        const std::size_t row_first = y * columns;
        const text_cell* line = page.cells.data() + row_first;
        const auto holds = [&](std::size_t i) { return i >= row_first && i < row_first + columns; };
        if (!every_row && !holds(cursor_cell) && !holds(previous_cursor_cell) &&
            std::memcmp(line, memory.previous_cells.data() + row_first, line_bytes) == 0)
            continue;
        bool differs = !published_known;
        drawn_cell* want_row = wanted + row_first;
        for (std::size_t x = 0; x < columns; ++x) {
            const text_cell cell = line[x];
            const drawn_cell want = cell.character | (static_cast<std::uint32_t>(cell.attribute) << 8) |
                                    ((cell.attribute & 0x80u) != 0 ? hide : 0) |
                                    (row_first + x == cursor_cell ? DRAWN_CURSOR : 0);
            differs = differs || want != want_row[x];
            want_row[x] = want;
        }
        if (differs)
            damage.add({static_cast<std::int32_t>(y) * cell_height, static_cast<std::int32_t>(y + 1) * cell_height});
    }
    // A reshaped cursor over an unchanged cell: its row differs too.
    if (changes.cursor_reshaped)
        for (const std::int32_t y : {cy, memory.previous_cursor[1]})
            if (y >= 0 && y < page.height) damage.add({y * cell_height, (y + 1) * cell_height});
    cells.shape = shape;
    cells.cursor_cell = cursor_cell;
    cells.damage = damage;
    return true;
}

// What the slot's pixels show that the new frame keeps.
enum class kept_cells {
    matching,    // its record holds: cells that match it stand
    none,        // its record is unknown or stale: every cell is drawn
    no_storage,  // the record could not be made
};

// Kept bands: what the slot holds can stand where it is the same cell drawn
// the same way (same geometry, same colours, same cursor shape).
kept_cells keep_bands(software_frame& slot, const composition_memory& memory, const display_snapshot& page,
                      const page_layout& layout, bool base, const frame_cells& cells) {
    const std::size_t cell_count = layout.cell_count;
    const drawn_cell* const wanted = memory.published_cells.data();
    drawn_record& held = slot.drawn;
    std::array<std::uint32_t, 16> colours{};
    std::copy_n(memory.previous_palette.begin(), 16, colours.begin());
    const bool slot_known = base && held.cells.size() == cell_count && held.columns == page.width &&
                            held.rows == page.height && held.font == page.font && held.colours == colours;
    const bool same_cursor_shape = held.cursor_first == cells.shape.first && held.cursor_last == cells.shape.last;
    if (!slot_known) {
        if (!make_cell_records(held.cells, cell_count)) return kept_cells::no_storage;
        held.columns = page.width;
        held.rows = page.height;
        held.font = page.font;
        held.colours = colours;
    }
    held.cursor_first = cells.shape.first;
    held.cursor_last = cells.shape.last;
    // A reshaped cursor redraws the cells that carried it or will.
    if (slot_known && !same_cursor_shape)
        for (std::size_t i = 0; i < cell_count; ++i)
            if (((held.cells[i] | wanted[i]) & DRAWN_CURSOR) != 0) held.cells[i] = ~wanted[i];
    return slot_known ? kept_cells::matching : kept_cells::none;
}

// Drawing: the rows that differ from what the slot holds, then the cursor.
// Each drawn cell's pixels are written once (its cursor rows twice).
void draw_frame(software_frame& slot, composition_memory& memory, const page_layout& layout, const frame_cells& cells,
                bool slot_known) {
    const font_entry& font = *layout.font;
    const std::size_t columns = layout.columns, rows = layout.rows, cursor_cell = cells.cursor_cell;
    const drawn_cell* const wanted = memory.published_cells.data();
    drawn_record& held = slot.drawn;
    const bool cursor_drawn = cursor_cell != NO_CELL && (!slot_known || held.cells[cursor_cell] != wanted[cursor_cell]);
    const std::size_t stride = static_cast<std::size_t>(layout.frame_width);
    const std::size_t band_pixels = stride * static_cast<std::size_t>(font.height);
    const std::size_t row_bytes = columns * sizeof(drawn_cell);
    for (std::size_t y = 0; y < rows; ++y) {
        const row_to_draw row{wanted + y * columns, held.cells.data() + y * columns,     columns,
                              !slot_known,          slot.pixels.get() + y * band_pixels, stride};
        if (slot_known && std::memcmp(row.want, row.has, row_bytes) == 0) continue;  // the usual case
        draw_row(row, font, memory.previous_palette, memory.colour_row_cache);
    }
    if (cursor_drawn)
        draw_cursor(slot.pixels.get(), stride, font, cells.shape, cursor_cell % columns, cursor_cell / columns,
                    memory.previous_palette[(wanted[cursor_cell] >> 8) & 15u]);
}

// What the next composition compares with.
void remember(composition_memory& memory, const display_snapshot& page, const page_layout& layout,
              const page_changes& changes, const frame_cells& cells) {
    std::memcpy(memory.previous_cells.data(), page.cells.data(), layout.cell_count * sizeof(text_cell));
    memory.published_cursor_cell = cells.cursor_cell;
    memory.previous_blink = {changes.phase, changes.phase};
    memory.previous_cursor = {changes.cursor_x, changes.cursor_y};
    memory.previous_cursor_look = changes.cursor_look;
    memory.previous_frame_valid = 1;
}

}  // namespace

std::int32_t blink_phase() { return (composition.display_count >> 3) & 1; }

font_metrics metrics_of_font(std::int32_t font) {
    const font_entry* entry = find_font(font);
    if (entry == nullptr) return {};
    return {entry->width, entry->height};
}

cursor_rows cursor_shape_rows(std::int32_t cursor_start, std::int32_t cursor_stop, std::int32_t cell_height) {
    const shape_terms terms{cursor_start, cursor_stop, cell_height, cell_height - 1 == 15 ? 14 : cell_height - 1};
    for (const auto& rule : cursor_shapes) {
        if (!rule.applies(terms)) continue;
        cursor_rows rows{rule.first(terms), rule.last(terms)};
        if (rows.first >= cell_height) return {};  // starts below the cell
        rows.first = std::max(rows.first, 0);
        rows.last = std::min(rows.last, cell_height - 1);
        return rows;
    }
    return {};
}

composition_result compose_snapshot(const display_snapshot& page) {
    composition_memory& memory = composition;
    const int slot_index = take_slot();
    if (slot_index < 0) {
        show_alert("Software frame buffer: Failed to find available frame");
        return composition_result::no_slot;
    }
    software_frame& slot = frames.slots[slot_index];
    page_layout layout;
    page_changes changes;
    if (!lay_out(page, layout) || !detect_changes(memory, page, layout, changes)) return drop(memory, slot);
    if (!changes.any) {
        finish_slot(slot, FREE);
        return composition_result::unchanged;
    }
    frame_cells cells;
    if (!size_slot(slot, layout) || !select_cells(memory, page, layout, changes, cells)) return drop(memory, slot);
    const kept_cells kept = keep_bands(slot, memory, page, layout, changes.base, cells);
    if (kept == kept_cells::no_storage) return drop(memory, slot);
    draw_frame(slot, memory, layout, cells, kept == kept_cells::matching);
    remember(memory, page, layout, changes, cells);
    finish_slot(slot, READY, cells.damage);
    return composition_result::published;
}

void compose_frame_with(snapshot_drawer draw) {
    answer_pause();
    if (display_pause.load() == 0) {
        if (!take_display_snapshot(composition.snapshot)) return;
        if (!draw(composition.snapshot)) {
            answer_pause();  // a pause asked for meanwhile (during an "Alert") is still answered
            return;
        }
    }
    answer_pause();
    std::int32_t once = -1;
    shared_run_state.auto_display.compare_exchange_strong(once, 0);
}

void compose_frame() {
    compose_frame_with([](const display_snapshot& page) {
        const composition_result result = compose_snapshot(page);
        return result != composition_result::no_slot && result != composition_result::dropped;
    });
}

// ---------------------------------------------------------------------------
// The display loop.

void display_loop_pass(std::int32_t& toggle, frame_step step, lock_key_sync sync_keys) {
    toggle = 1 - toggle;
    if (toggle == 1) {
        if (shared_run_state.auto_display.load() != 0) step();
        // Wraps after about two years of passes instead of overflowing.
        composition.display_count =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(composition.display_count) + 1u);
    } else {
        sync_keys();
    }
}

namespace {

// The composition cadence: 30 ticks a second, 8 ticks a blink phase
// (267 ms), kept by the clock rather than by counting sleeps.
constexpr std::int64_t TICK_US = 100'000 / 3;
constexpr std::int64_t PHASE_TICKS = 8;

std::int64_t elapsed_us(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

// Whole milliseconds until `at`, at least 1 so a wait never spins.
int wait_ms_until(std::int64_t at_us, std::int64_t now_us) {
    return static_cast<int>(std::max<std::int64_t>(1, (at_us - now_us + 999) / 1000));
}

}  // namespace

display_schedule::decision display_schedule::next(std::int64_t now_us, bool program_waiting) {
    decision d;
    const std::int64_t ticks = now_us / TICK_US;
    d.ticks_passed = ticks - ticks_counted;
    ticks_counted = ticks;
    const bool phase_turned = ticks / PHASE_TICKS != phase_of_last_composition;
    if (!program_waiting && was_waiting) cadence_due_us = now_us + TICK_US;  // output starts: give it a tick
    was_waiting = program_waiting;
    d.compose = program_waiting || phase_turned || now_us >= cadence_due_us;
    if (d.compose) {
        phase_of_last_composition = ticks / PHASE_TICKS;
        cadence_due_us = now_us + TICK_US;
    }
    // Sleep until the next phase turns; while output keeps coming, at most a tick.
    d.wake_at_us = (ticks / PHASE_TICKS + 1) * PHASE_TICKS * TICK_US;
    if (!program_waiting) d.wake_at_us = std::min(d.wake_at_us, cadence_due_us);
    return d;
}

void run_display_loop(finish_function finish, frame_step step, lock_key_sync sync_keys) {
    const auto start = std::chrono::steady_clock::now();
    display_schedule schedule;
    std::int64_t wake_at_us = 0;
    std::uint64_t seen = shared_run_state.display_wake.value();
    for (;;) {
        if (shared_run_state.close_request.load() != 0) finish();
        const std::int64_t now_us = elapsed_us(start);
        if (now_us < wake_at_us)
            host().wait_for(shared_run_state.display_wake, seen, wait_ms_until(wake_at_us, now_us));
        // Read before anything the pass looks at: a wake that comes while it
        // composes ends the next wait at once instead of being slept through.
        seen = shared_run_state.display_wake.value();
        if (shared_run_state.shutdown_requested.load() != 0 || shared_run_state.close_request.load() != 0) finish();
        answer_pause();
        // The lock keys come from the server's own notifications: no round trip.
        sync_keys();
        const display_schedule::decision d =
            schedule.next(elapsed_us(start), shared_run_state.program_waiting.load() != 0);
        // The count is of ticks passed, composed or not, so the blink keeps its pace.
        composition.display_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(composition.display_count) +
                                                              static_cast<std::uint32_t>(d.ticks_passed));
        // One more frame asked for (auto_display -1) is composed when it wakes the loop.
        const std::int32_t auto_display = shared_run_state.auto_display.load();
        if ((d.compose || auto_display == -1) && auto_display != 0) step();
        wake_at_us = d.wake_at_us;
    }
}

}  // namespace snarkwobble
