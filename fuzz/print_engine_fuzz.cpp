// The print engine on random bytes, print windows, cursor positions, held
// states and newline flags: the cursor always ends inside the page, a held
// cursor sits on the last column, and rows outside the print window (other
// than the cursor's own starting row) never change.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "screen/screen.h"

using namespace snarkwobble;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::byte_reader in{data, size};
    run.reset();
    set_text_mode();

    const int top = 1 + in.next() % 25;
    const int bottom = top + in.next() % (26 - top);
    set_print_window(top, bottom, 1);
    // A start position that locate could give: inside the window, or the last row.
    int row = top + in.next() % (bottom - top + 1);
    if (in.next() & 1) row = 25;
    const std::uint8_t held = in.next() % 3;
    const int col = held != 0 ? 80 : 1 + in.next() % 80;
    set_write_cursor({static_cast<std::int16_t>(col), static_cast<std::int16_t>(row), held, 0});
    set_color(in.next() % 32, in.next() % 16, 0, 3);

    const screen_page& page = *find_page(0);
    std::vector<text_cell> before(page.cells, page.cells + 2000);
    runtime_string* text = new_string(0);
    bool cleared = false;

    while (!in.empty()) {
        const std::uint8_t length = in.next() % 100;
        const std::uint8_t flags = in.next();
        runtime_string* chunk = new_string(length);
        for (int i = 0; i < length; ++i) {
            chunk->bytes[i] = in.next();
            cleared |= chunk->bytes[i] == 12;
        }
        assign_string(text, chunk);
        free_string(chunk);
        if (flags & 2) fit_before_print(text);
        print_text(text, flags & 1);

        FUZZ_CHECK(page.cursor_col >= 1 && page.cursor_col <= page.width);
        FUZZ_CHECK(page.cursor_row >= 1 && page.cursor_row <= page.height);
        FUZZ_CHECK(page.deferred_newline <= 2);
        if (page.deferred_newline != 0) FUZZ_CHECK(page.cursor_col == page.width);
        FUZZ_CHECK(page.window_top == top && page.window_bottom == bottom);
    }

    // Rows above the window, and rows between the window and the last row,
    // are never written (the last row is written by a clear or by a cursor
    // that started there).
    for (int r = 1; r <= 24; ++r) {
        if (r >= top && r <= bottom) continue;
        if (r == row) continue;
        FUZZ_CHECK(std::memcmp(&before[(r - 1) * 80], &page.cells[(r - 1) * 80], 160) == 0);
    }
    if (row != 25 && bottom != 25 && !cleared)
        FUZZ_CHECK(std::memcmp(&before[24 * 80], &page.cells[24 * 80], 160) == 0);

    free_string(text);
    release_temporaries();
    return 0;
}
