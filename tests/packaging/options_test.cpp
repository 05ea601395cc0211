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

// What one argument list must lead to; each value has its own branch in the switch of the test
// that runs option_cases.
enum class answer { none, help, version, bad_scale };

struct option_case {
    const char* name;
    std::vector<std::string> arguments;  // argv[0] included
    answer expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown by its
// name rather than as a dump of its bytes.
void PrintTo(const option_case& c, std::ostream* out) { *out << c.name; }

// The rows pin a left-to-right search from argv[1] in which the first deciding argument wins and
// "--" ends the search. --scale takes the next argument as its value whatever it looks like, so
// "--scale --help" is a bad scale and not a call for help. A good scale decides nothing and the
// search goes on: "--scale 2 --scale x" is refused at its second value.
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

// The parameterised tests register as argument_lists/information_options, apart from the plain
// TESTs that use the same suite name; those don't get this fixture.
class information_options : public ::testing::TestWithParam<option_case> {};

TEST_P(information_options, answers_what_comes_before_start_up_and_leaves_argv_alone) {
    const option_case& c = GetParam();
    // main's argv is made of writable strings, so each argument gets a mutable buffer of its own
    // with its terminator. Keeping the terminator in the vector lets the later comparison cover it
    // too.
    std::vector<std::vector<char>> storage;
    for (const std::string& a : c.arguments) {
        std::vector<char> bytes(a.begin(), a.end());
        bytes.push_back('\0');
        storage.push_back(std::move(bytes));
    }
    std::vector<char*> argv;
    // The pointers lead into storage, which must not change in size or go out of scope while argv
    // is in use.
    for (auto& s : storage) argv.push_back(s.data());
    // As for main, the entry at argv[argc] is null; the count passed below leaves it out.
    argv.push_back(nullptr);
    // Two copies catch two kinds of change: this one shows pointers moved or removed from the
    // list, the one of storage shows text edited in place.
    const std::vector<char*> pointers_before = argv;
    const auto storage_before = storage;

    std::ostringstream out;
    std::ostringstream errors;
    // Neither 0 nor 1, the two statuses an answered option gives, so a value left alone can be
    // told from one that was written.
    int status = -7;
    const bool handled =
        handle_information_options(static_cast<int>(c.arguments.size()), argv.data(), out, errors, status);

    EXPECT_EQ(argv, pointers_before);
    EXPECT_EQ(storage, storage_before);
    // Help and version are ordinary output: apart from a refused scale, no argument list may put a
    // word on the error stream.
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
            // Compared with the function's own text, so this shows which answer was printed; the
            // wording itself is checked by the information_texts tests.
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
            // rfind with position 0 can match at the very start alone, which makes it a prefix
            // test. The end of the line differs with the value and is checked in
            // a_bad_scale_is_quoted_back.
            EXPECT_EQ(errors.str().rfind("snarkwobble: --scale needs a whole number from 1 to 16", 0), 0u)
                << errors.str();
            EXPECT_NE(errors.str().find("\nTry 'snarkwobble --help' for more information.\n"), std::string::npos)
                << errors.str();
            // Both functions read the same arguments and must agree: a list refused with a message
            // must not yield a scale as well.
            EXPECT_EQ(scale_option(static_cast<int>(c.arguments.size()), argv.data()), std::nullopt);
            break;
    }
}

TEST(information_options, a_bad_scale_is_quoted_back) {
    // Each row pairs the arguments after argv[0] with the whole first line of the message. Where
    // the value is missing or empty there is nothing to quote, so the line ends after the range.
    // With two bad values the first is quoted: "abc", not "0".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--scale", "0"}, "snarkwobble: --scale needs a whole number from 1 to 16, not \"0\"\n"},
        {{"--scale=abc", "--scale", "0"}, "snarkwobble: --scale needs a whole number from 1 to 16, not \"abc\"\n"},
        {{"--scale"}, "snarkwobble: --scale needs a whole number from 1 to 16\n"},
        {{"--scale="}, "snarkwobble: --scale needs a whole number from 1 to 16\n"},
    };
    for (const auto& [arguments, first_line] : cases) {
        SCOPED_TRACE(first_line);
        std::vector<std::string> storage = {"snarkwobble"};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // Taken after the last insert on purpose: a short string may keep its characters inside
        // the string object, so growth of the vector would leave these pointers dangling.
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::ostringstream out, errors;
        int status = 0;
        EXPECT_TRUE(handle_information_options(static_cast<int>(storage.size()), argv.data(), out, errors, status));
        // Cuts the message after its first line end. Without a line end, npos + 1 wraps to 0, the
        // cut is empty and the comparison fails as it should.
        EXPECT_EQ(errors.str().substr(0, errors.str().find('\n') + 1), first_line);
    }
}

