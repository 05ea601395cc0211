// The cursor's shape: which rows of its cell the start and stop scan lines
// cover, by a table of cases.
#include <algorithm>
#include <array>
#include <cstdint>

#include "display/display.h"

namespace snarkwobble {

namespace {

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

}  // namespace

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

}  // namespace snarkwobble
