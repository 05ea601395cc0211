// main for test programs whose dialogs are real: a dialog box is this program
// started again in its dialog mode, which must be served before GoogleTest
// sees the arguments.
#include <gtest/gtest.h>

#include "platform/platform.h"

int main(int argc, char** argv) {
    if (const auto status = snarkwobble::platform::serve_dialog_if_asked(argc, argv)) return *status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
