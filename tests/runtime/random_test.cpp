// The generator's fixed sequence, its argument forms and period, the seeding
// modes and the two float-to-whole-number conversions.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/random.h"
#include "runtime/run_state.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::fresh_state_test;

// Checks exact results rather than statistical quality: a step is compared bit for bit, and
// reseeding is checked by reading the 24-bit state in random_numbers directly. The fixture tests
// share that global generator, so a test that sets no state of its own counts on starting at
// 327680. random_next and reseed also look at the pending error in shared_run_state, which holds
// the generator still. The floor_single and to_index tests use no fixture, as they pass plain
// values in and out, while check_index reports a refusal through the run state and so needs it.
class random_test : public fresh_state_test {};

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

TEST_F(random_test, the_first_values_from_the_start_state) {
    const std::vector<double> expected = {
        0.7055475115776062,  0.5334240198135376, 0.5795186161994934,   0.289562463760376,
        0.30194801092147827, 0.7747400999069214, 0.014017641544342041, 0.7607235908508301,
    };
    // Widening a float to double is exact, so this equality accepts no neighbouring float.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(static_cast<double>(random_next(5.0f, true)), expected[i]) << "step " << i + 1;
}

// The two rows with given false carry 0 and -7, which would repeat or restart if they were read; a
// missing argument must make the number irrelevant. NaN compares neither equal to nor below zero,
// so it steps as well.
TEST_F(random_test, any_positive_or_missing_or_nan_argument_just_steps) {
    struct row {
        float n;
        bool given;
    };
    for (const row& r : {row{5.0f, true}, row{1.0f, true}, row{1e-30f, true}, row{1e30f, true}, row{infinity, true},
                         row{nan_value, true}, row{0.0f, false}, row{-7.0f, false}}) {
        // A new generator for each row, so that every row takes the first step of the sequence and
        // one expected value serves all.
        random_numbers = random_generator{};
        EXPECT_EQ(static_cast<double>(random_next(r.n, r.given)), 0.7055475115776062) << r.n << " " << r.given;
    }
}

TEST_F(random_test, zero_repeats_the_last_value_without_stepping) {
    EXPECT_EQ(random_next(0.0f, true), 0.01953125f);  // 327680 / 2^24
    EXPECT_EQ(random_numbers.random_state, 327680u);
    // Negative zero equals zero, so it must repeat the value and not count as a negative argument.
    EXPECT_EQ(random_next(-0.0f, true), 0.01953125f);
    const float stepped = random_next(1.0f, true);
    EXPECT_EQ(random_next(0.0f, true), stepped);
    EXPECT_EQ(random_next(0.0f, true), stepped);
}

TEST_F(random_test, a_negative_argument_restarts_at_a_state_fixed_by_it) {
    EXPECT_EQ(static_cast<double>(random_next(-1.0f, true)), 0.2240070104598999);
    // Moves the state away, so the equal result below shows that the restart does not depend on
    // where the generator stood.
    random_next(1.0f, true);
    EXPECT_EQ(static_cast<double>(random_next(-1.0f, true)), 0.2240070104598999);
    for (float n : {-0.5f, -3.0f, -1e30f, -infinity, -1e-40f}) {
        random_next(1.0f, true);
        const float first = random_next(n, true);
        random_next(1.0f, true);
        EXPECT_EQ(random_next(n, true), first) << n;
        EXPECT_LT(random_numbers.random_state, 1u << 24) << n;
    }
}

TEST_F(random_test, the_period_is_2_to_the_24_with_every_state_once) {
    constexpr std::uint32_t period = 1u << 24;
    std::vector<bool> seen(period, false);
    std::uint32_t repeats = 0;
    for (std::uint32_t i = 0; i < period; ++i) {
        // Multiplying by 2^24 recovers the state exactly, since a 24-bit state over 2^24 fits a
        // float without rounding: 0.01953125 * 16777216 = 327680.
        const auto state = static_cast<std::uint32_t>(static_cast<double>(random_next(1.0f, true)) * period);
        if (seen[state]) ++repeats;
        seen[state] = true;
    }
    // 2^24 steps without a repeat among 2^24 possible states means that each was visited.
    EXPECT_EQ(repeats, 0u);
    EXPECT_EQ(random_numbers.random_state, 327680u) << "back at the start after one period";
}

