// Frame composition on the display thread, step by step: the page laid out
// in its font, change detection against what was drawn last, the cells this
// frame shows, what the slot's pixels keep, drawing and publishing. The
// drawing itself is in cell_drawing.cpp, the fonts in fonts.cpp, the cursor's
// shape in cursor_shapes.cpp, the slot protocol in frame_pool.cpp and the
// loop that paces it all in display_loop.cpp.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "display/display.h"
#include "display/display_internal.h"
#include "runtime/allocation_faults.h"
#include "runtime/errors.h"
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

// A composition that cannot go on gives its slot back unpublished. What the
// memory records may already be ahead of every frame (the palette, a resized
// previous_cells), so the next composition draws in full.
composition_result drop(composition_memory& memory, software_frame& slot) {
    slot.drawn.cells.clear();  // what it shows is no longer known
    give_back_frame_slot(frames, slot);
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

composition_result compose_snapshot(const display_snapshot& page) {
    composition_memory& memory = composition;
    const int slot_index = take_frame_slot(frames);
    if (slot_index < 0) {
        show_alert("Software frame buffer: Failed to find available frame");
        return composition_result::no_slot;
    }
    software_frame& slot = frames.slots[slot_index];
    page_layout layout;
    page_changes changes;
    if (!lay_out(page, layout) || !detect_changes(memory, page, layout, changes)) return drop(memory, slot);
    if (!changes.any) {
        finish_frame_slot(frames, slot, FREE);
        return composition_result::unchanged;
    }
    frame_cells cells;
    if (!size_slot(slot, layout) || !select_cells(memory, page, layout, changes, cells)) return drop(memory, slot);
    const kept_cells kept = keep_bands(slot, memory, page, layout, changes.base, cells);
    if (kept == kept_cells::no_storage) return drop(memory, slot);
    draw_frame(slot, memory, layout, cells, kept == kept_cells::matching);
    remember(memory, page, layout, changes, cells);
    finish_frame_slot(frames, slot, READY, cells.damage);
    return composition_result::published;
}

void compose_frame_with(snapshot_drawer draw) {
    answer_display_pause();
    if (display_pause.load() == DISPLAY_RUNNING) {
        if (!take_display_snapshot(composition.snapshot)) return;
        if (!draw(composition.snapshot)) {
            answer_display_pause();  // a pause asked for meanwhile (during an "Alert") is still answered
            return;
        }
    }
    answer_display_pause();
    std::int32_t once = -1;
    shared_run_state.auto_display.compare_exchange_strong(once, 0);
}

void compose_frame() {
    compose_frame_with([](const display_snapshot& page) {
        const composition_result result = compose_snapshot(page);
        return result != composition_result::no_slot && result != composition_result::dropped;
    });
}

}  // namespace snarkwobble
