// --help and --version: which argument lists they answer, what they print and
// the status main gets, and that argv is left for FreeGLUT exactly as it came.
#include "runtime/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace snarkwobble {
namespace {

enum class answer { none, help, version };

struct option_case {
    const char* name;
    std::vector<std::string> arguments;  // argv[0] included
    answer expected;
};

void PrintTo(const option_case& c, std::ostream* out) { *out << c.name; }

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
};

class information_options : public ::testing::TestWithParam<option_case> {};

TEST_P(information_options, answers_only_its_two_options_and_leaves_argv_alone) {
    const option_case& c = GetParam();
    std::vector<std::vector<char>> storage;
    for (const std::string& a : c.arguments) {
        std::vector<char> bytes(a.begin(), a.end());
        bytes.push_back('\0');
        storage.push_back(std::move(bytes));
    }
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::vector<char*> pointers_before = argv;
    const auto storage_before = storage;

    std::ostringstream out;
    std::ostringstream errors;
    int status = -7;
    const bool handled =
        handle_information_options(static_cast<int>(c.arguments.size()), argv.data(), out, errors, status);

    EXPECT_EQ(argv, pointers_before);
    EXPECT_EQ(storage, storage_before);
    EXPECT_EQ(errors.str(), "");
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
    }
}

INSTANTIATE_TEST_SUITE_P(argument_lists, information_options, ::testing::ValuesIn(option_cases),
                         [](const ::testing::TestParamInfo<option_case>& info) { return info.param.name; });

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
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(information_options, a_failed_write_is_not_reported_as_success) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        failing_buffer broken;
        std::ostream out(&broken);
        std::ostringstream errors;
        char program[] = "snarkwobble";
        std::vector<char> argument(option, option + std::strlen(option) + 1);
        char* argv[] = {program, argument.data(), nullptr};
        int status = 0;
        EXPECT_TRUE(handle_information_options(2, argv, out, errors, status));
        EXPECT_EQ(status, 1);
        EXPECT_NE(errors.str().find("cannot write"), std::string::npos) << errors.str();
    }
}

TEST(information_texts, version_is_the_caption_version_on_one_line) {
    const std::string version = version_text();
    EXPECT_NE(version.find("v0.1 BETA"), std::string::npos) << version;
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(version.back(), '\n');
    EXPECT_EQ(version.find('\n'), version.size() - 1) << "one line";
}

TEST(information_texts, help_fits_a_terminal_and_names_both_options) {
    std::istringstream lines(help_text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_LE(line.size(), 79u) << "line " << count << ": " << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << "line " << count;
    }
    EXPECT_GT(count, 3);
    const std::string help = help_text();
    EXPECT_EQ(help.rfind("Usage: snarkwobble", 0), 0u);
    EXPECT_NE(help.find("--help"), std::string::npos);
    EXPECT_NE(help.find("--version"), std::string::npos);
    EXPECT_EQ(help.back(), '\n');
}

}  // namespace
}  // namespace snarkwobble
