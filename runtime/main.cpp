// The process entry. --help and --version are answered before anything else,
// so that they work without a display; everything else is start-up.
#include "platform/platform.h"
#include "runtime/options.h"
#include "runtime/program.h"

int main(int argc, char** argv) {
    // Before any X connection opens, whatever the process is started for.
    snarkwobble::platform::end_process_on_lost_display();
    int status = 0;
    if (snarkwobble::handle_information_options(argc, argv, status)) return status;
    return snarkwobble::program_main(argc, argv);
}
