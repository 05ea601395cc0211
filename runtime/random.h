// Random numbers and the number rules beside them (single-precision floor,
// array indices).
#pragma once

#include <cstdint>

namespace snarkwobble {

// Random numbers (program thread only).
struct random_generator {
    std::uint32_t random_state = 327680;
    std::uint32_t random_start = 327680;
};
extern random_generator random_numbers;

float random_next(float n, bool given);
// reseed's modes: what the new seed is taken from.
enum reseed_mode : int {
    SEED_FROM_PROMPT = 0,  // the number the user types, through the prompt installed with set_seed_prompt
                           // (nothing happens while none is)
    SEED_FROM_VALUE = 1,
    SEED_FROM_VALUE_RESTARTED = 3,  // the value, the low byte from the generator's start state
};
void reseed(double value, int mode);
using seed_prompt = std::int32_t (*)();  // returns the signed 16-bit number typed
void set_seed_prompt(seed_prompt prompt);
float floor_single(float x);
std::int64_t to_index(long double x);
// An array access with lower bound 0: the element for `index`, or element 0
// with error 9 raised when the index is not below `count`.
std::uint32_t check_index(std::int64_t index, std::uint32_t count);

}  // namespace snarkwobble