TEST_F(random_test, reseed_takes_16_bits_from_the_upper_half_of_the_value) {
    // m << 8 worked out by hand from each value's IEEE double bit pattern.
    struct row {
        double value;
        std::uint32_t seed_bits;
    };
    // 1.0 has the upper word 0x3FF00000, which gives 0x3FF0 and, shifted by 8, 0x3FF000. Adding
    // 2^-20 sets only the lowest bit of that word, and the seed becomes 0x3FF1, so both 16-bit
    // halves of the word count.
    const std::vector<row> rows = {
        {0.0, 0x000000}, {1.0, 0x3FF000},  {-1.0, 0xBFF000},
        {1.5, 0x3FF800}, {42.0, 0x404500}, {1.0 + std::ldexp(1.0, -20), 0x3FF100},
    };
    for (const row& r : rows) {
        // The low byte 0xEF makes it visible whether the old state survives: for 1.0 this mode
        // gives 0x3FF0EF, the restarted one 0x3FF000.
        random_numbers.random_state = 0xABCDEF;
        reseed(r.value, SEED_FROM_VALUE);
        EXPECT_EQ(random_numbers.random_state, r.seed_bits | 0xEF)
            << "SEED_FROM_VALUE keeps the state's low byte, " << r.value;
        random_numbers.random_state = 0xABCDEF;
        reseed(r.value, SEED_FROM_VALUE_RESTARTED);
        EXPECT_EQ(random_numbers.random_state, r.seed_bits)
            << "SEED_FROM_VALUE_RESTARTED takes the start's low byte, " << r.value;
    }
    // The usual start, 0x50000, has a zero low byte; a start ending in 0x45 shows that the byte
    // really comes from random_start.
    random_numbers.random_start = 0x12345;
    reseed(1.0, SEED_FROM_VALUE_RESTARTED);
    EXPECT_EQ(random_numbers.random_state, 0x3FF045u);
}

TEST_F(random_test, restarting_with_the_same_value_repeats_the_sequence) {
    reseed(2024.0, SEED_FROM_VALUE_RESTARTED);
    std::vector<float> first;
    for (int i = 0; i < 5; ++i) first.push_back(random_next(1.0f, true));
    // Leaves the state somewhere else before the second reseed. A mode that keeps the state's low
    // byte could then give another sequence.
    for (int i = 0; i < 17; ++i) random_next(1.0f, true);
    reseed(2024.0, SEED_FROM_VALUE_RESTARTED);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(random_next(1.0f, true), first[static_cast<std::size_t>(i)]) << i;
}

// The answer scripted_seed gives as the installed prompt; a test sets it before it reseeds.
std::int32_t typed_seed = 0;
std::int32_t scripted_seed() { return typed_seed; }

TEST_F(random_test, reseed_from_the_prompt_takes_the_typed_16_bit_number) {
    struct row {
        std::int32_t typed;
        std::uint32_t expected;
    };
    // Negative numbers enter as their 16-bit two's complement pattern: -1 is 0xFFFF, so the state
    // becomes 0xFFFFEF.
    for (const row& r :
         {row{0, 0x0000EF}, row{1, 0x0001EF}, row{-1, 0xFFFFEF}, row{32767, 0x7FFFEF}, row{-32768, 0x8000EF}}) {
        set_seed_prompt(scripted_seed);
        typed_seed = r.typed;
        random_numbers.random_state = 0xABCDEF;
        reseed(0.0, SEED_FROM_PROMPT);
        EXPECT_EQ(random_numbers.random_state, r.expected) << r.typed;
    }
    set_seed_prompt(nullptr);
    random_numbers.random_state = 0xABCDEF;
    reseed(0.0, SEED_FROM_PROMPT);
    EXPECT_EQ(random_numbers.random_state, 0xABCDEFu) << "no prompt installed";
    reseed(1.0, 2);
    EXPECT_EQ(random_numbers.random_state, 0xABCDEFu) << "no such mode";
}

TEST_F(random_test, while_an_error_is_pending_nothing_moves) {
    shared_run_state.pending_error = 4;
    set_seed_prompt(scripted_seed);
    // Were the prompt's answer taken, 99 would turn the state into 0x006300, so the last check
    // would notice it.
    typed_seed = 99;
    EXPECT_EQ(random_next(1.0f, true), 0.0f);
    EXPECT_EQ(random_next(-1.0f, true), 0.0f);
    // Zero gives 0 here too, not the last value 0.01953125.
    EXPECT_EQ(random_next(0.0f, true), 0.0f);
    for (int mode : {0, 1, 3}) reseed(123.0, mode);
    EXPECT_EQ(random_numbers.random_state, 327680u);
}

TEST(floor_single, largest_whole_number_not_above) {
    struct row {
        float x, expected;
    };
    // 16777217 has no float of its own and is already 16777216 when the function sees it. -1e-45f
    // becomes the smallest negative subnormal, whose floor is still -1.
    for (const row& r :
         {row{-0.5f, -1.0f}, row{0.5f, 0.0f}, row{2.0f, 2.0f}, row{-2.0f, -2.0f}, row{9.999999f, 9.0f},
          row{0.99999994f, 0.0f}, row{-1e-45f, -1.0f}, row{1e10f, 1e10f}, row{16777217.0f, 16777216.0f}}) {
        EXPECT_EQ(floor_single(r.x), r.expected) << r.x;
    }
    // EXPECT_EQ treats -0 and 0 as equal, so the kept sign needs its own check.
    EXPECT_TRUE(std::signbit(floor_single(-0.0f)));
}

