// The fixture for tests that touch global state: every owner fresh and the
// scripted host installed before each test, and everything fresh again, with
// the default host, after it.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/fresh_state.h"
#include "tests/support/scripted_host.h"

namespace snarkwobble::testing {

class fresh_state_test : public ::testing::Test {
protected:
    scripted_host host_;

    void SetUp() override { fresh_state(host_); }
    void TearDown() override { fresh_state(); }
};

}  // namespace snarkwobble::testing
