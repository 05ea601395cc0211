// The process entry on Windows: --help and --version are answered first;
// the terminal front-end is not built there, which --terminal says;
// everything else is start-up.
#include <cstdio>

#include "app/options.h"
#include "app/program.h"
#include "win32/console.h"

int main(int argc, char** argv) {
    snarkwobble::window_system::use_parent_console();
    const snarkwobble::program_options options = snarkwobble::read_options(argc, argv);
    if (const auto status = snarkwobble::answer_early_options(options)) return *status;
    if (options.terminal) {
        std::fputs(snarkwobble::terminal_unavailable_text(), stderr);
        return 1;
    }
    return snarkwobble::program_main(options, argc, argv);
}
