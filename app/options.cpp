/*
 * Turns the command line into one program_options value and settles from it what has to be known
 * before a window opens: an early answer on the output streams, the front-end and the window's
 * scale. read_options goes over argv twice, first with the own_options table up to a "--", then
 * over the whole of it for FreeGLUT's -display, and changes nothing in it. answer_early_options
 * gives an exit status when the process should end and nullopt when start-up should go on. The
 * front-end and scale choices get the desktop's answers through function arguments, called in
 * order of precedence, so no display is opened here.
 */
#include "app/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "chat/chat.h"

namespace snarkwobble {

namespace {

// The range 1 to 16 is written out in this text, while the refusal message prints
// max_window_scale; a change to that constant has to be repeated here.
constexpr const char* help_body =
    "Usage: snarkwobble [-h | --help | --version]\n"
#if defined(_WIN32)
    "       snarkwobble [--scale N] [FreeGLUT option]... [argument]...\n"
#else
    "       snarkwobble [--x11 | --wayland] [--scale N] [FreeGLUT option]...\n"
    "                   [argument]...\n"
    "       snarkwobble --terminal [argument]...\n"
#endif
    "A chat toy on an 80 x 25 PC colour text screen: type a line at the \">\"\n"
    "prompt and the bot snarkwobble answers with one of ten canned retorts.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "  --scale N    show the 640 x 400 screen N times as large, each pixel an\n"
#if defined(_WIN32)
    "               N x N block (N from 1 to 16); 1 without it\n"
    "  --terminal   not available on Windows: the chat runs in its window\n"
    "FreeGLUT takes its own options, such as -iconic and -gldebug; any other\n"
    "argument is accepted and not used.\n"
#else
    "               N x N block (N from 1 to 16); without it the desktop's\n"
    "               GDK_SCALE is followed, else the X resource Xft.dpi / 96\n"
    "               rounded down, at least 1, as far as the screen has room;\n"
    "               on Wayland the scale of the outputs the window is on\n"
    "  --terminal   run the chat in this terminal (UTF-8, at least 80 x 25)\n"
    "  --wayland    open the window on the Wayland compositor (WAYLAND_DISPLAY);\n"
    "               without --x11 or --wayland it does when one answers there\n"
    "  --x11        open the window on the X display (DISPLAY), also when a\n"
    "               Wayland compositor answers\n"
    "FreeGLUT takes its own options, such as -display DISPLAY, -iconic, -sync\n"
    "and -gldebug; any other argument is accepted and not used.\n"
#endif
    "\n"
    "Keys:\n"
    "  typing, Backspace   edit the line (at most 255 bytes)\n"
    "  Enter               send the line\n"
    "  ragequit, Enter     end the chat; the next key ends the program\n"
    "  Alt+Enter           step through full screen (stretched, smooth, aspect\n"
    "                      kept, aspect kept and smooth) and back to the window\n"
    "  Pause               pause the chat; any other key resumes it\n"
    "  Ctrl+Pause          end the program at once\n"
#if !defined(_WIN32)
    "  Ctrl+C              in the terminal (--terminal): end the program at once\n"
    "  Ctrl+Z              in the terminal: stop the program; fg brings it back\n"
#endif
    "\n"
    "Exit status:\n"
    "  0  the chat ended, the window was closed, or an error report was declined\n"
#if defined(_WIN32)
    "  1  the display cannot give the window its colour mode, or a critical\n"
    "     error (out of memory, division by zero) ended the program, or\n"
    "     --scale was given no whole number from 1 to 16, or --terminal was\n"
    "     given, which is not available on Windows\n";
#else
    "  1  no Wayland compositor or X display, or the compositor or display was\n"
    "     lost, or the display cannot give the window its colour mode,\n"
    "     or a critical error (out of memory, division by zero) ended the\n"
    "     program, or --scale was given no whole number from 1 to 16, or\n"
    "     --terminal found no terminal it can draw in\n";
#endif

constexpr std::string_view scale_name = "--scale";

// A whole number from 1 to `largest`, written in decimal digits only.
std::optional<std::int32_t> whole_number(std::string_view text, std::int32_t largest) {
    // from_chars would take a leading minus, so signs, blanks and letters are refused first: "+4",
    // " 4" and "4x" all give nullopt, while "007" passes and gives 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too long for 32 bits comes back as an error, not as a wrapped value. With 16 as the
    // largest, "0" and "17" convert but fail the range.
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > largest) return std::nullopt;
    return value;
}

using early_answer = program_options::early_answer;

// The first request stays: "--help --version" shows the help, and a bad --scale after --help does
// not replace it.
void answer_first(program_options& options, early_answer what) {
    if (options.answer == early_answer::none) options.answer = what;
}

// Among good values the last one wins. A refusal is permanent, though: a good --scale after it
// does not clear scale_refused.
void take_scale(program_options& options, std::string_view value) {
    if (const auto n = whole_number(value, max_window_scale)) {
        options.scale = n;
        return;
    }
    // Keeps the first refused value for the message, so this test must come before the flag is
    // set. An empty refused_scale cannot serve as the marker, because a --scale without a value is
    // refused with an empty string.
    if (!options.scale_refused) options.refused_scale = std::string(value);
    options.scale_refused = true;
    answer_first(options, early_answer::bad_scale);
}

// The program's own options, one row each: a new option is a row here and
// its field in program_options.
struct own_option {
    // An empty short_name means there is none; read_own_option tests for that, or an empty
    // argument would match such a row.
    std::string_view name, short_name;
    // Takes the next argument as its value, whatever it looks like (as
    // FreeGLUT takes the value of -display), or one joined by "=".
    bool takes_value;
    // A plain function pointer, which the table's lambdas convert to because they capture nothing.
    // Options without a value are passed an empty view.
    void (*read)(program_options& options, std::string_view value);
};
// clang-format off
constexpr own_option own_options[] = {
    // name          short  value  what it sets
    {"--help",       "-h",  false, [](program_options& o, std::string_view) { answer_first(o, early_answer::help); }},
    {"--version",    "",    false, [](program_options& o, std::string_view) { answer_first(o, early_answer::version); }},
    {scale_name,     "",    true,  take_scale},
    {"--terminal",   "",    false, [](program_options& o, std::string_view) { o.terminal = true; }},
    {"--x11",        "",    false, [](program_options& o, std::string_view) { o.window = front_end::x11; }},
    {"--wayland",    "",    false, [](program_options& o, std::string_view) { o.window = front_end::wayland; }},
};
// clang-format on

// Reads the own option at argv[i], if it is one; i moves past a separate value.
void read_own_option(program_options& options, int argc, char** argv, int& i) {
    const std::string_view argument = argv[i];
    for (const own_option& option : own_options) {
        if (argument == option.name || (!option.short_name.empty() && argument == option.short_name)) {
            if (!option.takes_value) {
                option.read(options, {});
                return;
            }
            // A --scale at the end of argv is read with an empty value, which take_scale refuses.
            const bool has_next = i + 1 < argc && argv[i + 1] != nullptr;
            // i is the loop variable of read_options, so moving it keeps the value from being read
            // as an option. In "--scale --help" the second word is therefore a refused scale and
            // no request for help, and a "--" in that place does not end the search.
            option.read(options, has_next ? std::string_view(argv[++i]) : std::string_view());
            return;
        }
        // The size test comes first so that the index after the name exists. "--scale=3" passes
        // "3" and "--scale=" passes an empty value, while "--scaled" and "--scale3" do not match.
        if (option.takes_value && argument.size() > option.name.size() && argument.starts_with(option.name) &&
            argument[option.name.size()] == '=') {
            option.read(options, argument.substr(option.name.size() + 1));
            return;
        }
    }
}

// FreeGLUT's -display as FreeGLUT reads it: any "-display" names a display
// (FreeGLUT reports a missing name itself); its name is read with -display
// and -geometry each taking the next argument; a "--" ends nothing.
void read_freeglut_options(program_options& options, int argc, char** argv) {
    // Goes up to the last argument, so a -display with no name after it still counts as naming
    // one.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        if (std::string_view(argv[i]) == "-display") options.display_named = true;
    // Stops one short of the end, because both options need a following argument; the last
    // -display wins. With "-geometry -display :1" the word -display is skipped as a value, so
    // display stays unset although display_named is true.
    for (int i = 1; i + 1 < argc && argv[i] != nullptr && argv[i + 1] != nullptr; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-display")
            options.display = argv[++i];
        else if (argument == "-geometry")
            ++i;
    }
}

}  // namespace

