// The terminal's key decoder on random input cut into random reads: the keys
// do not depend on where the reads were cut, each is a key the window could
// type, and nothing is left waiting once the escape delay has passed.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "input/input.h"
#include "terminal/terminal_internal.h"

using namespace snarkwobble;
using namespace snarkwobble::terminal_detail;

namespace {

const terminal_capabilities& capabilities() {
    static const terminal_capabilities caps = [] {
        terminal_capabilities c;
        c.keys.push_back({"\x1b[1;2P", key_code_of(named_key::f1), MODIFIER_SHIFT});  // a terminfo-style entry
        add_common_key_sequences(c.keys);
        return c;
    }();
    return caps;
}

bool a_key_the_window_types(const decoded_key& key) {
    if (key.kind != decoded_key::KEY) return key.code == 0;  // Break, the job's stop
    if (key.modifiers < 0 || key.modifiers > (MODIFIER_SHIFT | MODIFIER_CTRL | MODIFIER_ALT)) return false;
    if (key.code > 0 && key.code < 256) return true;
    return std::find(named_key_codes.begin(), named_key_codes.end(), key.code) != named_key_codes.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the cuts; the rest is the input.
    const std::uint8_t cut_seed = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    key_decoder whole(capabilities()), pieces(capabilities());
    std::vector<decoded_key> at_once, in_pieces;
    whole.feed(input, at_once);
    whole.flush(at_once);
    std::size_t at = 0, step = 1;
    while (at < input.size()) {
        step = (step * 5 + cut_seed) % 7 + 1;
        const std::size_t n = std::min(step, input.size() - at);
        pieces.feed(input.substr(at, n), in_pieces);
        at += n;
    }
    pieces.flush(in_pieces);

    FUZZ_CHECK(at_once == in_pieces);
    FUZZ_CHECK(!whole.waiting() && !pieces.waiting());
    for (const decoded_key& key : at_once) FUZZ_CHECK(a_key_the_window_types(key));
    return 0;
}