// ---------------------------------------------------------------------------
// The scale asked for on the command line.

struct scale_case {
    const char* name;
    std::vector<std::string> arguments;  // after argv[0]
    // nullopt covers both no scale asked for and a refused one; the two are told apart by
    // handle_information_options, which reports the refusal.
    std::optional<std::int32_t> scale;
};

void PrintTo(const scale_case& c, std::ostream* out) { *out << c.name; }

// Among good values the last wins, so "--scale 2 --scale=4" gives 4, but one refused value leaves
// no scale at all, even after a good one. What follows "--" is not looked at: "--scale 2 --
// --scale 3" stays 2.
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

TEST_P(scale_options, give_the_number_asked_for) {
    const scale_case& c = GetParam();
    // The rows leave out argv[0], so it is put in front here; without it the first option would
    // stand in the program name's place and be passed over.
    std::vector<std::string> storage = {"snarkwobble"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(scale_option(static_cast<int>(storage.size()), argv.data()), c.scale);
}

// The lambda makes each row's name the end of its test name, as in
// argument_lists/scale_options.give_the_number_asked_for/largest. GoogleTest therefore needs the
// names in a table to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(argument_lists, scale_options, ::testing::ValuesIn(scale_cases),
                         [](const ::testing::TestParamInfo<scale_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The scale the desktop's settings give.

struct desktop_case {
    const char* name;
    // The command line's scale, already parsed; when it is set it decides before either desktop
    // setting.
    std::optional<std::int32_t> option;
    const char* gdk_scale;               // nullptr: unset
    std::optional<std::string> xft_dpi;  // nullopt: not set on the display
    std::int32_t scale;
    // Also false where GDK_SCALE or the option has settled the scale, since the display must then
    // be left alone.
    bool dpi_read;  // whether the resource had to be asked for
};

void PrintTo(const desktop_case& c, std::ostream* out) { *out << c.name; }

// A usable GDK_SCALE is a whole number from 1 to 16; one outside that range, such as 0 or 17, is
// passed over and not clamped, and the search moves on to Xft.dpi. The dpi is divided by 96,
// rounded down and held within 1 to 16: 287.9 gives 2, 288 gives 3, 72 gives 1 and 1e9 gives 16.
// Text that is not a finite number gives 1, and so does a missing resource.
const desktop_case desktop_cases[] = {
    {"option_first", 3, "2", "192", 3, false},
    {"option_1_keeps_the_window_small", 1, "2", "288", 1, false},
    {"gdk_scale", std::nullopt, "2", "96", 2, false},
    {"gdk_scale_1_before_the_dpi", std::nullopt, "1", "192", 1, false},
    {"gdk_scale_0_is_no_setting", std::nullopt, "0", "192", 2, true},
    {"gdk_scale_not_a_number", std::nullopt, "abc", "192", 2, true},
    {"gdk_scale_fraction", std::nullopt, "1.5", "96", 1, true},
    {"gdk_scale_empty", std::nullopt, "", "288", 3, true},
    {"gdk_scale_too_large", std::nullopt, "17", std::nullopt, 1, true},
    {"nothing_set", std::nullopt, nullptr, std::nullopt, 1, true},
    {"dpi_96", std::nullopt, nullptr, "96", 1, true},
    {"dpi_192", std::nullopt, nullptr, "192", 2, true},
    {"dpi_rounded_down", std::nullopt, nullptr, "287.9", 2, true},
    {"dpi_fraction", std::nullopt, nullptr, "144.5", 1, true},
    {"dpi_with_spaces", std::nullopt, nullptr, "  288 \t", 3, true},
    {"dpi_low_is_still_1", std::nullopt, nullptr, "72", 1, true},
    {"dpi_zero", std::nullopt, nullptr, "0", 1, true},
    {"dpi_negative", std::nullopt, nullptr, "-192", 1, true},
    {"dpi_not_a_number", std::nullopt, nullptr, "high", 1, true},
    {"dpi_trailing_text", std::nullopt, nullptr, "192dpi", 1, true},
    {"dpi_empty", std::nullopt, nullptr, "", 1, true},
    {"dpi_infinite", std::nullopt, nullptr, "inf", 1, true},
    {"dpi_nan", std::nullopt, nullptr, "nan", 1, true},
    {"dpi_huge_is_the_largest", std::nullopt, nullptr, "1e9", 16, true},
};

class desktop_scale : public ::testing::TestWithParam<desktop_case> {};

TEST_P(desktop_scale, follows_option_then_gdk_scale_then_xft_dpi) {
    const desktop_case& c = GetParam();
    bool read = false;
    // The dpi is handed over as a callback rather than a value, so the flag set inside it records
    // whether the function had to ask.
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
    // Width and height in pixels that the window may take up on the screen.
    std::optional<window_room> room;  // nullopt: the room cannot be read
    std::int32_t scale;
    // The room matters for a desktop scale above 1, which may have to come down, and for an option
    // of whatever size, which may need the warning. A desktop scale of 1 cannot go lower, so
    // nothing is asked.
    bool room_read;
    // The complete text with its line end, or empty where nothing is to be said.
    std::string warning;
};

void PrintTo(const room_case& c, std::ostream* out) { *out << c.name; }

// The window is 640 x 400 at scale 1, and the tighter direction sets the limit. 1920 x 1080 has
// room for 3 across but only 2 down (1080 / 400 = 2.7), so 288 dpi drops from 3 to 2. In 1500 x
// 2000 the width decides: 1500 / 640 gives 2. A room smaller than 640 x 400 still leaves scale 1.
const room_case room_cases[] = {
    {"dpi_288_on_1080_rows", std::nullopt, nullptr, "288", window_room{1920, 1080}, 2, true, ""},
    {"dpi_4000_on_1080_rows", std::nullopt, nullptr, "4000", window_room{1920, 1080}, 2, true, ""},
    {"gdk_scale_3_on_1080_rows", std::nullopt, "3", std::nullopt, window_room{1920, 1080}, 2, true, ""},
    {"a_narrow_room_decides", std::nullopt, nullptr, "384", window_room{1500, 2000}, 2, true, ""},
    {"a_scale_that_fits_is_kept", std::nullopt, nullptr, "192", window_room{1280, 800}, 2, true, ""},
    {"never_below_1", std::nullopt, "4", std::nullopt, window_room{320, 200}, 1, true, ""},
    {"scale_1_asks_nothing", std::nullopt, nullptr, "96", window_room{320, 200}, 1, false, ""},
    {"no_room_known_caps_nothing", std::nullopt, nullptr, "288", std::nullopt, 3, true, ""},
    {"option_that_fits", 2, nullptr, "288", window_room{1920, 1080}, 2, true, ""},
    {"option_too_large_is_kept_and_said", 3, nullptr, std::nullopt, window_room{1920, 1080}, 3, true,
     "snarkwobble: --scale 3 gives a 1920 x 1200 window, larger than the 1920 x 1080 the screen has room for\n"},
    {"option_1_on_a_small_screen", 1, "4", std::nullopt, window_room{320, 240}, 1, true,
     "snarkwobble: --scale 1 gives a 640 x 400 window, larger than the 320 x 240 the screen has room for\n"},
};

class room_scale : public ::testing::TestWithParam<room_case> {};

TEST_P(room_scale, caps_the_desktop_scale_to_the_room_and_keeps_the_option) {
    const room_case& c = GetParam();
    bool room_read = false;
    // With a fourth argument for the room, the call returns a warning along with the scale.
    const window_scale_choice choice = choose_window_scale(
        c.option, c.gdk_scale, [&] { return c.xft_dpi; },
        [&] {
            // Set inside the callback, so it stays false if the room is not asked for.
            room_read = true;
            return c.room;
        });
    EXPECT_EQ(choice.scale, c.scale);
    EXPECT_EQ(room_read, c.room_read);
    // Compared in full, so a desktop scale that was lowered must stay silent; the warning belongs
    // to an option that was kept although it does not fit.
    EXPECT_EQ(choice.warning, c.warning);
}

INSTANTIATE_TEST_SUITE_P(rooms, room_scale, ::testing::ValuesIn(room_cases),
                         [](const ::testing::TestParamInfo<room_case>& info) { return info.param.name; });

// This runs the rows of option_cases through the fixture near the top; without it the table would
// compile and test nothing.
INSTANTIATE_TEST_SUITE_P(argument_lists, information_options, ::testing::ValuesIn(option_cases),
                         [](const ::testing::TestParamInfo<option_case>& info) { return info.param.name; });

// An argument count of 0 is legal, and then there is no argv[0] to skip. Both forms are tried, a
// null argv and one holding just the closing null, and neither may be read as an option or touch
// the status.
TEST(information_options, no_argument_vector_at_all) {
    std::ostringstream out, errors;
    int status = -7;
    EXPECT_FALSE(handle_information_options(0, nullptr, out, errors, status));
    char* only_null[] = {nullptr};
    EXPECT_FALSE(handle_information_options(0, only_null, out, errors, status));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(status, -7);
}

// A stream whose every write fails, as standard output on a full disk does.
class failing_buffer : public std::streambuf {
protected:
    // No put area is ever set, so each single character written ends up here; eof tells the stream
    // that it was not taken.
    int_type overflow(int_type) override { return traits_type::eof(); }
    // Strings are written as blocks through this function. A count below the one asked for makes
    // the stream record an error, which is what the code under test has to notice.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A failed write still counts as handled, because the option was recognised and the program is not
// to start up; the failure shows in the status and on the error stream.
TEST(information_options, a_failed_write_is_not_reported_as_success) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        failing_buffer broken;
        std::ostream out(&broken);
        std::ostringstream errors;
        char program[] = "snarkwobble";
        // The + 1 copies the terminator as well, giving a writable copy of the literal that argv
        // can point to.
        std::vector<char> argument(option, option + std::strlen(option) + 1);
        char* argv[] = {program, argument.data(), nullptr};
        // Starts as success, so the 1 expected below must come from the call.
        int status = 0;
        EXPECT_TRUE(handle_information_options(2, argv, out, errors, status));
        EXPECT_EQ(status, 1);
        EXPECT_NE(errors.str().find("cannot write"), std::string::npos) << errors.str();
    }
}

TEST(information_texts, version_is_the_caption_version_on_one_line) {
    const std::string version = version_text();
    EXPECT_NE(version.find("v0.1 BETA"), std::string::npos) << version;
    // Ends the test here if the text is empty, since back() on an empty string is undefined.
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(version.back(), '\n');
    // The first line end must also be the last character, which rules out a second line and a
    // missing end at once.
    EXPECT_EQ(version.find('\n'), version.size() - 1) << "one line";
}

// Gives the same reading rules to --terminal: whole words in exact case, other options may come
// before it, "--" ends the search, and argv[0] does not count.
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
        // The rows are const and argv needs writable characters, so the pointers are taken from a
        // copy that lives until the end of this pass.
        std::vector<std::string> copies = r.arguments;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(terminal_option_given(static_cast<int>(copies.size()), argv.data()), r.given) << copies.back();
    }
}

