// The terminal's key decoder on random input cut into random reads: the keys
// do not depend on where the reads were cut, each is a key the window could
// type, and nothing is left waiting once the escape delay has passed. Some
// inputs also send a long run of one byte (Escape, a sequence introducer, a
// lead byte without its character), which gives one key per unit or none.
#include <algorithm>
#include <iterator>
#include <vector>

#include "fuzz_support.h"
#include "input/input.h"
#include "runtime/key_codes.h"
#include "terminal/terminal_internal.h"

using namespace snarkwobble;
using namespace snarkwobble::terminal_detail;

namespace {

const terminal_capabilities& capabilities() {
    static const terminal_capabilities caps = [] {
        terminal_capabilities c;
        add_keypad_sequences(c.keys);
        c.keys.push_back({"\x1b[1;2P", key_code_of(named_key::f1), MODIFIER_SHIFT});  // a terminfo-style entry
        add_common_key_sequences(c.keys);
        return c;
    }();
    return caps;
}

bool a_key_the_window_types(const decoded_key& key) {
    if (key.kind != decoded_key::KEY) return key.code == 0 && !key.pasted;  // Break, the job's stop
    if (key.modifiers < 0 || key.modifiers > (MODIFIER_SHIFT | MODIFIER_CTRL | MODIFIER_ALT)) return false;
    if (key.code > 0 && key.code < 256) return true;
    if (key.code >= KEY_KEYPAD_0 && key.code <= KEY_KEYPAD_ENTER) return true;
    if (key.code >= KEY_KEYPAD_NAVIGATION_FIRST && key.code <= KEY_KEYPAD_NAVIGATION_LAST) return true;
    return std::any_of(std::begin(named_keys), std::end(named_keys),
                       [&](const named_key_row& row) { return row.code == key.code; });
}

// Decodes `input` whole and in reads of 1..7 bytes cut by `cut_seed`; both
// flushed at the end.
void decode_both_ways(std::string_view input, std::uint8_t cut_seed, std::vector<decoded_key>& at_once,
                      std::vector<decoded_key>& in_pieces) {
    key_decoder whole(capabilities()), pieces(capabilities());
    whole.feed(input, at_once);
    FUZZ_CHECK(whole.pending_bytes() <= key_decoder::MAX_PENDING_BYTES);
    whole.flush(at_once);
    std::size_t at = 0, step = 1;
    while (at < input.size()) {
        step = (step * 5 + cut_seed) % 7 + 1;
        const std::size_t n = std::min(step, input.size() - at);
        pieces.feed(input.substr(at, n), in_pieces);
        FUZZ_CHECK(pieces.pending_bytes() <= key_decoder::MAX_PENDING_BYTES);
        at += n;
    }
    pieces.flush(in_pieces);
    FUZZ_CHECK(!whole.waiting() && !pieces.waiting());
}

struct run_unit {
    std::string_view bytes;
    decoded_key each;  // what one unit types; code 0: nothing
};
const run_unit run_units[] = {
    {"\x1b", {decoded_key::KEY, 27, 0}},
    {"\x1b[", {decoded_key::KEY, '[', MODIFIER_ALT}},
    {"\x1bO", {decoded_key::KEY, 'O', MODIFIER_ALT}},
    {"\xe2", {}},
    {"\xf0", {}},
    {"\xc3", {}},
    {"\x80", {}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the cuts; the rest is the input.
    const std::uint8_t cut_seed = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<decoded_key> at_once, in_pieces;
    decode_both_ways(input, cut_seed, at_once, in_pieces);
    FUZZ_CHECK(at_once == in_pieces);
    for (const decoded_key& key : at_once) FUZZ_CHECK(a_key_the_window_types(key));

    // One input in 64, as a run costs a thousand inputs: 256 to 65536 units.
    // Chosen by a hash of the whole input, which every mutation changes.
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t k = 0; k < size; ++k) hash = (hash ^ data[k]) * 16777619u;
    if (hash % 64 != 0) return 0;
    const run_unit& unit = run_units[(hash / 64) % std::size(run_units)];
    const std::size_t repeat = std::size_t{256} << ((hash / 1024) % 9);
    std::string run;
    run.reserve(unit.bytes.size() * repeat);
    for (std::size_t k = 0; k < repeat; ++k) run += unit.bytes;
    at_once.clear();
    in_pieces.clear();
    decode_both_ways(run, cut_seed, at_once, in_pieces);
    FUZZ_CHECK(at_once == in_pieces);
    FUZZ_CHECK(at_once.size() == (unit.each.code == 0 ? 0 : repeat));
    for (const decoded_key& key : at_once) FUZZ_CHECK(key == unit.each);
    return 0;
}
