// Frame composition: the display thread turns snapshots of the display page
// into 640 x 400 pixel frames (glyphs, palette, blink, cursor), redrawing only
// what changed, into a pool of three slots that the window renderer shows.
//
// Threads: compose_frame and the display loop run on the display thread. The
// renderer (window thread) shares the pool and takes frames through
// choose_frame; every change of slot states and serials on either side is
// made under frame_pool::lock, held only for that.
// Pixels are written only while a slot is DRAWING, which the renderer never
// touches, so drawing and copying need no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/wake_signal.h"
#include "screen/screen.h"

namespace snarkwobble {

enum frame_state_value : std::int32_t { FREE = 1, DRAWING = 2, READY = 3, SHOWN = 4 };

// What one cell of a frame shows, packed so that rows compare as memory:
// bits 0-7 the character, 8-15 the attribute, bit 16 the glyph hidden by
// blinking, bit 17 the cursor drawn over it.
using drawn_cell = std::uint32_t;
inline constexpr drawn_cell DRAWN_HIDDEN = 1u << 16;
inline constexpr drawn_cell DRAWN_CURSOR = 1u << 17;

// What a slot's pixels show, so that a composition reusing the slot redraws
// only the cells that differ from it (the changes since that slot's own last
// composition, however many frames ago), not a copy of the previous frame.
struct drawn_record {
    std::vector<drawn_cell> cells;  // empty: unknown, every cell is drawn
    std::int32_t columns = 0, rows = 0, font = 0;
    std::array<std::uint32_t, 16> colours{};  // palette entries 0..15 used
    std::int32_t cursor_first = 0, cursor_last = -1;
};

struct software_frame {
    std::int32_t frame_state = FREE;
    std::uint64_t frame_serial = 0;
    std::unique_ptr<std::uint32_t[]> pixels;  // width x height, 0xAARRGGBB, rows top to bottom
    std::int32_t width = 0, height = 0;
    std::int32_t capacity = 0;  // bytes; only ever enlarged
    drawn_record drawn;         // display thread only
};

// Rows of frame pixels, first .. end - 1; empty when end <= first.
struct row_span {
    std::int32_t first = 0, end = 0;
    bool empty() const { return end <= first; }
    void add(row_span other);
};

struct frame_pool {
    std::array<software_frame, 3> slots;
    std::uint64_t next_serial = 1;
    std::atomic<std::uint64_t> latest_serial{0};
    // The pixel rows that differ between the frame the renderer took last
    // and the newest READY one: grown by each publication, taken (and
    // emptied) with the frame by the renderer, both under `lock`.
    row_span damage;
    std::mutex lock;
    // Notified each time a frame goes READY: the seam a front-end waits on
    // (the window thread through a listener that wakes its event loop).
    wake_signal frame_ready;
    void reset();  // every slot FREE with serial 0 and no storage; no damage
};
extern frame_pool frames;

// The composer's side of the pool (display thread). A slot to draw in: the
// oldest READY one, unless a FREE one (the highest) exists; marked DRAWING
// with the next serial. -1 when every slot is DRAWING or SHOWN.
std::int32_t take_frame_slot(frame_pool& pool);
// The end of a composition: the slot goes READY (published, with the rows
// that changed; frame_ready is notified) or FREE (nothing new), and becomes
// the latest serial either way.
void finish_frame_slot(frame_pool& pool, software_frame& slot, std::int32_t state, row_span damage = {});
// A composition that cannot go on: the slot goes back FREE, unpublished.
void give_back_frame_slot(frame_pool& pool, software_frame& slot);

// The renderer's side of the pool. The frame it shows unless it holds the
// one shown: the newest READY or SHOWN slot, or -1 before the first frame.
// The caller holds pool.lock.
std::int32_t newest_frame(const frame_pool& pool);

// The frame to show, chosen and marked under the pool's lock in one step.
struct frame_choice {
    std::int32_t shown = -1;   // the slot that was SHOWN before, or -1
    std::int32_t chosen = -1;  // the slot to draw, now SHOWN; -1 when nothing is composed yet
    bool draw = false;         // false: nothing new, return without drawing or swapping
    std::int32_t width = 0, height = 0;
    const std::uint32_t* pixels = nullptr;  // read only; compose_frame never writes a SHOWN slot
    row_span damage;                        // a new frame's rows that differ from the frame shown before
};
// hold_shown: keep the SHOWN frame even when a newer one is READY (paused);
// redraw_asked: draw even without a new frame (exposure, reshape, full screen).
// The newest frame taken frees every older READY or SHOWN slot.
frame_choice choose_frame(frame_pool& pool, bool hold_shown, bool redraw_asked);

// Glyph metrics by font number (8, 9, 14, 15, 16, 17); 0 x 0 for others.
struct font_metrics {
    std::int32_t width = 0, height = 0;
};
font_metrics metrics_of_font(std::int32_t font);
// The built-in glyph bitmaps, one byte per glyph row, most significant bit leftmost.
extern const std::array<std::uint8_t, 256 * 16> vga_8x16_glyphs;
extern const std::array<std::uint8_t, 256 * 8> cga_8x8_glyphs;

// For one (foreground, background) pair, the eight pixels of every possible
// glyph-row byte, so a cell row is one 32-byte copy where wide stores are not
// used. Built on first use and rebuilt when the pair's colours change.
using colour_rows = std::array<std::array<std::uint32_t, 8>, 256>;
struct colour_rows_key {
    std::uint32_t foreground = 0, background = 0;
    bool built = false;
};
// By foreground index x 8 + background index. The pixels have no initial
// value, and a reset (which default-initialises) leaves them alone: only the
// pairs a screen uses are ever written, the rest of the megabyte is never
// touched and costs no memory.
struct colour_row_table {
    std::array<colour_rows_key, 16 * 8> keys{};
    alignas(32) std::array<colour_rows, 16 * 8> pixels;  // rows on 32-byte lines: no split loads
};

// The display thread's memory of what it drew last.
struct composition_memory {
    std::vector<text_cell> previous_cells;
    std::size_t previous_cells_size = 1;  // bytes recorded; 1 at start so the first page differs
    std::array<std::uint32_t, 256> previous_palette{};
    std::int32_t previous_frame_valid = 0;
    std::uint32_t seen_mode_generation = 0;               // a new text mode clears previous_frame_valid
    std::array<std::int32_t, 2> previous_cursor{-1, -1};  // column, row, 0-based
    std::array<std::int32_t, 2> previous_blink{0, 0};     // character phase, cursor phase
    // cursor_visible, cursor_start and cursor_stop as last drawn: a cursor
    // shown, hidden or reshaped with nothing else changed is a change too.
    std::array<std::uint8_t, 3> previous_cursor_look{0, 0, 0};
    std::int32_t display_count = 0;
    display_snapshot snapshot;  // reused between compositions
    // Every cell as the newest published frame shows it: what a new frame's
    // damage is measured against, brought up to date by each composition.
    std::vector<drawn_cell> published_cells;
    std::size_t published_cursor_cell = SIZE_MAX;  // the cell it draws the cursor over; SIZE_MAX: none
    colour_row_table colour_row_cache;
    // The last frame step drew something that changes with the blink phase
    // (a blinking character, a cursor the display blinks). A front-end whose
    // terminal blinks its own cursor clears it while nothing blinks, and the
    // loop sleeps through phase turns that would change nothing.
    bool phase_shown = true;
    void reset();
};
extern composition_memory composition;

// Display thread: 1 while bit 3 of display_count is set, else 0; the phase of
// both blinking characters and the cursor.
std::int32_t blink_phase();

// Rows of a cell that the cursor covers, from its start and stop scan lines
// and the cell height; first > last when no row is drawn.
struct cursor_rows {
    std::int32_t first = 0, last = -1;
};
cursor_rows cursor_shape_rows(std::int32_t cursor_start, std::int32_t cursor_stop, std::int32_t cell_height);

// At the start and the end of a pass (display thread): the program thread
// asks for a pause with DISPLAY_PAUSE_ASKED and waits for the
// DISPLAY_PAUSE_ANSWERED that says no composition is under way.
void answer_display_pause();

// One composition from the display page (display thread): answers
// display_pause at both ends and turns auto_display -1 into 0.
void compose_frame();
// The same frame step for a front-end that draws the page its own way: `draw`
// gets the snapshot in place of compose_snapshot and returns false when it
// could not draw it (the step then ends as a dropped composition does).
using snapshot_drawer = bool (*)(const display_snapshot& page);
void compose_frame_with(snapshot_drawer draw);

enum class composition_result {
    published,  // a slot went READY with a new frame
    unchanged,  // nothing to draw: the slot went back FREE, latest_serial advanced
    dropped,    // storage could not be had, or the page cannot be drawn: nothing published
    no_slot,    // no FREE or READY slot (after the "Alert")
};
// The middle of compose_frame, from a snapshot the caller took: slot choice,
// change detection, cell selection, what the slot's pixels keep, drawing
// and publishing.
// Display thread; tests feed it snapshots directly.
composition_result compose_snapshot(const display_snapshot& page);

// When the display thread composes. It sleeps on shared_run_state.display_wake and wakes
// when the program thread starts or stops waiting for a key, when a blink
// phase turns, and, while output keeps coming, once a tick (33 ms): what the
// program wrote is shown as soon as it waits for the next key, and a screen
// being rebuilt is caught half done no more often than at a fixed cadence.
struct display_schedule {
    struct decision {
        bool compose = false;
        std::int64_t ticks_passed = 0;  // ticks since the last decision: added to display_count
        std::int64_t wake_at_us = 0;    // when to look again, unless woken first
    };
    std::int64_t ticks_counted = 0;
    std::int64_t phase_of_last_composition = -1;
    std::int64_t cadence_due_us = 0;
    bool was_waiting = false;
    // At `now_us` since the loop began; program_waiting as the flag reads;
    // `phase_shown` as the last frame step left it: when false a phase turn
    // is no reason to compose or to wake.
    decision next(std::int64_t now_us, bool program_waiting, bool phase_shown = true);
    // When the blink phase turns next after `now_us`.
    static std::int64_t next_phase_turn_us(std::int64_t now_us);
};

// The display loop, with its ending and its neighbours' work left to the
// caller: `finish` is called when close_request or shutdown_requested is
// seen, and must not return. `step` is the frame step, run when the schedule
// says so: compose_frame for the window, the terminal's own for the
// terminal; both keep its pace. `sync_keys` brings the key layer's lock-key
// states in line once a wake (the key layer sits beside this one, not below).
using finish_function = void (*)();
using frame_step = void (*)();
using lock_key_sync = void (*)();
[[noreturn]] void run_display_loop(finish_function finish, frame_step step, lock_key_sync sync_keys);
// One step of a fixed cadence without sleeps (for tests): on toggle 1 a
// frame step, on toggle 0 the lock keys.
void display_loop_pass(std::int32_t& toggle, frame_step step, lock_key_sync sync_keys);

}  // namespace snarkwobble