TEST(information_texts, help_fits_a_terminal_and_names_every_option) {
    std::istringstream lines(help_text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // 79 characters leave the last column of an 80-column terminal free, so no line wraps.
        EXPECT_LE(line.size(), 79u) << "line " << count << ": " << line;
        // A tab counts as one character in size() but can take up to eight columns, which would
        // defeat the width check above.
        EXPECT_EQ(line.find('\t'), std::string::npos) << "line " << count;
    }
    EXPECT_GT(count, 3);
    const std::string help = help_text();
    EXPECT_EQ(help.rfind("Usage: snarkwobble", 0), 0u);
    // The options section's first column, as people look for them.
    std::istringstream text(help);
    // Collects the first column between "Options:" and the next blank line. An entry begins with
    // two spaces and a dash and its name runs to the next double space: in "  --scale N  text"
    // that is at index 11, so the 9 characters "--scale N" are taken. Lines that go on with a
    // description don't begin that way and are skipped.
    std::string options;
    bool inside = false;
    while (std::getline(text, line)) {
        if (line == "Options:")
            inside = true;
        else if (line.empty())
            inside = false;
        else if (inside && line.rfind("  -", 0) == 0)
            options += line.substr(2, line.find("  ", 2) - 2) + "|";
    }
    // An exact list in order: adding, renaming or moving an option in the help text means changing
    // this string too.
    EXPECT_EQ(options, "-h, --help|--version|--scale N|--terminal|--wayland|--x11|");
    // FreeGLUT's own options need only be mentioned somewhere; the comparison above keeps them out
    // of the first column of the program's options.
    for (const char* freeglut : {"-display DISPLAY", "-iconic", "-sync", "-gldebug"})
        EXPECT_NE(help.find(freeglut), std::string::npos) << freeglut;
    for (const char* setting : {"GDK_SCALE", "Xft.dpi"}) EXPECT_NE(help.find(setting), std::string::npos) << setting;
    const std::size_t keys = help.find("\nKeys:\n");
    // If the heading were missing, each search below would start at npos and fail, hiding the real
    // cause behind a row of errors.
    ASSERT_NE(keys, std::string::npos);
    // The search starts at the heading, so a mention earlier in the text, such as in the options
    // section, does not count.
    for (const char* key : {"Backspace", "Enter", "ragequit", "Alt+Enter", "Pause", "Ctrl+Pause", "Ctrl+C"})
        EXPECT_NE(help.find(key, keys), std::string::npos) << key;
    // Ends with a line end, so a shell prompt starts on a line of its own.
    EXPECT_EQ(help.back(), '\n');
}

