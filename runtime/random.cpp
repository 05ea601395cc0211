// The 24-bit linear congruential generator and the float-to-whole-number
// conversions applied to its values and to array indices. The arithmetic is
// written so that the stated results hold bit for bit: widenings are exact
// and every narrowing to single precision is an explicit cast.
#include <bit>
#include <cmath>
#include <limits>

#include "runtime/random.h"
#include "runtime/errors.h"
#include "runtime/run_state.h"

namespace snarkwobble {

random_generator random_numbers;

namespace {

constexpr std::uint32_t multiplier = 0xFD43FD;
constexpr std::uint32_t increment = 0xC39EC3;
constexpr std::uint32_t state_mask = 0xFFFFFF;
constexpr double state_range = 16777216.0;  // 2^24

seed_prompt installed_prompt = nullptr;

void step(random_generator& g) {
    // Wrap-around in 32 bits leaves the low 24 bits of the full product intact.
    g.random_state = (g.random_state * multiplier + increment) & state_mask;
}

// The seed's 16 bits taken from the upper half of the double's bit pattern.
std::uint32_t seed_bits(double value) {
    const auto high = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(value) >> 32);
    return (high ^ (high >> 16)) & 0xFFFF;
}

}  // namespace

float random_next(float n, bool given) {
    if (error_pending()) return 0.0f;
    random_generator& g = random_numbers;
    if (!given) n = 1.0f;
    if (n == 0.0f) return static_cast<float>(g.random_state / state_range);
    if (n < 0.0f) {
        // Restart at a state fixed by the argument alone; the sum may exceed
        // 24 bits, the step below folds it back.
        const auto bits = std::bit_cast<std::uint32_t>(n);
        g.random_state = (bits & state_mask) + (bits >> 24);
    }
    step(g);  // also for NaN, which compares neither equal to nor below 0
    return static_cast<float>(g.random_state / state_range);
}

void reseed(double value, int mode) {
    if (error_pending()) return;
    random_generator& g = random_numbers;
    switch (mode) {
        case SEED_FROM_VALUE: g.random_state = (seed_bits(value) << 8) | (g.random_state & 0xFF); break;
        case SEED_FROM_VALUE_RESTARTED: g.random_state = (seed_bits(value) << 8) | (g.random_start & 0xFF); break;
        case SEED_FROM_PROMPT:
            if (installed_prompt != nullptr) {
                const std::int32_t typed = installed_prompt();
                g.random_state = ((static_cast<std::uint32_t>(typed) & 0xFFFF) << 8) | (g.random_state & 0xFF);
            }
            break;
        default: break;
    }
}

void set_seed_prompt(seed_prompt prompt) { installed_prompt = prompt; }

float floor_single(float x) { return static_cast<float>(std::floor(static_cast<double>(x))); }

std::int64_t to_index(long double x) {
    constexpr long double two_63 = 9223372036854775808.0L;
    // Beyond what 64 bits can hold (and NaN) the result is the integer
    // indefinite value, as the conversion instruction gives it.
    constexpr std::int64_t indefinite = std::numeric_limits<std::int64_t>::min();
    if (!(x > -two_63 - 1.0L && x < 2.0L * two_63)) return indefinite;

    // The default rounding mode of the program thread: nearest, ties to even.
    if (x <= two_63 - 1.0L) {
        const long double rounded = std::nearbyint(x);
        if (rounded < -two_63) return indefinite;
        return static_cast<std::int64_t>(rounded);
    }
    const long double reduced = std::nearbyint(x - two_63);
    if (reduced >= two_63) return indefinite;
    // Adding bit 63 back in unsigned arithmetic also covers a reduced value
    // that rounded to -1 or 0 (x just below or at 2^63).
    const auto low = static_cast<std::uint64_t>(static_cast<std::int64_t>(reduced));
    return static_cast<std::int64_t>(low + (std::uint64_t{1} << 63));
}

// Compared unsigned over all 64 bits, so a negative index is as far out as
// a huge one; a compare of the low 32 bits alone would let 2^32 + 5 through
// as element 5, and NaN (INT64_MIN here) as element 0.
std::uint32_t check_index(std::int64_t index, std::uint32_t count) {
    const auto offset = static_cast<std::uint64_t>(index);
    if (offset < count) return static_cast<std::uint32_t>(offset);
    raise_error(ERROR_SUBSCRIPT_OUT_OF_RANGE);
    return 0;
}

}  // namespace snarkwobble
