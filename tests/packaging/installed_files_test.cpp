// The files installed beside the binary agree with the binary and with each
// other: the desktop entry starts the real executable with an icon that is
// installed, and the man page documents the version, options, keys and exit
// statuses that --help prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "packaging/icon_design.h"

namespace snarkwobble {
namespace {

const std::filesystem::path packaging_dir = SNARKWOBBLE_PACKAGING_DIR;

// A file that cannot be opened gives an empty string, not an error. Callers notice through their
// own checks that a group, a heading or any line at all was found.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blank lines are kept, because help_section relies on them to find a section's end. A final
// newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty parts are kept and there is at least one part, so front() can be used on the result even
// for empty text. "Game;" split at ";" gives "Game" and "". The separator must not be empty, or
// the search would never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry() {
    std::map<std::string, std::string> keys;
    bool in_group = false;
    for (const std::string& line : lines_of(read_text(packaging_dir / "snarkwobble.desktop"))) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other group header turns this off again, so keys of the same name in a later
            // group cannot replace these.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        // Splits at the first '=', so a value may contain more of them. Nothing is trimmed, and a
        // repeated key keeps its last value.
        const std::size_t equals = line.find('=');
        if (in_group && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(desktop_entry, starts_the_real_binary_with_an_installed_icon) {
    // Not const, because the lookups use operator[]. A missing key reads as an empty string and
    // fails its comparison with the value shown.
    auto keys = desktop_entry();
    ASSERT_FALSE(keys.empty()) << "no [Desktop Entry] group";
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "snarkwobble simulator");
    const std::vector<std::string> categories = split(keys["Categories"], ";");
    EXPECT_NE(std::find(categories.begin(), categories.end(), "Game"), categories.end()) << keys["Categories"];
    // Only the first word is the command; arguments or field codes after it are not compared.
    EXPECT_EQ(split(keys["Exec"], " ").front(), SNARKWOBBLE_BINARY_NAME);
    EXPECT_EQ(keys["Terminal"], "false") << "the program opens its own window";
    ASSERT_FALSE(keys["Icon"].empty());
    EXPECT_EQ(keys["Icon"].find('/'), std::string::npos) << "a theme name, so every size is found";
    for (int size : packaging::icon_sizes) {
        const std::string s = std::to_string(size);
        EXPECT_TRUE(std::filesystem::is_regular_file(packaging_dir / "icons" / (s + "x" + s) / "apps" /
                                                     (keys["Icon"] + ".png")))
            << size;
    }
}

// The man page source with roff's "\-" read as "-".
std::string man_page() {
    std::string text = read_text(packaging_dir / "snarkwobble.6");
    // Removes only the backslash and searches again from the start, so "\-\-help" becomes
    // "--help". Every pass takes one away, which ends the loop.
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
    return text;
}

TEST(man_page, is_section_6_and_carries_the_version) {
    const std::vector<std::string> lines = lines_of(man_page());
    ASSERT_FALSE(lines.empty());
    // .TH NAME SECTION "date" "source" "manual"
    const std::vector<std::string> fields = split(lines.front(), "\"");
    // Splitting at the quotes puts quoted values at odd indexes: 0 is everything before the date,
    // 1 the date, 3 the source and 5 the manual.
    ASSERT_GE(fields.size(), 6u) << lines.front();
    EXPECT_EQ(fields[0], ".TH SNARKWOBBLE 6 ");
    std::string version = version_text();
    version.pop_back();  // the newline
    // rfind with position 0 tests for a prefix, so the page may give less than the full version
    // text. An empty field would pass here as well; the next check rules that out.
    EXPECT_EQ(version.rfind(fields[3], 0), 0u) << "\"" << fields[3] << "\" should begin \"" << version << "\"";
    EXPECT_NE(fields[3].find("v0.1 BETA"), std::string::npos);
}

// The help's sections, as the lines under a "Title:" line up to a blank one.
std::vector<std::string> help_section(const std::string& title) {
    // The title must match a whole line and is not returned itself. An unknown title gives an
    // empty list, which the caller asserts against.
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : lines_of(help_text())) {
        if (line == title) {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside) {
            section.push_back(line);
        }
    }
    return section;
}

// The first column of an indented two-column line ("  Enter   send ..."), or
// "" for a continuation line.
std::string first_column(const std::string& line) {
    const std::size_t start = line.find_first_not_of(' ');
    // Entries are indented by exactly two spaces. Deeper lines continue the one above, and a line
    // with no text gives npos, which is not 2 either.
    if (start != 2) return "";
    // The column ends at the next double space, so "  -h, --help  show this" gives "-h, --help"
    // with its single space kept. With no second column the length is huge and substr stops at the
    // end of the line.
    return line.substr(start, line.find("  ", start) - start);
}

TEST(man_page, documents_everything_help_lists) {
    const std::string man = man_page();
    struct section_case {
        const char* title;
        const char* man_heading;
    };
    for (const section_case& c : {section_case{"Options:", ".SH OPTIONS"}, section_case{"Keys:", ".SH KEYS"},
                                  section_case{"Exit status:", ".SH EXIT STATUS"}}) {
        SCOPED_TRACE(c.title);
        const std::vector<std::string> lines = help_section(c.title);
        ASSERT_FALSE(lines.empty());
        const std::size_t heading = man.find(c.man_heading);
        ASSERT_NE(heading, std::string::npos);
        // Cuts the page at the next section heading, so a name documented elsewhere does not
        // count. The search starts one past this heading; for the last section the length is
        // clamped to the end of the text.
        const std::string body = man.substr(heading, man.find("\n.SH ", heading + 1) - heading);
        int names = 0;
        for (const std::string& line : lines) {
            const std::string column = first_column(line);
            if (column.empty()) continue;
            // One entry can hold several spellings, and each must be on the page: "-h, --help" is
            // checked as two names.
            for (std::string name : split(column, ", ")) {
                name = name.substr(0, name.find(' '));  // "--scale N": the option, not its value
                ++names;
                EXPECT_NE(body.find(name), std::string::npos) << "\"" << name << "\" missing from " << c.man_heading;
            }
        }
        // Guards against a change in the help's layout that would leave no names to check and let
        // the loop pass.
        EXPECT_GE(names, 2);
    }
}

}  // namespace
}  // namespace snarkwobble
