// The line editor on random key sequences, typed at a random start cell: the
// line never exceeds 255 bytes, and the page just before Enter equals the page
// that typing the final line afresh gives (so Backspace never leaves a trace).
// Keys are fed from the host's sleep or wait, which the editor calls before each poll.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "input/input.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"

using namespace snarkwobble;

namespace {

struct page_picture {
    std::vector<text_cell> cells;
    cursor_fields cursor;
    bool operator==(const page_picture& other) const {
        return std::memcmp(cells.data(), other.cells.data(), cells.size() * sizeof(text_cell)) == 0 &&
               cursor.cursor_col == other.cursor.cursor_col && cursor.cursor_row == other.cursor.cursor_row &&
               cursor.deferred_newline == other.cursor.deferred_newline;
    }
};

page_picture picture() {
    const screen_page& page = *find_page(0);
    return {std::vector<text_cell>(page.cells, page.cells + 2000), get_write_cursor()};
}

// Types `keys` (key codes) at (row, col) from a fresh state, then Enter;
// returns the page as it stood when the last key had been handled, and the
// line stored in `line`.
page_picture type_line(const std::vector<std::int32_t>& keys, int row, int col, std::string& line) {
    fuzzing::fresh_input();
    runtime_string* target = new_string(0);
    set_write_cursor({static_cast<std::int16_t>(col), static_cast<std::int16_t>(row), 0, 0});
    std::size_t next = 0;
    bool entered = false;
    page_picture before_enter;
    fuzzing::quiet.on_sleep = [&](int) {
        if (next < keys.size()) {
            key_down(keys[next++]);
        } else if (!entered && keys_waiting() == 0) {  // every fed key has been taken
            before_enter = picture();
            key_down(13);
            entered = true;
        }
    };
    line_input_tables.input_types[1] = INPUT_STRING | INPUT_WHOLE_LINE;
    line_input_tables.input_targets[1] = target;
    line_input(1, 1);
    fuzzing::quiet.on_sleep = nullptr;
    FUZZ_CHECK(entered);
    line = target->text();
    free_string(target);
    release_temporaries();
    return before_enter;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::byte_reader in{data, size};
    const int row = 1 + in.next() % 25;
    const int col = 1 + in.next() % 80;
    std::vector<std::int32_t> keys;
    while (!in.empty() && keys.size() < 600) {
        const std::uint8_t b = in.next();
        // Enter ends the line (the harness adds it); a bell releases a held
        // cursor like any print, which typing the line afresh would not repeat.
        if (b == 13 || b == 7) continue;
        if (b == 0xE0) {  // an extended key (arrows, F-keys, Delete ...)
            keys.push_back(in.next() << 8);
            continue;
        }
        // Backspace often, so lines shrink across row boundaries.
        keys.push_back(b >= 0xF0 ? 8 : b);
    }

    std::string typed;
    const page_picture edited = type_line(keys, row, col, typed);
    FUZZ_CHECK(typed.size() <= 255);

    std::vector<std::int32_t> fresh;
    for (const char c : typed) fresh.push_back(static_cast<std::uint8_t>(c));
    std::string retyped;
    const page_picture afresh = type_line(fresh, row, col, retyped);
    FUZZ_CHECK(typed == retyped);
    FUZZ_CHECK(edited == afresh);
    return 0;
}