const char* help_text() { return help_body; }

const char* terminal_unavailable_text() {
    return "snarkwobble simulator: --terminal is not available on Windows; start the program without it and "
           "the chat runs in its window\n";
}

// terminal has a field of its own, so a later --x11 or --wayland, which both write window, cannot
// undo it.
front_end front_end_option(const program_options& options) {
    return options.terminal ? front_end::terminal : options.window;
}

window_choice choose_window_front_end(front_end option, bool display_named,
                                      const std::function<bool()>& compositor_answers,
                                      const std::function<bool()>& x11_display_answers) {
    // An explicit --wayland is decided before display_named, so it also outranks -display, and it
    // does not fall back to X when the compositor is silent.
    if (option == front_end::wayland)
        return compositor_answers() ? window_choice::wayland : window_choice::no_compositor;
    // A display named on the command line is FreeGLUT's to open and to report.
    if (display_named) return window_choice::x11;
    if (option == front_end::x11) return x11_display_answers() ? window_choice::x11 : window_choice::no_x11_display;
    // The automatic choice asks the compositor first; the X display is probed only when that one
    // does not answer.
    if (compositor_answers()) return window_choice::wayland;
    return x11_display_answers() ? window_choice::x11 : window_choice::neither;
}

// An empty name is reported as an unset variable. The line has no newline at its end;
// choose_window in program.cpp adds it when printing.
std::string no_display_message(const std::string& wayland_name, const std::string& x11_name, bool terminal_here) {
    const std::string compositor = wayland_name.empty()
                                       ? "no Wayland compositor (WAYLAND_DISPLAY is not set)"
                                       : "cannot connect to the Wayland compositor \"" + wayland_name + "\"";
    const std::string display =
        x11_name.empty() ? "no X display (DISPLAY is not set)" : "cannot open the X display \"" + x11_name + "\"";
    return "snarkwobble simulator: " + compositor + " and " + display +
           "; run it in a desktop session, or under Xvfb (for example: xvfb-run snarkwobble), or " +
           (terminal_here ? "in this terminal with: snarkwobble --terminal"
                          : "in a terminal with: snarkwobble --terminal");
}

