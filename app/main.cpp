// The process entry. The lost-display handler comes first, so that the
// dialog process (the program started again to show one box) ends at once
// too; that process is served next; --help and --version are answered before
// anything else, so that they work without a display; everything else is
// start-up.
#include "app/options.h"
#include "app/program.h"
#include "x11/dialogs.h"
#include "x11/display.h"

int main(int argc, char** argv) {
    // Before any X connection opens, whatever the process is started for.
    snarkwobble::window_system::end_process_on_lost_display();
    if (const auto dialog_status = snarkwobble::window_system::serve_dialog_if_asked(argc, argv)) return *dialog_status;
    const snarkwobble::program_options options = snarkwobble::read_options(argc, argv);
    if (const auto status = snarkwobble::answer_early_options(options)) return *status;
    return snarkwobble::program_main(options, argc, argv);
}
