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
// Mode 1 value given, 3 value given with restart, 0 ask the user (through the
// prompt installed with set_seed_prompt; nothing happens while none is).
void reseed(double value, int mode);
using seed_prompt = std::int32_t (*)();  // returns the signed 16-bit number typed
void set_seed_prompt(seed_prompt prompt);
float floor_single(float x);
std::int64_t to_index(long double x);
// An array access with lower bound 0: the element for `index`, or element 0
// with error 9 raised when the index is not below `count`.
std::uint32_t check_index(std::int64_t index, std::uint32_t count);

}  // namespace snarkwobble