// The string is static because the returned pointer refers to its characters and must outlive the
// call.
const char* version_text() {
    // The version line is the window's caption, so the two cannot drift apart.
    static const std::string line = std::string(window_caption) + "\n";
    return line.c_str();
}

program_options read_options(int argc, char** argv) {
    program_options options;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        // Ends the program's own options only; the FreeGLUT pass below still reads what follows.
        if (std::string_view(argv[i]) == "--") break;
        read_own_option(options, argc, argv, i);
    }
    // One refused value discards the good ones too: "--scale 2 --scale x" leaves no scale.
    if (options.scale_refused) options.scale.reset();
    read_freeglut_options(options, argc, argv);
    return options;
}

std::optional<int> answer_early_options(const program_options& options, std::ostream& out, std::ostream& errors) {
    if (options.answer == early_answer::none) return std::nullopt;
    if (options.answer == early_answer::bad_scale) {
        errors << "snarkwobble: --scale needs a whole number from 1 to " << max_window_scale;
        // For "--scale=" or a --scale with nothing after it there is no text to quote, so the
        // message gives the range alone.
        if (!options.refused_scale.empty()) errors << ", not \"" << options.refused_scale << "\"";
        errors << "\nTry 'snarkwobble --help' for more information.\n";
        return 1;
    }
    out << (options.answer == early_answer::help ? help_text() : version_text());
    // Buffered text may not have met the device yet; the flush makes a write error show in the
    // stream's state before it is tested.
    out.flush();
    // "snarkwobble --version > /dev/full" must not look like success.
    if (!out) {
        errors << "snarkwobble: cannot write to standard output\n";
        return 1;
    }
    return 0;
}

