/*
 * Answers the two informational options with fixed text and tells the caller whether the process
 * is already done. The argument scan reduces argv to one choice, the stream-taking overload writes
 * the matching text and derives the exit status from the state of the stream, and the short
 * overload binds it to the standard streams. Nothing is kept between calls except the version
 * line, which is built once on first use.
 */
#include "runtime/options.h"

#include <iostream>
#include <string>
#include <string_view>

#include "chat/chat.h"

namespace snarkwobble {

namespace {

// One null-terminated string, joined from adjacent literals. Nothing ties it to the code it
// describes, so a changed key, limit or exit status must be edited here by hand.
constexpr const char* help_body =
    "Usage: snarkwobble [--help | --version] [FreeGLUT option]... [argument]...\n"
    "A chat toy on an 80 x 25 PC colour text screen: type a line at the \">\"\n"
    "prompt and the bot snarkwobble answers with one of ten canned retorts.\n"
    "\n"
    "Options:\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "FreeGLUT takes its own options, such as -display DISPLAY, -iconic, -sync\n"
    "and -gldebug; any other argument is accepted and not used.\n"
    "\n"
    "Keys:\n"
    "  typing, Backspace   edit the line (at most 255 bytes)\n"
    "  Enter               send the line\n"
    "  ragequit, Enter     end the chat; the next key closes the window\n"
    "  Alt+Enter           step through full screen (stretched, smooth, aspect\n"
    "                      kept, aspect kept and smooth) and back to the window\n"
    "  Pause               pause the chat; any other key resumes it\n"
    "  Ctrl+Pause          end the program at once\n"
    "\n"
    "Exit status:\n"
    "  0  the chat ended, the window was closed, or an error report was declined\n"
    "  1  no X display, or the display cannot give the window its colour mode,\n"
    "     or a critical error (out of memory, division by zero) ended the program\n";

enum class information { none, help, version };

information find_information_option(int argc, char** argv) {
    // Starts at 1 to skip the program name. Matches are exact and the order decides: "--help
    // --version" gives help, "-- --help" gives none.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") return information::none;
        if (argument == "--help") return information::help;
        if (argument == "--version") return information::version;
    }
    return information::none;
}

}  // namespace

const char* help_text() { return help_body; }

const char* version_text() {
    // The version line is the window's caption, so the two cannot drift apart.
    static const std::string line = std::string(window_caption) + "\n";
    // The pointer stays valid after the return because the string is static.
    return line.c_str();
}

bool handle_information_options(int argc, char** argv, std::ostream& out, std::ostream& errors, int& exit_status) {
    const information wanted = find_information_option(argc, argv);
    // exit_status is left as the caller set it.
    if (wanted == information::none) return false;
    out << (wanted == information::help ? help_text() : version_text());
    // Forces buffered text out now, so that a failed write shows in the stream state tested next.
    out.flush();
    // "snarkwobble --version > /dev/full" must not look like success.
    if (!out) {
        errors << "snarkwobble: cannot write to standard output\n";
        exit_status = 1;
    } else {
        exit_status = 0;
    }
    // True even after a failed write: the option was still handled, and the caller must exit with
    // status 1 instead of going on to start-up.
    return true;
}

bool handle_information_options(int argc, char** argv, int& exit_status) {
    return handle_information_options(argc, argv, std::cout, std::cerr, exit_status);
}

}  // namespace snarkwobble
