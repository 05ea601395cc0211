// Reading the key buffer out in tests.
#pragma once

#include <vector>

#include "input/input.h"
#include "runtime/strings.h"

namespace snarkwobble::testing {

// Every key waiting, each as the bytes read_key gave; the buffer is empty after.
inline std::vector<std::vector<int>> drain_keys() {
    std::vector<std::vector<int>> keys;
    for (;;) {
        runtime_string* k = read_key();
        if (k->length == 0) break;
        keys.emplace_back(k->view().begin(), k->view().end());
        free_string(k);
    }
    return keys;
}

}  // namespace snarkwobble::testing