// argv as main gets it, for the front-end option.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
    // The pointers lead into the caller's strings, which must outlive the result and stay
    // unchanged. The non-const reference lets the characters be written to and keeps a temporary
    // from being passed.
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

TEST(front_end_option_test, terminal_wins_else_the_last_window_option) {
    struct option_row {
        std::vector<std::string> arguments;
        front_end expected;
    };
    // Between --x11 and --wayland the later one counts, unlike --help and --version, where the
    // first does. --terminal beats a window option given before it, and with nothing recognised
    // the choice stays automatic.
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
    // Copied by value because argv_of needs writable strings; the copy lives as long as the
    // pointers into it.
    for (option_row row : rows) {
        std::vector<char*> argv = argv_of(row.arguments);
        EXPECT_EQ(front_end_option(static_cast<int>(row.arguments.size()), argv.data()), row.expected)
            << row.arguments.back();
    }
}

TEST(choose_window_front_end_test, follows_the_option_then_the_compositor_then_the_x_display) {
    struct choice_row {
        const char* name;
        front_end option;
        // display_named means the X display was named outright: it settles on X11 without asking
        // either side, even where x11 is false. The other two are what the probes answer if they
        // are called.
        bool display_named, compositor, x11;
        window_choice expected;
        // Which probes must have been called. An automatic choice asks for X11 only after the
        // compositor has failed to answer, and a front end asked for by name is the one that is
        // probed.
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
        // Declared inside the loop, so one row's probes cannot count for the next.
        bool compositor_asked = false, x11_asked = false;
        // Each side is probed through a callback that notes the call before answering, so the test
        // sees the order of preference and also what was left unasked.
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
        // A front end asked for by name but missing gives a result of its own and does not fall
        // back to the other, even when that one would answer.
        EXPECT_EQ(chosen, row.expected);
        EXPECT_EQ(compositor_asked, row.compositor_asked);
        EXPECT_EQ(x11_asked, row.x11_asked);
    }
}

