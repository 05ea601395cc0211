/*
 * Writes printf-style lines to standard error for the modules that an environment variable names.
 * debug_log first asks debug_wanted, which matches the module against the setting cached by
 * debug_setting, so an unwanted line is never formatted.
 */
#include "runtime/debug_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace snarkwobble {

namespace {

constexpr const char* DEBUG_VARIABLE = "SNARKWOBBLE_DEBUG";
constexpr std::size_t LONGEST_LINE = 512;

const std::string& debug_setting() {
    // Read once: the environment is only changed before the threads start.
    static const std::string setting = [] {
        const char* value = std::getenv(DEBUG_VARIABLE);
        return value != nullptr ? std::string(value) : std::string();
    }();
    return setting;
}

}  // namespace

bool debug_setting_names(const char* setting, std::string_view module) {
    if (setting == nullptr) return false;
    std::string_view rest = setting;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        // Words match whole and untrimmed: "x11, terminal" splits into "x11" and " terminal", and
        // the second does not name terminal.
        if (!word.empty() && (word == "all" || word == module)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

bool debug_wanted(std::string_view module) { return debug_setting_names(debug_setting().c_str(), module); }

void debug_log(const char* module, const char* format, ...) {
    if (!debug_wanted(module)) return;
    char line[LONGEST_LINE];
    int length = std::snprintf(line, sizeof line, "snarkwobble: %s: ", module);
    if (length < 0) return;
    std::size_t used = std::min(static_cast<std::size_t>(length), sizeof line - 2);
    std::va_list arguments;
    va_start(arguments, format);
    length = std::vsnprintf(line + used, sizeof line - used - 1, format, arguments);
    va_end(arguments);
    // vsnprintf returns the uncut length, so it is capped: at most 510 characters stay, leaving
    // the last two bytes for the newline and the terminator. A negative result keeps just the
    // prefix.
    if (length > 0) used = std::min(used + static_cast<std::size_t>(length), sizeof line - 2);
    line[used++] = '\n';
    line[used] = '\0';
    // One call on the unbuffered stream: the line is not torn by another thread's.
    std::fputs(line, stderr);
}

}  // namespace snarkwobble
