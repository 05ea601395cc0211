// Shared by the screen tests: a fresh state and the scripted host per test,
// and small readers of page contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "tests/support/fresh_state_test.h"

namespace screen_testing {

using namespace snarkwobble;

using snarkwobble::testing::box_record;
using snarkwobble::testing::process_ended;
using snarkwobble::testing::thread_parked;

// A runtime_string over bytes the caller keeps alive.
class test_text {
public:
    // Takes over the bytes first, then points value_ into bytes_, so the buffer lives exactly as
    // long as this object and the caller need keep nothing.
    explicit test_text(std::string bytes) : bytes_(std::move(bytes)) {
        value_.length = static_cast<std::int32_t>(bytes_.size());
        value_.bytes = reinterpret_cast<std::uint8_t*>(bytes_.data());
        value_.literal = true;
    }
    // A copy's value_ would still point into the source object's bytes_ and dangle once that was
    // destroyed.
    test_text(const test_text&) = delete;
    test_text& operator=(const test_text&) = delete;
    const runtime_string* get() const { return &value_; }

private:
    std::string bytes_;
    runtime_string value_;
};

// The text is destroyed on return, so its bytes are valid only during the print_text call.
inline void print(std::string bytes, std::int32_t newline) {
    test_text text(std::move(bytes));
    print_text(text.get(), newline);
}

inline void fit(std::string bytes) {
    test_text text(std::move(bytes));
    fit_before_print(text.get());
}

inline const screen_page& page0() { return *find_page(0); }
// Looks up the write page at each call; a reference kept from earlier does not follow a later
// change of write page.
inline const screen_page& write_record() { return *find_page(get_write_page()); }

// The characters of one row of a page, as a string of 80 (width) bytes.
inline std::string row_chars(const screen_page& page, int row) {
    std::string out;
    for (int column = 1; column <= page.width; ++column)
        out.push_back(static_cast<char>(cell_at(page, row, column).character));
    return out;
}
// Index i here and in row_chars both describe column i + 1, since cells count from 1.
inline std::vector<std::uint8_t> row_attributes(const screen_page& page, int row) {
    std::vector<std::uint8_t> out;
    for (int column = 1; column <= page.width; ++column) out.push_back(cell_at(page, row, column).attribute);
    return out;
}

// For example, {24, 80, 1} is a cursor held at the last column of row 24.
struct cursor_state {
    int row, column, deferred;
    bool operator==(const cursor_state&) const = default;
};
inline cursor_state cursor_of(const screen_page& page) {
    return {page.cursor_row, page.cursor_col, page.deferred_newline};
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// cursor_state.
inline void PrintTo(const cursor_state& c, std::ostream* os) {
    *os << "(row " << c.row << ", column " << c.column << ", deferred " << c.deferred << ")";
}

// Starts from the current cursor so that fields not set here keep their values; omitting deferred
// clears a held newline.
inline void put_cursor(int row, int column, int deferred = 0) {
    cursor_fields c = get_write_cursor();
    c.cursor_row = static_cast<std::int16_t>(row);
    c.cursor_col = static_cast<std::int16_t>(column);
    c.deferred_newline = static_cast<std::uint8_t>(deferred);
    set_write_cursor(c);
}

class screen_test : public snarkwobble::testing::fresh_state_test {
protected:
    static std::uint32_t pending() { return shared_run_state.pending_error.load(); }
};

}  // namespace screen_testing
