// The program's own options: which argument lists --help, -h, --version and
// a bad --scale answer, what they print and the status main gets, that argv
// is left for FreeGLUT exactly as it came; the scale asked for and the one
// the desktop's settings give.
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace snarkwobble {
namespace {

// What a case expects of answer_early_options: none means no status comes back and start-up goes
// on, help and version mean text on the output stream with status 0, bad_scale means a message on
// the error stream with status 1.
enum class answer { none, help, version, bad_scale };

// One argument list and its answer. The name becomes part of the GoogleTest test name through the
// instantiation's lambda, so it must be unique in the table and hold nothing but letters, digits
// and underscores.
struct option_case {
    const char* name;
    std::vector<std::string> arguments;  // argv[0] included
    answer expected;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as option_case. Without it a failure would show the struct as raw bytes.
void PrintTo(const option_case& c, std::ostream* out) { *out << c.name; }

// The first argument that settles the matter wins: "--help --scale 0" answers help, while "--scale
// 0 --help" is a bad scale. A lone "--scale" takes whatever follows as its value, so "--scale
// --help" is refused and does not print the help. A good scale settles nothing, and a bad one
// after it is still refused.
const option_case option_cases[] = {
    {"no_arguments", {"snarkwobble"}, answer::none},
    {"plain_arguments", {"snarkwobble", "a", "b", "c"}, answer::none},
    {"freeglut_options", {"snarkwobble", "-display", ":7", "-iconic"}, answer::none},
    {"help", {"snarkwobble", "--help"}, answer::help},
    {"version", {"snarkwobble", "--version"}, answer::version},
    {"version_after_freeglut_options", {"snarkwobble", "-display", ":7", "--version"}, answer::version},
    {"help_after_plain_argument", {"snarkwobble", "x", "--help"}, answer::help},
    {"first_of_two_wins_version", {"snarkwobble", "--version", "--help"}, answer::version},
    {"first_of_two_wins_help", {"snarkwobble", "--help", "--version"}, answer::help},
    {"double_dash_ends_the_search", {"snarkwobble", "--", "--help"}, answer::none},
    {"double_dash_after_the_option", {"snarkwobble", "--version", "--"}, answer::version},
    {"near_misses", {"snarkwobble", "--helpme", "-help", "--HELP", "-version", "--version="}, answer::none},
    {"argv_zero_is_not_an_option", {"--help"}, answer::none},
    {"empty_argument", {"snarkwobble", ""}, answer::none},
    {"short_help", {"snarkwobble", "-h"}, answer::help},
    {"short_help_after_freeglut_options", {"snarkwobble", "-iconic", "-h", "--version"}, answer::help},
    {"short_near_misses", {"snarkwobble", "-H", "-hh", "--h", "h"}, answer::none},
    {"good_scale", {"snarkwobble", "--scale", "2"}, answer::none},
    {"good_scale_joined", {"snarkwobble", "--scale=16"}, answer::none},
    {"scale_zero", {"snarkwobble", "--scale", "0"}, answer::bad_scale},
    {"scale_above_the_largest", {"snarkwobble", "--scale", "17"}, answer::bad_scale},
    {"scale_negative", {"snarkwobble", "--scale=-2"}, answer::bad_scale},
    {"scale_with_a_sign", {"snarkwobble", "--scale", "+2"}, answer::bad_scale},
    {"scale_fraction", {"snarkwobble", "--scale", "1.5"}, answer::bad_scale},
    {"scale_with_trailing_text", {"snarkwobble", "--scale", "2x"}, answer::bad_scale},
    {"scale_with_a_space", {"snarkwobble", "--scale", " 2"}, answer::bad_scale},
    {"scale_beyond_any_integer", {"snarkwobble", "--scale", "99999999999999999999"}, answer::bad_scale},
    {"scale_empty", {"snarkwobble", "--scale="}, answer::bad_scale},
    {"scale_missing", {"snarkwobble", "--scale"}, answer::bad_scale},
    {"scale_takes_the_next_argument", {"snarkwobble", "--scale", "--help"}, answer::bad_scale},
    {"bad_scale_after_help", {"snarkwobble", "--help", "--scale", "0"}, answer::help},
    {"help_after_bad_scale", {"snarkwobble", "--scale", "0", "--help"}, answer::bad_scale},
    {"bad_scale_after_a_good_one", {"snarkwobble", "--scale", "2", "--scale", "x"}, answer::bad_scale},
    {"bad_scale_after_double_dash", {"snarkwobble", "--", "--scale", "0"}, answer::none},
    {"scale_near_misses", {"snarkwobble", "-scale", "0", "--scales=0", "--scale2", "--SCALE", "0"}, answer::none},
};

// The fixture carries no state. The plain TESTs that share this suite name do not use it; the
// parameterised ones run under the prefix argument_lists, which keeps the two apart.
class information_options : public ::testing::TestWithParam<option_case> {};

TEST_P(information_options, answers_what_comes_before_start_up_and_leaves_argv_alone) {
    const option_case& c = GetParam();
    // Each argument gets a writable buffer of its own, as main's argv has, so that a write into
    // the text would be possible here and would show in the comparison below.
    std::vector<std::vector<char>> storage;
    for (const std::string& a : c.arguments) {
        std::vector<char> bytes(a.begin(), a.end());
        // The iterators copy the characters without a terminator, so it is added by hand. The
        // empty argument becomes a buffer holding just this one byte.
        bytes.push_back('\0');
        storage.push_back(std::move(bytes));
    }
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    // The null entry stands at argv[argc], as the C++ standard promises main. It is not counted in
    // the size passed to read_options.
    argv.push_back(nullptr);
    // Two copies are kept because there are two ways to disturb argv: reordering or dropping
    // pointers, as option parsers often do, and editing the characters they point to.
    const std::vector<char*> pointers_before = argv;
    const auto storage_before = storage;

    std::ostringstream out;
    std::ostringstream errors;
    // A value no answer gives (they are 0 and 1), so a status still at -7 after value_or shows
    // that nothing was answered.
    int status = -7;
    // The work is in two steps: read_options turns argv into a program_options value, and
    // answer_early_options does the printing and gives a status if the program should end.
    const program_options options = read_options(static_cast<int>(c.arguments.size()), argv.data());
    const std::optional<int> answered = answer_early_options(options, out, errors);
    const bool handled = answered.has_value();
    status = answered.value_or(status);

    EXPECT_EQ(argv, pointers_before);
    EXPECT_EQ(storage, storage_before);
    // A bad scale is the one answer that writes to the error stream; its text is checked in the
    // switch.
    if (c.expected != answer::bad_scale) {
        EXPECT_EQ(errors.str(), "");
    }
    switch (c.expected) {
        case answer::none:
            EXPECT_FALSE(handled);
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(status, -7) << "the status belongs to main unless an option was answered";
            break;
        case answer::help:
            EXPECT_TRUE(handled);
            EXPECT_EQ(out.str(), help_text());
            EXPECT_EQ(status, 0);
            break;
        case answer::version:
            EXPECT_TRUE(handled);
            EXPECT_EQ(out.str(), version_text());
            EXPECT_EQ(status, 0);
            break;
        case answer::bad_scale:
            // One line saying what is wanted, one pointing to the help.
            EXPECT_TRUE(handled);
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(status, 1);
            // rfind with position 0 can match at the very start and nowhere else, so this is a
            // starts-with test. The text stops before the quoted value, because that part differs
            // from case to case and is missing when no value was given.
            EXPECT_EQ(errors.str().rfind("snarkwobble: --scale needs a whole number from 1 to 16", 0), 0u)
                << errors.str();
            // The newline in front requires the hint to begin a line of its own, after the
            // message, and the one at the end requires it to be finished.
            EXPECT_NE(errors.str().find("\nTry 'snarkwobble --help' for more information.\n"), std::string::npos)
                << errors.str();
            // Holds even where a good value came first: "--scale 2 --scale x" leaves no scale
            // behind, not 2.
            EXPECT_EQ(options.scale, std::nullopt);
            break;
    }
}

// The message is about the first refused value, and later ones do not replace it: "--scale=abc
// --scale 0" quotes abc. An empty or missing value has nothing to quote, so the line ends after
// "16", and it stays that way when "--scale=abc" follows.
TEST(information_options, a_bad_scale_is_quoted_back) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--scale", "0"}, "snarkwobble: --scale needs a whole number from 1 to 16, not \"0\"\n"},
        {{"--scale=abc", "--scale", "0"}, "snarkwobble: --scale needs a whole number from 1 to 16, not \"abc\"\n"},
        {{"--scale"}, "snarkwobble: --scale needs a whole number from 1 to 16\n"},
        {{"--scale="}, "snarkwobble: --scale needs a whole number from 1 to 16\n"},
        {{"--scale=", "--scale=abc"}, "snarkwobble: --scale needs a whole number from 1 to 16\n"},
    };
    for (const auto& [arguments, first_line] : cases) {
        SCOPED_TRACE(first_line);
        std::vector<std::string> storage = {"snarkwobble"};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        // The pointers are gathered after the last insertion into storage. Short strings keep
        // their characters inside the string object, so a vector that grew afterwards would leave
        // these pointers dangling.
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::ostringstream out, errors;
        // The optional equals 1 only if it holds a value and that value is 1, so an unanswered
        // option fails here too.
        EXPECT_EQ(answer_early_options(read_options(static_cast<int>(storage.size()), argv.data()), out, errors), 1);
        // Cuts the output after its first newline, which is kept. If there were no newline, npos +
        // 1 would wrap to 0 and the empty result would fail the comparison.
        EXPECT_EQ(errors.str().substr(0, errors.str().find('\n') + 1), first_line);
    }
}

