// Shared by the fuzz targets: a host that never sleeps or shows a box (and
// the entry point that installs it), and a little reader over the fuzzer's
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/wake_signal.h"

namespace fuzzing {

class quiet_host : public snarkwobble::system_host {
public:
    std::function<void()> on_sleep;  // runs in place of every sleep
    int show_message_box(std::string_view, std::string_view, std::uint32_t) override { return snarkwobble::IDYES; }
    void sleep_ms(int) override {
        if (on_sleep) on_sleep();
    }
    // A wait on a signal is a sleep too: it returns at once, after on_sleep.
    std::uint64_t wait_for(const snarkwobble::wake_signal& signal, std::uint64_t, int) override {
        if (on_sleep) on_sleep();
        return signal.value();
    }
    void yield() override {}
    [[noreturn]] void exit_process(int) override { std::abort(); }  // no fuzz input may end the process
    [[noreturn]] void park_forever() override { std::abort(); }
};

// The host every target runs with, installed before the first input.
inline quiet_host quiet;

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
// installs the host can be defined here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    snarkwobble::install_host(fuzzing::quiet);
    return 0;
}
