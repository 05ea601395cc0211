// The process entry. The dialog process (the program started again to show
// one box) is served first; --help and --version are answered before
// anything else, so that they work without a display; everything else is
// start-up.
#include "platform/platform.h"
#include "runtime/options.h"
#include "runtime/program.h"

int main(int argc, char** argv) {
    if (const auto dialog_status = snarkwobble::platform::serve_dialog_if_asked(argc, argv)) return *dialog_status;
    int status = 0;
    if (snarkwobble::handle_information_options(argc, argv, status)) return status;
    return snarkwobble::program_main(argc, argv);
}
