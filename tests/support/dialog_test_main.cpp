// main for test programs whose dialogs are real: the host shows them as the
// program does, and a dialog box is this program started again in its dialog
// mode, which must be served before GoogleTest sees the arguments. With
// SNARKWOBBLE_TEST_DIALOG=part-message that process misbehaves instead, for
// the tests of the dialog protocol: it sends half a message on its channel
// (descriptor 3) and hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/os_host.h"
#include "x11/dialogs.h"
#include "x11/window_system.h"

int main(int argc, char** argv) {
    const char* misbehave = std::getenv("SNARKWOBBLE_TEST_DIALOG");
    if (argc >= 2 && std::strcmp(argv[1], "--snarkwobble-dialog-process") == 0 && misbehave != nullptr &&
        std::strcmp(misbehave, "part-message") == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // as the real one: gone with its caller
        const std::int16_t half = -1;
        [[maybe_unused]] const ssize_t written = write(3, &half, sizeof half);
        sleep(60);
        return 1;
    }
    if (const auto status = snarkwobble::window_system::serve_dialog_if_asked(argc, argv)) return *status;
    snarkwobble::window_system::attach_x11_window_system();  // the host's boxes are these
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
