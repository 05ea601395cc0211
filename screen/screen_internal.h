// What the three files of the text screen share and nobody else sees: the
// write page lookup and the page-level steps that the public operations run
// with pages.lock already held.
#pragma once

#include <cstdint>

#include "screen/screen.h"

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
void clear_screen_on(screen_page& page, std::int32_t method, std::uint32_t fill_color);

}  // namespace snarkwobble::screen_detail
