// What the three files of the text screen share and nobody else sees: the
// page store and its lock, the write page lookup and the page-level steps
// that the public operations run with pages.lock already held. Tests that
// must see the store's tables include it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "screen/screen.h"

namespace snarkwobble {

// ---------------------------------------------------------------------------
// The page store's lock. It is held for a few microseconds at most (one
// print call, one snapshot copy), and the program thread takes it on every
// print, so it spins rather than sleeps: taking it is one exchange and
// releasing it one plain store, about half what a mutex costs.
class page_lock {
public:
    void lock() noexcept {
        int spins = 0;
        while (held_.exchange(true, std::memory_order_acquire)) {
            // Wait until it looks free before trying again; the holder may
            // have been preempted, so give the processor up now and then.
            while (held_.load(std::memory_order_relaxed))
                if (++spins % 64 == 0) std::this_thread::yield();
        }
    }
    bool try_lock() noexcept {
        return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// ---------------------------------------------------------------------------
// The page store: one per process.
struct page_store {
    // The slot table is the capacity, grown in steps of 4096 records; the
    // size is used_slots (records are made as slots are handed out).
    std::vector<screen_page> page_slots;                           // slots 0 and 1 reserved, never valid
    std::vector<std::int32_t> free_slots;                          // stack; the most recently freed is reused first
    std::int32_t used_slots = 2;                                   // slots below this have been handed out
    std::vector<std::int32_t> screen_page_list;                    // page number -> slot (0 = not created)
    std::vector<std::uint8_t> text_memory;                         // 65,536 bytes; page n at 4096 x n
    std::int32_t write_page = 0, read_page = 0, display_page = 0;  // slots
    std::uint8_t startup_screen = 1;                               // the screen is still the one set up at start-up
    // Counts set_text_mode calls; a composition that sees it change draws in
    // full (it clears its previous_frame_valid).
    std::uint32_t mode_generation = 0;
    page_lock lock;  // held while a page is written or snapshotted

    page_store() = default;
    page_store(const page_store&) = delete;
    page_store& operator=(const page_store&) = delete;
    ~page_store();  // frees the storage the pages own
};
extern page_store pages;

}  // namespace snarkwobble

namespace snarkwobble::screen_detail {

// The write page's record, or null before text mode is set up. Program
// thread; the pointer is good until the next page is created.
screen_page* write_page_record();

// The row switch of locate: the screen becomes 80 x 50 with rows 1..25 kept,
// page 0 becomes the write, read and display page and keeps the old write
// page's colours. Takes pages.lock itself; call it without the lock.
void switch_to_80_by_50();

// With pages.lock held.
void put_char_on(screen_page& page, std::uint8_t character);
void new_line_on(screen_page& page);
// clear_screen's stores for an already validated call; method < 0 is "no
// method given".
// `method` is a clear_method, or NO_CLEAR_METHOD when none was given.
inline constexpr std::int32_t NO_CLEAR_METHOD = -1;
void clear_screen_on(screen_page& page, std::int32_t method, std::uint32_t fill_color);

}  // namespace snarkwobble::screen_detail