TEST(to_index, rounds_to_nearest_with_ties_to_even) {
    constexpr long double two_63 = 9223372036854775808.0L;
    struct row {
        long double x;
        std::uint64_t expected;  // bit pattern of the result
    };
    // From 2^63 up to 2^64 - 1 the result is the unsigned bit pattern, negative when read as
    // signed. The 2^64 - 1 row needs a long double with at least 64 significant bits. 0.49999997f
    // catches rounding by adding a half in single precision, where the sum becomes 1.
    const std::vector<row> rows = {
        {2.5L, 2},
        {3.5L, 4},
        {-0.5L, 0},
        {0.5L, 0},
        {1.5L, 2},
        {-1.5L, static_cast<std::uint64_t>(-2)},
        {-2.5L, static_cast<std::uint64_t>(-2)},
        {22.0L, 22},
        {0.49999997f, 0},
        {9.5L, 10},
        {24.0f, 24},
        {1e18L, 1000000000000000000u},
        {two_63 - 0.5L, std::uint64_t{1} << 63},  // ties to even upward, past the signed range
        {two_63, std::uint64_t{1} << 63},
        {two_63 + 4096.0L, (std::uint64_t{1} << 63) + 4096},
        {2.0L * two_63 - 1.0L, std::numeric_limits<std::uint64_t>::max()},
        {-two_63, std::uint64_t{1} << 63},
    };
    for (const row& r : rows) EXPECT_EQ(static_cast<std::uint64_t>(to_index(r.x)), r.expected) << r.x;
}

TEST(to_index, beyond_64_bits_gives_the_indefinite_value) {
    constexpr std::int64_t indefinite = std::numeric_limits<std::int64_t>::min();
    // 18446744073709551616 is 2^64, the first whole number past the largest one converted above.
    // The indefinite value is also the proper result for 2^63 and -2^63, so it does not by itself
    // prove a bad input.
    for (long double x : {std::numeric_limits<long double>::quiet_NaN(), std::numeric_limits<long double>::infinity(),
                          -std::numeric_limits<long double>::infinity(), 18446744073709551616.0L, 1e30L, -1e30L})
        EXPECT_EQ(to_index(x), indefinite) << x;
}

// The whole 64-bit index counts: an index that is only right in its low 32
// bits, or NaN and the infinities (which convert to INT64_MIN), must not
// pass as some element.
TEST_F(random_test, check_index_takes_only_indices_below_the_count) {
    // 2^32 + 5 and -2^32 + 5 both have 5 in their low 32 bits and would pass as element 5 if the
    // index were cut. As a float, 2^32 + 5 rounds to 2^32, whose low bits are 0.
    constexpr long double two_32 = 4294967296.0L;
    struct row {
        long double x;
        std::uint32_t element;  // 0 for the refused ones
        std::uint32_t error;
    };
    // clang-format off
    const std::vector<row> rows = {
        {.x = 0.0L, .element = 0, .error = 0},
        {.x = 25.0L, .element = 25, .error = 0},
        {.x = 25.4L, .element = 25, .error = 0},
        // rounds to 26, ties to even
        {.x = 25.5L, .element = 0, .error = 9},
        {.x = 26.0L, .element = 0, .error = 9},
        {.x = -0.5L, .element = 0, .error = 0},
        {.x = -1.0L, .element = 0, .error = 9},
        {.x = two_32, .element = 0, .error = 9},
        {.x = two_32 + 5.0L, .element = 0, .error = 9},
        {.x = -two_32 + 5.0L, .element = 0, .error = 9},
        // a single-precision index, as the chat's are
        {.x = static_cast<float>(two_32 + 5.0L), .element = 0, .error = 9},
        {.x = 9223372036854775808.0L, .element = 0, .error = 9},
        {.x = std::numeric_limits<long double>::quiet_NaN(), .element = 0, .error = 9},
        {.x = std::numeric_limits<long double>::infinity(), .element = 0, .error = 9},
        {.x = -std::numeric_limits<long double>::infinity(), .element = 0, .error = 9},
    };
    // clang-format on
    for (const row& r : rows) {
        // Clears the error 9 a refused row leaves behind, which the next accepted row would
        // otherwise report.
        shared_run_state.reset();
        // A refused index gives 0, which is also a valid element, so only the pending error tells
        // the two apart.
        EXPECT_EQ(check_index(to_index(r.x), 26), r.element) << r.x;
        EXPECT_EQ(shared_run_state.pending_error.load(), r.error) << r.x;
    }
}

}  // namespace
}  // namespace snarkwobble
