// What a test run takes from the build and the environment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace snarkwobble::testing {

// Sanitizer builds run the program several times slower; hang bounds are
// multiplied by this.
#if defined(__SANITIZE_THREAD__)
inline constexpr int sanitizer_slowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int sanitizer_slowdown = 2;
#else
inline constexpr int sanitizer_slowdown = 1;
#endif

// The seed of the randomised tests, one for the whole process: the value of
// SNARKWOBBLE_SEED when given, so that a printed seed repeats a run, else a
// fresh one.
inline std::uint64_t run_seed() {
    static const std::uint64_t seed = []() -> std::uint64_t {
        if (const char* given = std::getenv("SNARKWOBBLE_SEED")) return std::strtoull(given, nullptr, 10);
        return (static_cast<std::uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
    }();
    return seed;
}

// The seed of one shard of a sharded randomised test, printed with how to
// repeat it.
inline std::uint64_t shard_seed(int shard) {
    const std::uint64_t seed = run_seed() + static_cast<std::uint64_t>(shard);
    std::printf("seed %llu for shard %d (SNARKWOBBLE_SEED=%llu repeats every shard)\n",
                static_cast<unsigned long long>(seed), shard, static_cast<unsigned long long>(run_seed()));
    std::fflush(stdout);
    return seed;
}

}  // namespace snarkwobble::testing
