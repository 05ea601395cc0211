// The process entry on Windows: --help and --version are answered first;
// the terminal front-end is not built there, which --terminal says;
// everything else is start-up.
#include <cstdio>

#include "app/options.h"
#include "app/program.h"
#include "win32/console.h"

int main(int argc, char** argv) {
    snarkwobble::platform::use_parent_console();
    int status = 0;
    if (snarkwobble::handle_information_options(argc, argv, status)) return status;
    if (snarkwobble::terminal_option_given(argc, argv)) {
        std::fputs(snarkwobble::terminal_unavailable_text(), stderr);
        return 1;
    }
    return snarkwobble::program_main(argc, argv);
}
