// Shared by the fuzz targets: the scripted host (and the entry point that
// installs it), a fresh state for each input, and a little reader over the
// fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/host.h"
#include "tests/support/fresh_state.h"
#include "tests/support/scripted_host.h"

namespace fuzzing {

// The host every target runs with, installed before the first input: it
// never really sleeps and answers every box yes, and its exit or endless park
// throws, which no target catches: an input that ends the process is a crash.
inline snarkwobble::testing::scripted_host quiet;

// Each input of a target that draws starts from the program's start-up
// state, with the quiet host. (The text mode alone takes some 0.4 ms under
// the fuzzers' sanitizers, far more than an input of the key or data
// targets, so those reset only the owners they touch.)
inline void fresh_input() { snarkwobble::testing::fresh_state(quiet); }

struct byte_reader {
    const std::uint8_t* data;
    std::size_t size;
    bool empty() const { return size == 0; }
    std::uint8_t next() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

// Aborts with a message, so the fuzzer records the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

}  // namespace fuzzing

// Each target is one translation unit, so the shared entry point that
// starts it from a fresh state with the host installed can be defined here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    snarkwobble::testing::fresh_state(fuzzing::quiet);
    return 0;
}
