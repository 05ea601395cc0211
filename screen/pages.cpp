// The page store: page records in growable slots named by handles, the list
// of numbered screen pages, the 64 KB of text memory the eight text pages
// live in, the text-mode set-up and the display page snapshot.
//
// Records are referred to by slot number, never by pointer across a call that
// may create a page: growing page_slots moves every record. The growth itself
// happens under pages.lock, so a snapshot never sees the table mid-move.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "runtime/allocation_faults.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "screen/screen.h"
#include "screen/screen_internal.h"

namespace snarkwobble {

page_store pages;
std::atomic<std::uint8_t> display_pause{0};

namespace {

constexpr std::size_t SLOT_STEP = 4096;  // page_slots and the free stack grow by this much
constexpr std::int32_t FIRST_USABLE_SLOT = 2;
constexpr std::size_t TEXT_MEMORY_BYTES = 65536;
constexpr std::int32_t MOST_TEXT_PAGES = 8;

void free_owned_storage(screen_page& page) {
    if ((page.owner_flags & OWNS_CELLS) != 0) delete[] page.cells;
    if ((page.owner_flags & OWNS_PALETTE) != 0) delete[] page.palette;
    page.cells = nullptr;
    page.palette = nullptr;
    page.owner_flags &= ~(OWNS_CELLS | OWNS_PALETTE);
}

bool slot_in_use(std::int64_t slot) {
    return slot >= FIRST_USABLE_SLOT && slot < pages.used_slots && pages.page_slots[slot].valid != 0;
}

// A slot for a new record: the most recently freed one, else the next never
// used one, growing the table when it is full. 0 when the table cannot grow.
std::int32_t take_page_slot() {
    if (!pages.free_slots.empty()) {
        const std::int32_t slot = pages.free_slots.back();
        pages.free_slots.pop_back();
        return slot;
    }
    if (static_cast<std::size_t>(pages.used_slots) == pages.page_slots.capacity()) {
        if (allocation_fails(allocation_site::page_slots)) {
            raise_error(ERROR_OUT_OF_MEMORY_PAGE_SLOTS);
            return 0;
        }
        try {
            std::scoped_lock hold(pages.lock);
            pages.page_slots.reserve(pages.page_slots.capacity() + SLOT_STEP);
        } catch (const std::bad_alloc&) {
            raise_error(ERROR_OUT_OF_MEMORY_PAGE_SLOTS);
            return 0;
        }
    }
    {
        // Within the capacity: nothing moves, but the size the display
        // thread checks changes.
        std::scoped_lock hold(pages.lock);
        pages.page_slots.emplace_back();
    }
    return pages.used_slots++;
}

// Zeroes the record and pushes the slot on the free stack.
void release_slot(std::int32_t slot) {
    {
        std::scoped_lock hold(pages.lock);
        pages.page_slots[slot] = screen_page{};
    }
    if (pages.free_slots.size() == pages.free_slots.capacity()) {
        if (allocation_fails(allocation_site::page_free_stack)) {
            raise_error(ERROR_OUT_OF_MEMORY_PAGE_FREE_STACK);
            return;
        }
        try {
            pages.free_slots.reserve(pages.free_slots.capacity() + SLOT_STEP);
        } catch (const std::bad_alloc&) {
            raise_error(ERROR_OUT_OF_MEMORY_PAGE_FREE_STACK);
            return;
        }
    }
    pages.free_slots.push_back(slot);
}

// Storing a font resets the cursor and the print window to the page's rows.
void set_font(screen_page& page, std::int32_t font) {
    page.font = font;
    page.cursor_col = 1;
    page.cursor_row = 1;
    page.window_top = 1;
    page.window_bottom = static_cast<std::int16_t>(std::max(page.height - 1, 1));
}

// new_page with one addition: a page made on demand shares page 0's palette
// instead of owning a copy (shared_palette not null).
std::int32_t create_page(std::uint8_t* storage, std::int32_t width, std::int32_t height, std::int32_t mode,
                         std::uint32_t* shared_palette) {
    // The cursor and window fields are i16: a column or row beyond their
    // range would wrap them negative.
    constexpr std::int32_t most = std::numeric_limits<std::int16_t>::max();
    if (width < 1 || height < 1) return 0;
    if (width > most || height > most) return 0;
    const std::int32_t slot = take_page_slot();
    if (slot == 0) return 0;
    if (mode != 0) {  // only text mode is built
        release_slot(slot);
        return 0;
    }

    screen_page page;
    page.valid = 1;
    page.width = static_cast<std::uint16_t>(width);
    page.height = static_cast<std::uint16_t>(height);
    page.window_bottom = static_cast<std::int16_t>(std::max(height - 1, 1));

    if (shared_palette != nullptr) {
        page.palette = shared_palette;
    } else {
        page.palette = new (std::nothrow) std::uint32_t[256]();
        if (page.palette == nullptr) {
            release_slot(slot);
            return 0;
        }
        std::copy(standard_text_palette.begin(), standard_text_palette.end(), page.palette);
        page.owner_flags |= OWNS_PALETTE;
    }

    if (storage != nullptr) {
        page.cells = reinterpret_cast<text_cell*>(storage);
    } else {
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        page.cells = new (std::nothrow) text_cell[count];  // each (32, 7)
        if (page.cells == nullptr) {
            free_owned_storage(page);
            release_slot(slot);
            return 0;
        }
        page.owner_flags |= OWNS_CELLS;
    }
    pages.page_slots[slot] = page;
    return slot;
}

// A numbered page, created on demand with page 0's size, mode, font and
// palette. 0 (with an error raised) when it cannot be made.
std::int32_t numbered_page_slot(std::int32_t number) {
    const auto index = static_cast<std::size_t>(number);
    if (index < pages.screen_page_list.size() && pages.screen_page_list[index] != 0)
        return pages.screen_page_list[index];
    if (pages.screen_page_list.empty() || !slot_in_use(pages.screen_page_list[0])) return 0;
    try {
        if (index >= pages.screen_page_list.size()) pages.screen_page_list.resize(index + 1, 0);
    } catch (const std::bad_alloc&) {
        raise_error(ERROR_OUT_OF_MEMORY);
        return 0;
    }
    const screen_page& first = pages.page_slots[pages.screen_page_list[0]];
    const std::int32_t font = first.font;
    const std::int32_t slot = create_page(nullptr, first.width, first.height, first.mode, first.palette);
    if (slot == 0) {
        raise_error(ERROR_OUT_OF_MEMORY);
        return 0;
    }
    screen_page& page = pages.page_slots[slot];
    set_font(page, font);
    page.owner_flags |= SCREEN_PAGE;
    pages.screen_page_list[index] = slot;
    return slot;
}

// Page lookup: a page number or a handle; a handle that names no valid
// record raises `bad_handle_error`. 0 when there is no page.
std::int32_t look_up(std::int32_t page, error_number bad_handle_error) {
    if (page >= 0) return numbered_page_slot(page);
    const std::int64_t slot = -static_cast<std::int64_t>(page);  // -INT32_MIN does not fit an i32
    if (!slot_in_use(slot)) {
        raise_error(bad_handle_error);
        return 0;
    }
    return static_cast<std::int32_t>(slot);
}

// Asks the display thread to stand still while the screen is rebuilt; true
// when it was asked (and has answered), so the caller lets it go again. A
// display thread that has begun the stop never answers: the wait parks.
bool pause_display() {
    if (shared_run_state.display_thread_started.load() == 0 || shared_run_state.auto_display.load() == 0) return false;
    std::uint8_t running = DISPLAY_RUNNING;
    display_pause.compare_exchange_strong(running, DISPLAY_PAUSE_ASKED);
    shared_run_state.display_wake.notify();  // answered at the display thread's wake, not its next frame
    while (display_pause.load() != DISPLAY_PAUSE_ANSWERED) {
        if (shared_run_state.stop_requested.load() != 0) park_program_thread();
        host().yield();
    }
    return true;
}

// Drops every page and its storage; the table is back to its start size,
// its records made only as slots are handed out: the 384 KB of records a
// program never uses are never written, so they cost no memory.
void discard_all_pages() {
    std::vector<screen_page> table;
    table.reserve(SLOT_STEP);
    table.resize(FIRST_USABLE_SLOT);
    std::scoped_lock hold(pages.lock);
    for (std::int32_t slot = 0; slot < pages.used_slots && slot < static_cast<std::int32_t>(pages.page_slots.size());
         ++slot)
        free_owned_storage(pages.page_slots[slot]);
    pages.page_slots.swap(table);
    pages.free_slots.clear();
    pages.free_slots.reserve(SLOT_STEP);
    pages.used_slots = FIRST_USABLE_SLOT;
    pages.screen_page_list.assign(1, 0);
    pages.text_memory.assign(TEXT_MEMORY_BYTES, 0);
    pages.write_page = pages.read_page = pages.display_page = 0;
}

void fill_text_memory(std::size_t from) {
    for (std::size_t at = from; at + 1 < pages.text_memory.size(); at += 2) {
        pages.text_memory[at] = 32;
        pages.text_memory[at + 1] = 7;
    }
}

}  // namespace

page_store::~page_store() {
    for (std::int32_t slot = 0; slot < used_slots && slot < static_cast<std::int32_t>(page_slots.size()); ++slot)
        free_owned_storage(page_slots[slot]);
}

void set_text_mode() {
    discard_all_pages();

    constexpr std::int32_t columns = 80, rows = 25, font = 16;
    constexpr std::size_t page_bytes = 4096;  // 80 x 25 pages sit on 4 KB boundaries
    const std::int32_t count =
        std::min<std::int32_t>(static_cast<std::int32_t>(TEXT_MEMORY_BYTES / page_bytes), MOST_TEXT_PAGES);
    pages.screen_page_list.assign(static_cast<std::size_t>(count), 0);
    for (std::int32_t n = 0; n < count; ++n) {
        const std::int32_t slot = create_page(pages.text_memory.data() + n * page_bytes, columns, rows, 0, nullptr);
        if (slot == 0) continue;
        screen_page& page = pages.page_slots[slot];
        set_font(page, font);
        page.owner_flags |= SCREEN_PAGE;
        pages.screen_page_list[static_cast<std::size_t>(n)] = slot;
    }

    std::scoped_lock hold(pages.lock);
    fill_text_memory(0);
    const std::int32_t first = pages.screen_page_list[0];
    pages.write_page = pages.read_page = pages.display_page = first;
    if (first != 0) {
        pages.page_slots[first].drawing_angle = 0.0;
        pages.page_slots[first].drawing_scale = 1.0;
    }
    pages.startup_screen = 1;
    display_pause = DISPLAY_RUNNING;
    ++pages.mode_generation;
}

namespace screen_detail {

screen_page* write_page_record() {
    return slot_in_use(pages.write_page) ? &pages.page_slots[pages.write_page] : nullptr;
}

void switch_to_80_by_50() {
    constexpr std::int32_t rows = 50, font = 8;  // 8 x 8 glyphs keep the 400-pixel height
    const screen_page* writing = write_page_record();
    if (writing == nullptr || pages.screen_page_list.empty() || !slot_in_use(pages.screen_page_list[0])) return;
    const std::uint32_t fg_color = writing->fg_color, bg_color = writing->bg_color;
    const bool paused = pause_display();

    // Pages made on demand have storage of the old size: drop them, later
    // lookups make them afresh at the new size.
    for (std::size_t n = MOST_TEXT_PAGES; n < pages.screen_page_list.size(); ++n) {
        const std::int32_t slot = pages.screen_page_list[n];
        if (slot == 0) continue;
        free_owned_storage(pages.page_slots[slot]);
        release_slot(slot);
        pages.screen_page_list[n] = 0;
    }

    {
        std::scoped_lock hold(pages.lock);
        const std::size_t page_bytes = 80u * rows * sizeof(text_cell);
        fill_text_memory(4000);  // the old page 0 cells become rows 1..25
        for (std::size_t n = 0; n < pages.screen_page_list.size() && n < MOST_TEXT_PAGES; ++n) {
            const std::int32_t slot = pages.screen_page_list[n];
            if (slot == 0) continue;
            screen_page& page = pages.page_slots[slot];
            page.height = rows;
            page.cells = reinterpret_cast<text_cell*>(pages.text_memory.data() + n * page_bytes);
            page.deferred_newline = 0;
            set_font(page, font);
        }
        const std::int32_t first = pages.screen_page_list[0];
        pages.page_slots[first].fg_color = fg_color;
        pages.page_slots[first].bg_color = bg_color;
        pages.write_page = pages.read_page = pages.display_page = first;
        ++pages.mode_generation;
    }
    if (paused) display_pause = DISPLAY_RUNNING;
}

}  // namespace screen_detail

std::int32_t new_page(std::uint8_t* storage, std::int32_t width, std::int32_t height, std::int32_t mode) {
    return create_page(storage, width, height, mode, nullptr);
}

void select_write_page(std::int32_t page) {
    if (error_pending()) return;
    const std::int32_t slot = look_up(page, ERROR_INVALID_HANDLE);
    if (slot != 0) pages.write_page = slot;
}

void select_read_page(std::int32_t page) {
    if (error_pending()) return;
    const std::int32_t slot = look_up(page, ERROR_INVALID_HANDLE);
    if (slot != 0) pages.read_page = slot;
}

std::int32_t get_write_page() { return -pages.write_page; }
std::int32_t get_read_page() { return -pages.read_page; }
std::int32_t get_display_page() { return -pages.display_page; }

std::int32_t copy_page(std::int32_t page) {
    if (error_pending()) return 0;
    const std::int32_t source_slot = look_up(page, ERROR_INVALID_HANDLE);
    if (source_slot == 0) return 0;
    const std::int32_t slot = take_page_slot();  // may move the records: look the source up after it
    if (slot == 0) return -1;

    screen_page copy = pages.page_slots[source_slot];
    const std::size_t cell_count = static_cast<std::size_t>(copy.width) * copy.height;
    copy.owner_flags &= ~(SCREEN_PAGE | OWNS_CELLS | OWNS_PALETTE);
    copy.cells = new (std::nothrow) text_cell[cell_count];
    if (copy.cells == nullptr) {
        release_slot(slot);
        return -1;
    }
    copy.owner_flags |= OWNS_CELLS;
    std::copy_n(pages.page_slots[source_slot].cells, cell_count, copy.cells);
    if (copy.palette != nullptr) {
        const std::uint32_t* source_palette = copy.palette;
        copy.palette = new (std::nothrow) std::uint32_t[256];
        if (copy.palette == nullptr) {
            free_owned_storage(copy);
            release_slot(slot);
            return -1;
        }
        copy.owner_flags |= OWNS_PALETTE;
        std::copy_n(source_palette, 256, copy.palette);
    }
    pages.page_slots[slot] = copy;
    return -slot;
}

void copy_page_cells(std::int32_t source, std::int32_t destination) {
    if (error_pending()) return;
    const std::int32_t from = look_up(source, ERROR_ILLEGAL_FUNCTION_CALL);
    if (from == 0) return;
    const std::int32_t to = look_up(destination, ERROR_ILLEGAL_FUNCTION_CALL);
    if (to == 0 || to == from) return;
    const screen_page& a = pages.page_slots[from];
    screen_page& b = pages.page_slots[to];
    const bool same_shape = a.bytes_per_cell == b.bytes_per_cell && a.width == b.width && a.height == b.height;
    const bool depth_fits = a.bytes_per_cell != 1 || b.color_mask >= a.color_mask;
    if (!same_shape || !depth_fits) {
        raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
        return;
    }
    std::scoped_lock hold(pages.lock);
    std::copy_n(a.cells, static_cast<std::size_t>(a.width) * a.height, b.cells);
}

void free_page(std::int32_t handle) {
    if (error_pending()) return;
    if (handle >= 0) {
        raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
        return;
    }
    const std::int32_t slot = look_up(handle, ERROR_INVALID_HANDLE);
    if (slot == 0) return;
    screen_page& page = pages.page_slots[slot];
    if ((page.owner_flags & SCREEN_PAGE) != 0) {
        raise_error(ERROR_ILLEGAL_FUNCTION_CALL);
        return;
    }
    if (pages.write_page == slot) pages.write_page = pages.display_page;
    if (pages.read_page == slot) pages.read_page = pages.display_page;
    free_owned_storage(page);
    release_slot(slot);
}

const screen_page* find_page(std::int32_t page) {
    std::int64_t slot = 0;
    if (page >= 0) {
        const auto index = static_cast<std::size_t>(page);
        if (index < pages.screen_page_list.size()) slot = pages.screen_page_list[index];
    } else {
        slot = -static_cast<std::int64_t>(page);
    }
    return slot_in_use(slot) ? &pages.page_slots[static_cast<std::size_t>(slot)] : nullptr;
}

text_cell cell_at(const screen_page& page, std::int32_t row, std::int32_t column) {
    if (row < 1 || row > page.height || column < 1 || column > page.width) return text_cell{0, 0};
    return page.cells[(row - 1) * page.width + column - 1];
}

bool take_display_snapshot(display_snapshot& out) {
    std::scoped_lock hold(pages.lock);
    // used_slots belongs to the program thread; the table's size and the
    // display record change only under the lock.
    const auto slot = static_cast<std::size_t>(pages.display_page);
    if (slot < FIRST_USABLE_SLOT || slot >= pages.page_slots.size() || pages.page_slots[slot].valid == 0) return false;
    const screen_page& page = pages.page_slots[pages.display_page];
    out.width = page.width;
    out.height = page.height;
    out.mode = page.mode;
    out.font = page.font;
    const std::size_t count = static_cast<std::size_t>(page.width) * page.height;
    out.cells.resize(count);  // keeps its capacity when the page shrinks
    std::copy_n(page.cells, count, out.cells.begin());
    if (page.palette != nullptr)
        std::copy_n(page.palette, out.palette.size(), out.palette.begin());
    else
        out.palette.fill(0);
    out.cursor_col = page.cursor_col;
    out.cursor_row = page.cursor_row;
    out.cursor_visible = page.cursor_visible;
    out.cursor_start = page.cursor_start;
    out.cursor_stop = page.cursor_stop;
    out.deferred_newline = page.deferred_newline;
    out.mode_generation = pages.mode_generation;
    return true;
}

}  // namespace snarkwobble
