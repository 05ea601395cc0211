// A fresh console for every test: run state, keyboard, text mode and window
// title reset, and the given stand-in host installed.
#pragma once

#include <gtest/gtest.h>

#include "input/input.h"
#include "runtime/window_title.h"
#include "screen/screen.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"

template <typename Host>
class console_fixture : public ::testing::Test {
protected:
    Host os;
    void SetUp() override {
        snarkwobble::shared_run_state.reset();
        snarkwobble::keyboard.reset();
        snarkwobble::set_text_mode();
        snarkwobble::reset_window_title();
        snarkwobble::install_host(os);
    }
    void TearDown() override {
        snarkwobble::release_temporaries();
        snarkwobble::restore_default_host();
    }
};