TEST(no_display_message_test, names_the_compositor_the_display_and_the_terminal_in_one_line) {
    // Both names change together, and each pair is tried with and without a terminal, which makes
    // four messages.
    for (const auto& [wayland_name, x11_name] : {std::pair<std::string, std::string>{"", ""}, {"wayland-1", ":7"}}) {
        for (const bool terminal_here : {false, true}) {
            const std::string line = no_display_message(wayland_name, x11_name, terminal_here);
            SCOPED_TRACE(line);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            EXPECT_EQ(line.rfind("snarkwobble simulator: ", 0), 0u);
            // An empty name must be reported as the variable not being set, and a given one must
            // appear in double quotes.
            EXPECT_NE(line.find(wayland_name.empty() ? "WAYLAND_DISPLAY is not set" : "\"wayland-1\""),
                      std::string::npos);
            EXPECT_NE(line.find(x11_name.empty() ? "DISPLAY is not set" : "\":7\""), std::string::npos);
            EXPECT_NE(line.find("snarkwobble --terminal"), std::string::npos);
            // Comparing the two booleans checks both directions: the phrase must be there when a
            // terminal is at hand and absent when it is not. The --terminal hint is required in
            // either case.
            EXPECT_EQ(line.find("in this terminal") != std::string::npos, terminal_here);
        }
    }
}

}  // namespace
}  // namespace snarkwobble