// ---------------------------------------------------------------------------
// The scale asked for on the command line.

struct scale_case {
    const char* name;
    std::vector<std::string> arguments;  // after argv[0]
    // Empty both when no scale was asked for and when one was refused; program_options tells the
    // two apart with scale_refused.
    std::optional<std::int32_t> scale;
};

void PrintTo(const scale_case& c, std::ostream* out) { *out << c.name; }

// Among good values the last one wins, so "--scale 2 --scale=4" gives 4, but one refused value
// empties the result whatever came before it. After "--" nothing counts: "--scale 2 -- --scale 3"
// stays at 2. A leading zero does not change the base, and "02" is 2.
const scale_case scale_cases[] = {
    {"none", {}, std::nullopt},
    {"separate_value", {"--scale", "2"}, 2},
    {"joined_value", {"--scale=3"}, 3},
    {"smallest", {"--scale", "1"}, 1},
    {"largest", {"--scale", "16"}, 16},
    {"leading_zero", {"--scale", "02"}, 2},
    {"the_last_one_wins", {"--scale", "2", "--scale=4"}, 4},
    {"among_freeglut_options", {"-display", ":7", "--scale", "2", "-iconic"}, 2},
    {"after_double_dash_it_is_data", {"--", "--scale", "2"}, std::nullopt},
    {"before_double_dash", {"--scale", "2", "--", "--scale", "3"}, 2},
    {"its_value_is_not_an_option", {"--scale", "2", "3"}, 2},
    {"refused", {"--scale", "0"}, std::nullopt},
    {"a_refused_one_spoils_a_good_one", {"--scale", "2", "--scale", "x"}, std::nullopt},
    {"near_misses", {"-scale", "2", "--scales=2", "--scale2"}, std::nullopt},
};

