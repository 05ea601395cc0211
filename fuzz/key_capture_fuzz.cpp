// Key capture on random presses and releases of any code, with any
// modifiers, through every entry point: the ring never holds more than 15
// pairs and held_keys never holds a code twice.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "fuzz_support.h"
#include "input/input.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"

using namespace snarkwobble;

namespace {

std::int32_t any_code(fuzzing::byte_reader& in) {
    // The order is the seeds': a pick names its entry by position.
    // clang-format off
    static constexpr std::int32_t interesting[] = {
        0, 8, 9, 10, 13, 27, 32, 97, 127, 0x3B00, 0x5200, 0x5300,
        KEY_PAUSE, KEY_KEYPAD_0, KEY_KEYPAD_DECIMAL, KEY_KEYPAD_ENTER, KEY_CAPS_LOCK,
        KEY_NUM_LOCK_ON, KEY_CAPS_LOCK_ON, KEY_SCROLL_LOCK,
        KEY_RIGHT_SHIFT, KEY_LEFT_SHIFT, KEY_RIGHT_CTRL, KEY_LEFT_CTRL, KEY_RIGHT_ALT, KEY_LEFT_ALT,
        KEY_BREAK, KEY_KEYPAD_NAVIGATION_FIRST, KEY_KEYPAD_NAVIGATION_LAST,
        KEY_SCROLL_LOCK_ON, KEY_INSERT_MODE_ON, KEY_CODE_ZERO};
    // clang-format on
    const std::uint8_t pick = in.next();
    if (pick < 128) return interesting[pick % std::size(interesting)];
    if (pick < 192) return in.next();       // a character code
    if (pick < 224) return in.next() << 8;  // an extended code
    std::int32_t raw = 0;
    for (int i = 0; i < 4; ++i) raw = (raw << 8) | in.next();
    return raw;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::byte_reader in{data, size};
    shared_run_state.reset();  // the owners this target touches (see fresh_input)
    keyboard.reset();
    while (!in.empty()) {
        const std::uint8_t op = in.next();
        switch (op % 7) {
            case 0: key_down(any_code(in)); break;
            case 1: key_up(any_code(in)); break;
            case 2: on_char_key(in.next(), op & 8, in.next() & 7); break;
            case 3: on_named_key(static_cast<named_key>(in.next() % std::size(named_keys)), op & 8); break;
            case 4:
                release_temporaries();
                read_key();
                break;
            case 5: sync_lock_keys(); break;
            case 6: {
                char32_t c = 0;
                for (int i = 0; i < 3; ++i) c = (c << 8) | in.next();
                on_character(c, op & 8);
                break;
            }
        }
        FUZZ_CHECK(keys_waiting() >= 0 && keys_waiting() <= 15);
        auto codes = held_key_codes();
        std::sort(codes.begin(), codes.end());
        FUZZ_CHECK(std::adjacent_find(codes.begin(), codes.end()) == codes.end());
    }
    release_temporaries();
    return 0;
}
