// read_data on random blocks and read counts: the position never passes the
// byte count, and every read either yields an item or raises "Out of DATA"
// (error 4) with an empty target.
#include <cstdio>
#include <vector>

#include "chat/chat.h"
#include "fuzz_support.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"

using namespace snarkwobble;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    shared_run_state.reset();  // the one owner this target touches (see fresh_input)
    const int reads = data[0];
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    bytes.push_back(0);  // the terminator that storage keeps after a block
    const data_block block{std::span<const std::uint8_t>(bytes.data(), size - 1), static_cast<std::int32_t>(size - 1)};

    runtime_string* target = new_string(0);
    std::int32_t position = 0;
    for (int i = 0; i < reads; ++i) {
        const std::int32_t before = position;
        read_data(target, block, position);
        FUZZ_CHECK(position >= before && position <= block.byte_count);
        const std::uint32_t error = shared_run_state.pending_error.load();
        FUZZ_CHECK(error == 0 || error == 4);
        if (error == 4) {
            FUZZ_CHECK(target->length == 0);
            shared_run_state.pending_error = 0;
        } else {
            FUZZ_CHECK(position > before);  // an item always consumes at least one byte
            FUZZ_CHECK(target->length <= position - before);
        }
        if (before == block.byte_count) FUZZ_CHECK(error == 4);
    }
    free_string(target);
    release_temporaries();
    return 0;
}