class scale_options : public ::testing::TestWithParam<scale_case> {};

// Looks at the reading alone and prints nothing; what a refused value makes the program say is
// covered by the information_options tests.
TEST_P(scale_options, give_the_number_asked_for) {
    const scale_case& c = GetParam();
    std::vector<std::string> storage = {"snarkwobble"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(read_options(static_cast<int>(storage.size()), argv.data()).scale, c.scale);
}

// The lambda replaces GoogleTest's running numbers with the case names, so a single case can be
// picked by filter, e.g. argument_lists/scale_options.give_the_number_asked_for/largest.
INSTANTIATE_TEST_SUITE_P(argument_lists, scale_options, ::testing::ValuesIn(scale_cases),
                         [](const ::testing::TestParamInfo<scale_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The scale the desktop's settings give.

struct desktop_case {
    const char* name;
    // The value as read_options would give it, already within 1 to 16, or nullopt if the command
    // line did not ask for one.
    std::optional<std::int32_t> option;
    const char* gdk_scale;               // nullptr: unset
    std::optional<std::string> xft_dpi;  // nullopt: not set on the display
    std::int32_t scale;
    bool dpi_read;  // whether the resource had to be asked for
};

void PrintTo(const desktop_case& c, std::ostream* out) { *out << c.name; }

// clang-format off
const desktop_case desktop_cases[] = {
    {.name = "option_first", .option = 3, .gdk_scale = "2", .xft_dpi = "192", .scale = 3, .dpi_read = false},
    {.name = "option_1_keeps_the_window_small", .option = 1, .gdk_scale = "2", .xft_dpi = "288", .scale = 1,
     .dpi_read = false},
    {.name = "gdk_scale", .option = std::nullopt, .gdk_scale = "2", .xft_dpi = "96", .scale = 2, .dpi_read = false},
    {.name = "gdk_scale_1_before_the_dpi", .option = std::nullopt, .gdk_scale = "1", .xft_dpi = "192", .scale = 1,
     .dpi_read = false},
    {.name = "gdk_scale_0_is_no_setting", .option = std::nullopt, .gdk_scale = "0", .xft_dpi = "192", .scale = 2,
     .dpi_read = true},
    {.name = "gdk_scale_not_a_number", .option = std::nullopt, .gdk_scale = "abc", .xft_dpi = "192", .scale = 2,
     .dpi_read = true},
    {.name = "gdk_scale_fraction", .option = std::nullopt, .gdk_scale = "1.5", .xft_dpi = "96", .scale = 1,
     .dpi_read = true},
    {.name = "gdk_scale_empty", .option = std::nullopt, .gdk_scale = "", .xft_dpi = "288", .scale = 3,
     .dpi_read = true},
    {.name = "gdk_scale_too_large", .option = std::nullopt, .gdk_scale = "17", .xft_dpi = std::nullopt, .scale = 1,
     .dpi_read = true},
    {.name = "nothing_set", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = std::nullopt, .scale = 1,
     .dpi_read = true},
    {.name = "dpi_96", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "96", .scale = 1, .dpi_read = true},
    {.name = "dpi_192", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "192", .scale = 2, .dpi_read = true},
    {.name = "dpi_rounded_down", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "287.9", .scale = 2,
     .dpi_read = true},
    {.name = "dpi_fraction", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "144.5", .scale = 1,
     .dpi_read = true},
    {.name = "dpi_with_spaces", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "  288 \t", .scale = 3,
     .dpi_read = true},
    {.name = "dpi_low_is_still_1", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "72", .scale = 1,
     .dpi_read = true},
    {.name = "dpi_zero", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "0", .scale = 1, .dpi_read = true},
    {.name = "dpi_negative", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "-192", .scale = 1,
     .dpi_read = true},
    {.name = "dpi_not_a_number", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "high", .scale = 1,
     .dpi_read = true},
    {.name = "dpi_trailing_text", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "192dpi", .scale = 1,
     .dpi_read = true},
    {.name = "dpi_empty", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "", .scale = 1, .dpi_read = true},
    {.name = "dpi_infinite", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "inf", .scale = 1,
     .dpi_read = true},
    {.name = "dpi_nan", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "nan", .scale = 1, .dpi_read = true},
    {.name = "dpi_huge_is_the_largest", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "1e9", .scale = 16,
     .dpi_read = true},
};
// clang-format on

class desktop_scale : public ::testing::TestWithParam<desktop_case> {};

// The table's numbers come from dots per inch divided by 96, rounded down and held within 1 to 16:
// 287.9 gives 2, 72 gives 1 and 1e9 gives 16. GDK_SCALE is treated differently: a value outside
// the range, such as 0 or 17, is not brought into it but passed over, and the resource is asked
// next.
TEST_P(desktop_scale, follows_option_then_gdk_scale_then_xft_dpi) {
    const desktop_case& c = GetParam();
    bool read = false;
    // The resource is handed over as a callback, not as a value, so the test can see whether it
    // was asked for. This form takes no room and returns the bare number; the one with a room
    // callback returns a warning as well.
    const std::int32_t scale = choose_window_scale(c.option, c.gdk_scale, [&] {
        read = true;
        return c.xft_dpi;
    });
    EXPECT_EQ(scale, c.scale);
    EXPECT_EQ(read, c.dpi_read) << "the display is asked only when nothing before it decides";
}

INSTANTIATE_TEST_SUITE_P(settings, desktop_scale, ::testing::ValuesIn(desktop_cases),
                         [](const ::testing::TestParamInfo<desktop_case>& info) { return info.param.name; });

// The scale with the screen in view: the desktop's is lowered to what fits
// the room, the option is kept and said to be too large.
struct room_case {
    const char* name;
    std::optional<std::int32_t> option;
    const char* gdk_scale;
    std::optional<std::string> xft_dpi;
    std::optional<window_room> room;  // nullopt: the room cannot be read
    // The scale after any lowering to the room, not the one the settings gave.
    std::int32_t scale;
    bool room_read;
    // The whole expected text with its newline. It is empty where the desktop's scale was lowered,
    // since that happens without a word.
    std::string warning;
};

void PrintTo(const room_case& c, std::ostream* out) { *out << c.name; }

// clang-format off
const room_case room_cases[] = {
    {.name = "dpi_288_on_1080_rows", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "288",
     .room = window_room{.width = 1920, .height = 1080}, .scale = 2, .room_read = true, .warning = ""},
    {.name = "dpi_4000_on_1080_rows", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "4000",
     .room = window_room{.width = 1920, .height = 1080}, .scale = 2, .room_read = true, .warning = ""},
    {.name = "gdk_scale_3_on_1080_rows", .option = std::nullopt, .gdk_scale = "3", .xft_dpi = std::nullopt,
     .room = window_room{.width = 1920, .height = 1080}, .scale = 2, .room_read = true, .warning = ""},
    {.name = "a_narrow_room_decides", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "384",
     .room = window_room{.width = 1500, .height = 2000}, .scale = 2, .room_read = true, .warning = ""},
    {.name = "a_scale_that_fits_is_kept", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "192",
     .room = window_room{.width = 1280, .height = 800}, .scale = 2, .room_read = true, .warning = ""},
    {.name = "never_below_1", .option = std::nullopt, .gdk_scale = "4", .xft_dpi = std::nullopt,
     .room = window_room{.width = 320, .height = 200}, .scale = 1, .room_read = true, .warning = ""},
    {.name = "scale_1_asks_nothing", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "96",
     .room = window_room{.width = 320, .height = 200}, .scale = 1, .room_read = false, .warning = ""},
    {.name = "no_room_known_caps_nothing", .option = std::nullopt, .gdk_scale = nullptr, .xft_dpi = "288",
     .room = std::nullopt, .scale = 3, .room_read = true, .warning = ""},
    {.name = "option_that_fits", .option = 2, .gdk_scale = nullptr, .xft_dpi = "288",
     .room = window_room{.width = 1920, .height = 1080}, .scale = 2, .room_read = true, .warning = ""},
    {.name = "option_too_large_is_kept_and_said", .option = 3, .gdk_scale = nullptr, .xft_dpi = std::nullopt,
     .room = window_room{.width = 1920, .height = 1080}, .scale = 3, .room_read = true, .warning =
     "snarkwobble: --scale 3 gives a 1920 x 1200 window, larger than the 1920 x 1080 the screen has room for\n"},
    {.name = "option_1_on_a_small_screen", .option = 1, .gdk_scale = "4", .xft_dpi = std::nullopt,
     .room = window_room{.width = 320, .height = 240}, .scale = 1, .room_read = true, .warning =
     "snarkwobble: --scale 1 gives a 640 x 400 window, larger than the 320 x 240 the screen has room for\n"},
};
// clang-format on

class room_scale : public ::testing::TestWithParam<room_case> {};

// At scale 1 the window is 640 x 400, and the tighter direction decides. In 1920 x 1080 the width
// would allow 3 but the height 2 (1080 / 400 = 2.7), so a scale of 3 from the desktop becomes 2.
// In 1500 x 2000 the width allows 2 and the height 5, so again 2. A room too small even for scale
// 1 still gives 1.
TEST_P(room_scale, caps_the_desktop_scale_to_the_room_and_keeps_the_option) {
    const room_case& c = GetParam();
    bool room_read = false;
    // The room callback is skipped when the desktop's scale is 1, as there is nothing lower to go
    // to. With an option it is asked even for 1, because the warning depends on it. A room that
    // cannot be read leaves the scale as it was.
    const window_scale_choice choice = choose_window_scale(
        c.option, c.gdk_scale, [&] { return c.xft_dpi; },
        [&] {
            room_read = true;
            return c.room;
        });
    EXPECT_EQ(choice.scale, c.scale);
    EXPECT_EQ(room_read, c.room_read);
    EXPECT_EQ(choice.warning, c.warning);
}

INSTANTIATE_TEST_SUITE_P(rooms, room_scale, ::testing::ValuesIn(room_cases),
                         [](const ::testing::TestParamInfo<room_case>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(argument_lists, information_options, ::testing::ValuesIn(option_cases),
                         [](const ::testing::TestParamInfo<option_case>& info) { return info.param.name; });

// A process can be started with an empty argument list, so the reading must not look at argv[0]
// before checking the count. Both shapes are tried: no array at all, and an array with just its
// closing null.
TEST(information_options, no_argument_vector_at_all) {
    std::ostringstream out, errors;
    EXPECT_EQ(answer_early_options(read_options(0, nullptr), out, errors), std::nullopt);
    char* only_null[] = {nullptr};
    EXPECT_EQ(answer_early_options(read_options(0, only_null), out, errors), std::nullopt);
    EXPECT_EQ(out.str(), "");
}

// A stream whose every write fails, as standard output on a full disk does.
class failing_buffer : public std::streambuf {
protected:
    // Reached for single characters, as the buffer has no space of its own; end-of-file is how a
    // stream buffer reports failure. Together with xsputn, which accepts 0 characters, it makes
    // the stream fail however the text is written.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A script that redirects the help or version text must be able to see that it was lost, so the
// status is 1 instead of the usual 0 and the reason goes to the error stream, which still works
// here.
TEST(information_options, a_failed_write_is_not_reported_as_success) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        failing_buffer broken;
        std::ostream out(&broken);
        std::ostringstream errors;
        char program[] = "snarkwobble";
        // The literal is read-only and argv holds char*, so the text is copied. The + 1 takes the
        // terminator along.
        std::vector<char> argument(option, option + std::strlen(option) + 1);
        char* argv[] = {program, argument.data(), nullptr};
        EXPECT_EQ(answer_early_options(read_options(2, argv), out, errors), 1);
        EXPECT_NE(errors.str().find("cannot write"), std::string::npos) << errors.str();
    }
}

TEST(information_texts, version_is_the_caption_version_on_one_line) {
    const std::string version = version_text();
    EXPECT_NE(version.find("v0.1 BETA"), std::string::npos) << version;
    // ASSERT ends the test here on an empty text, because back() on an empty string is undefined.
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(version.back(), '\n');
    // If the first newline is also the last character, there is exactly one line.
    EXPECT_EQ(version.find('\n'), version.size() - 1) << "one line";
}

// A list holding just "--terminal" does not count, since the word is then argv[0], the program's
// name. The spelling must match in full, including case and both dashes.
TEST(terminal_option, found_before_a_double_dash_and_only_as_written) {
    struct row {
        std::vector<std::string> arguments;
        bool given;
    };
    const row rows[] = {
        {{"snarkwobble", "--terminal"}, true},
        {{"snarkwobble", "-display", ":1", "x", "--terminal"}, true},
        {{"snarkwobble", "--", "--terminal"}, false},
        {{"snarkwobble", "--terminals", "-terminal", "--TERMINAL"}, false},
        {{"--terminal"}, false},
    };
    for (const auto& r : rows) {
        std::vector<char*> argv;
        // The rows are const, while argv needs writable characters, so the strings are copied for
        // each row.
        std::vector<std::string> copies = r.arguments;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(read_options(static_cast<int>(copies.size()), argv.data()).terminal, r.given) << copies.back();
    }
}

// Everything start-up asks of the command line comes from the one reading:
// the program's own options end at "--", FreeGLUT's -display does not.
TEST(read_options, reads_every_option_start_up_needs_in_one_pass) {
    // A single list crosses the rules: "--terminal" and "--scale=3" stand before "--" and count,
    // "--help" stands after it and does not, and "-display" appears on both sides.
    std::vector<std::string> storage = {"snarkwobble", "-display", ":5",     "--terminal", "--scale=3",
                                        "x",           "--",       "--help", "-display",   ":6"};
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const program_options options = read_options(static_cast<int>(storage.size()), argv.data());
    // The "--help" behind "--" is plain data, so no early answer is due.
    EXPECT_EQ(options.answer, program_options::early_answer::none);
    EXPECT_TRUE(options.terminal);
    EXPECT_EQ(options.scale, 3);
    EXPECT_FALSE(options.scale_refused);
    EXPECT_TRUE(options.display_named);
    // The later "-display" replaces the earlier ":5", although it stands after "--".
    EXPECT_EQ(options.display, ":6");
}

TEST(information_texts, help_fits_a_terminal_and_names_every_option) {
    std::istringstream lines(help_text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // One column short of the usual 80, so no line wraps. size() counts bytes, so a character
        // outside ASCII would use up more than one of the 79.
        EXPECT_LE(line.size(), 79u) << "line " << count << ": " << line;
        // A tab counts as one in the check above but can take up to eight columns on the screen.
        EXPECT_EQ(line.find('\t'), std::string::npos) << "line " << count;
    }
    // An empty help text would pass the loop without a single check, so the number of lines is
    // tested too.
    EXPECT_GT(count, 3);
    const std::string help = help_text();
    EXPECT_EQ(help.rfind("Usage: snarkwobble", 0), 0u);
    // The options section's first column, as people look for them.
    std::istringstream text(help);
    std::string options;
    bool inside = false;
    while (std::getline(text, line)) {
        // The section runs from its heading to the next empty line. An entry starts with two
        // spaces and a dash, and its name ends at the next pair of spaces: "  --scale N  text"
        // yields "--scale N". More deeply indented continuation lines do not match and are
        // skipped.
        if (line == "Options:")
            inside = true;
        else if (line.empty())
            inside = false;
        else if (inside && line.rfind("  -", 0) == 0)
            options += line.substr(2, line.find("  ", 2) - 2) + "|";
    }
    // Fixes both the set of options and their order, so an option added to the help has to be
    // added here as well.
    EXPECT_EQ(options, "-h, --help|--version|--scale N|--terminal|--wayland|--x11|");
    for (const char* freeglut : {"-display DISPLAY", "-iconic", "-sync", "-gldebug"})
        EXPECT_NE(help.find(freeglut), std::string::npos) << freeglut;
    for (const char* setting : {"GDK_SCALE", "Xft.dpi"}) EXPECT_NE(help.find(setting), std::string::npos) << setting;
    // The newlines on both sides make this match the heading alone on its line. The search for key
    // names starts from here, so a word such as "Enter" earlier in the help does not count.
    const std::size_t keys = help.find("\nKeys:\n");
    ASSERT_NE(keys, std::string::npos);
    for (const char* key : {"Backspace", "Enter", "ragequit", "Alt+Enter", "Pause", "Ctrl+Pause", "Ctrl+C"})
        EXPECT_NE(help.find(key, keys), std::string::npos) << key;
    EXPECT_EQ(help.back(), '\n');
}

// argv as main gets it, for the front-end option.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
    // The pointers returned lead into the caller's strings, so that vector must outlive the result
    // and stay unchanged while it is in use. That is why it comes in by reference.
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Of --x11 and --wayland the later one holds, while --terminal prevails over a window option given
// with it. With none of them, after "--", or misspelt, the choice stays automatic.
TEST(front_end_option_test, terminal_wins_else_the_last_window_option) {
    struct option_row {
        std::vector<std::string> arguments;
        front_end expected;
    };
    const option_row rows[] = {
        {{"snarkwobble"}, front_end::automatic},
        {{"snarkwobble", "--x11"}, front_end::x11},
        {{"snarkwobble", "--wayland"}, front_end::wayland},
        {{"snarkwobble", "--wayland", "--x11"}, front_end::x11},
        {{"snarkwobble", "--x11", "--wayland"}, front_end::wayland},
        {{"snarkwobble", "--wayland", "--terminal"}, front_end::terminal},
        {{"snarkwobble", "--", "--wayland"}, front_end::automatic},
        {{"--wayland"}, front_end::automatic},  // argv[0] is no option
        {{"snarkwobble", "--Wayland", "-wayland", "--x11="}, front_end::automatic},
    };
    // Taken by value because argv_of needs strings it can point into as writable, and the table is
    // const.
    for (option_row row : rows) {
        std::vector<char*> argv = argv_of(row.arguments);
        EXPECT_EQ(front_end_option(read_options(static_cast<int>(row.arguments.size()), argv.data())), row.expected)
            << row.arguments.back();
    }
}

TEST(choose_window_front_end_test, follows_the_option_then_the_compositor_then_the_x_display) {
    struct choice_row {
        const char* name;
        front_end option;
        // display_named says that -display was given; compositor and x11 are what the two probes
        // would answer if asked.
        bool display_named, compositor, x11;
        window_choice expected;
        // Whether each probe is expected to be called at all, which is checked apart from the
        // choice itself.
        bool compositor_asked, x11_asked;
    };
    // clang-format off
    const choice_row rows[] = {
        // name                          option               named  wl     x11    expected                      asked wl, x11
        {"compositor_answers",           front_end::automatic, false, true,  true,  window_choice::wayland,        true,  false},
        {"only_x11_answers",             front_end::automatic, false, false, true,  window_choice::x11,            true,  true},
        {"neither",                      front_end::automatic, false, false, false, window_choice::neither,        true,  true},
        {"display_option_is_x11",        front_end::automatic, true,  true,  false, window_choice::x11,            false, false},
        {"x11_asked_for",                front_end::x11,       false, true,  true,  window_choice::x11,            false, true},
        {"x11_asked_for_and_missing",    front_end::x11,       false, true,  false, window_choice::no_x11_display, false, true},
        {"wayland_asked_for",            front_end::wayland,   false, true,  true,  window_choice::wayland,        true,  false},
        {"wayland_asked_for_and_missing",front_end::wayland,   false, false, true,  window_choice::no_compositor,  true,  false},
    };
    // clang-format on
    for (const choice_row& row : rows) {
        SCOPED_TRACE(row.name);
        bool compositor_asked = false, x11_asked = false;
        // An option is binding: with --wayland and no compositor the result is no_compositor even
        // though X11 would answer, and X11 is not asked. Left to itself, the choice tries the
        // compositor first and asks X11 only after a no. A named display settles on X11 without
        // asking either, so a display that does not answer is not noticed at this point.
        const window_choice chosen = choose_window_front_end(
            row.option, row.display_named,
            [&] {
                compositor_asked = true;
                return row.compositor;
            },
            [&] {
                x11_asked = true;
                return row.x11;
            });
        EXPECT_EQ(chosen, row.expected);
        EXPECT_EQ(compositor_asked, row.compositor_asked);
        EXPECT_EQ(x11_asked, row.x11_asked);
    }
}

TEST(no_display_message_test, names_the_compositor_the_display_and_the_terminal_in_one_line) {
    // Both names unset, then both set. The first pair spells out its type because a bare braced
    // pair gives the compiler nothing to deduce from; the second then follows it.
    for (const auto& [wayland_name, x11_name] : {std::pair<std::string, std::string>{"", ""}, {"wayland-1", ":7"}}) {
        for (const bool terminal_here : {false, true}) {
            const std::string line = no_display_message(wayland_name, x11_name, terminal_here);
            SCOPED_TRACE(line);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            EXPECT_EQ(line.rfind("snarkwobble simulator: ", 0), 0u);
            // A name that is set appears in quotes, and an unset one is reported by its variable,
            // so the user sees which setting led here.
            EXPECT_NE(line.find(wayland_name.empty() ? "WAYLAND_DISPLAY is not set" : "\"wayland-1\""),
                      std::string::npos);
            EXPECT_NE(line.find(x11_name.empty() ? "DISPLAY is not set" : "\":7\""), std::string::npos);
            EXPECT_NE(line.find("snarkwobble --terminal"), std::string::npos);
            // Comparing the two truth values covers both directions: the phrase must be there when
            // a terminal is at hand and must be absent when it is not.
            EXPECT_EQ(line.find("in this terminal") != std::string::npos, terminal_here);
        }
    }
}

}  // namespace
}  // namespace snarkwobble