namespace {

// Xft.dpi may carry a fraction ("144.5"); spaces around it are the resource
// file's layout, not part of the value.
std::optional<double> dots_per_inch(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    // The last non-blank must exist, since a first one was found. For a blank, "144.5" and a tab,
    // first is 1 and last is 5, so five characters remain.
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which must not reach the division and the cast to an
    // integer in choose_window_scale.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

}  // namespace

std::int32_t choose_window_scale(std::optional<std::int32_t> option, const char* gdk_scale,
                                 const std::function<std::optional<std::string>()>& read_xft_dpi) {
    // No range check is needed for a value from read_options, as take_scale stores only 1 to
    // max_window_scale.
    if (option) return *option;
    if (gdk_scale != nullptr) {
        // An unusable GDK_SCALE such as "0" or "1.5" falls through to Xft.dpi instead of deciding
        // for 1.
        if (const auto n = whole_number(gdk_scale, max_window_scale)) return *n;
    }
    // The function itself may be empty, and calling an empty std::function throws.
    const std::optional<std::string> resource = read_xft_dpi ? read_xft_dpi() : std::nullopt;
    const std::optional<double> dpi = resource ? dots_per_inch(*resource) : std::nullopt;
    if (!dpi) return 1;
    const double blocks = std::floor(*dpi / 96.0);
    // Clamped while still a double, because casting one beyond the integer's range is undefined.
    // 144.5 dpi gives 1, 192 gives 2, 72 gives 0 and is raised to 1, and 9600 gives 100 and is cut
    // to 16.
    return static_cast<std::int32_t>(std::clamp(blocks, 1.0, static_cast<double>(max_window_scale)));
}

window_scale_choice choose_window_scale(std::optional<std::int32_t> option, const char* gdk_scale,
                                        const std::function<std::optional<std::string>()>& read_xft_dpi,
                                        const std::function<std::optional<window_room>()>& read_room) {
    window_scale_choice choice;
    choice.scale = choose_window_scale(option, gdk_scale, read_xft_dpi);
    // A desktop scale of 1 cannot be lowered, so the room is not read. An option of 1 goes on,
    // since its window may still deserve the warning.
    if (choice.scale == 1 && !option) return choice;
    const std::optional<window_room> room = read_room ? read_room() : std::nullopt;
    // An unknown or empty room must not cap the scale.
    if (!room || room->width <= 0 || room->height <= 0) return choice;
    const std::int32_t width = 640 * choice.scale, height = 400 * choice.scale;
    const bool fits = width <= room->width && height <= room->height;
    if (fits) return choice;
    if (!option) {
        // At scale 3 the window is 1920 x 1200; in a room of 1920 x 1080 the quotients are 3 and
        // 2, so 2 is taken. A room below 640 x 400 gives 0, which is raised to 1.
        choice.scale = std::max(1, std::min(room->width / 640, room->height / 400));
        return choice;
    }
    // The option's scale stays as it was. The text carries its own newline, as program_main writes
    // it out unchanged.
    choice.warning = "snarkwobble: --scale " + std::to_string(choice.scale) + " gives a " + std::to_string(width) +
                     " x " + std::to_string(height) + " window, larger than the " + std::to_string(room->width) +
                     " x " + std::to_string(room->height) + " the screen has room for\n";
    return choice;
}

std::optional<int> answer_early_options(const program_options& options) {
    return answer_early_options(options, std::cout, std::cerr);
}

}  // namespace snarkwobble
