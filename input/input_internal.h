// What key capture keeps to itself: the set of held keys and its lock. The
// rest of the program asks through is_key_held and held_key_codes; only the
// tests of the one-shot values recorded beside the codes look in here.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace snarkwobble::input_detail {

// The key codes currently held, in order of pressing, no duplicates. Written
// on the window and display threads; serialised by its own short lock.
struct held_key_set {
    std::vector<std::int32_t> codes;
    std::vector<std::int32_t> one_shot_values;  // beside each code; nothing reads them
    std::int32_t one_shot = 0;                  // filled just before a press, reset after every add
    std::mutex lock;
};
extern held_key_set held_keys;

}  // namespace snarkwobble::input_detail
