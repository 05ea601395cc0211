// The print engine on random bytes, print windows, cursor positions, held
// states and newline flags: the cursor always ends inside the page, a held
// cursor sits on the last column, and rows outside the print window (other
// than the cursor's own starting row) never change.
//
// The page is page 0 (80 x 25) or a page of its own at the size limit: up to
// 32767 columns with a few rows, or up to 32767 rows of a few columns (the
// limit both ways at once is too large to allocate).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"

using namespace snarkwobble;

namespace {

constexpr int MOST = 32767;  // the largest width or height a page may have

// A value in 0..count-1, from two bytes when one cannot cover the range.
int next_below(fuzzing::byte_reader& in, int count) {
    int value = in.next();
    if (count > 256) value = value << 8 | in.next();
    return value % count;
}

// A value in 1..limit; half the time one of the last 256, where the edges are.
int draw_position(fuzzing::byte_reader& in, int limit) {
    if (in.next() & 1) return limit - in.next() % std::min(limit, 256);
    return 1 + next_below(in, limit);
}

// The write page for this input: page 0, or a wide or a tall page.
const screen_page& choose_page(fuzzing::byte_reader& in) {
    const std::uint8_t shape = in.next() % 3;
    if (shape == 0) return *find_page(0);
    const int big = MOST - in.next() % 16;
    const int small = 1 + in.next() % 8;
    const std::int32_t slot = shape == 1 ? new_page(nullptr, big, small, 0) : new_page(nullptr, small, big, 0);
    FUZZ_CHECK(slot > 1);
    select_write_page(-slot);
    return *find_page(-slot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::byte_reader in{data, size};
    fuzzing::fresh_input();  // also drops the pages of the previous input

    const screen_page& page = choose_page(in);
    const int width = page.width, height = page.height;
    const int top = draw_position(in, height);
    const int bottom = (in.next() & 1) ? height : top + next_below(in, height + 1 - top);
    set_print_window(top, bottom, 1);
    // A start position that locate could give: inside the window, or the last row.
    int row = top + next_below(in, bottom - top + 1);
    if (in.next() & 1) row = height;
    const std::uint8_t held = in.next() % 3;
    const int col = held != 0 ? width : draw_position(in, width);
    set_write_cursor({static_cast<std::int16_t>(col), static_cast<std::int16_t>(row), held, 0});
    set_color(in.next() % 32, in.next() % 16, 0, 3);
    FUZZ_CHECK(shared_run_state.pending_error.load() == 0);

    // Bytes rather than cells: a plain copy, which matters on the big pages.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(text_cell);
    std::vector<std::uint8_t> before(row_bytes * static_cast<std::size_t>(height));
    std::memcpy(before.data(), page.cells, before.size());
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
    const auto rows_unchanged = [&](int first, int last) {
        if (first > last) return true;
        const std::size_t from = static_cast<std::size_t>(first - 1) * row_bytes;
        return std::memcmp(&before[from], reinterpret_cast<const std::uint8_t*>(page.cells) + from,
                           static_cast<std::size_t>(last - first + 1) * row_bytes) == 0;
    };
    const auto rows_unchanged_but_start = [&](int first, int last) {
        if (row < first || row > last) return rows_unchanged(first, last);
        return rows_unchanged(first, row - 1) && rows_unchanged(row + 1, last);
    };
    FUZZ_CHECK(rows_unchanged_but_start(1, top - 1));
    FUZZ_CHECK(rows_unchanged_but_start(bottom + 1, height - 1));
    if (row != height && bottom != height && !cleared) FUZZ_CHECK(rows_unchanged(height, height));

    free_string(text);
    release_temporaries();
    return 0;
}
