// The reasons behind failures the program meets quietly (a box that did not
// appear, a terminal write that failed, an X request refused), told only
// when asked for: SNARKWOBBLE_DEBUG names the modules to hear from, comma
// separated ("x11,terminal"), or "all". Each reason is one line on standard
// error, "snarkwobble: <module>: <reason>". Without the variable nothing is
// written and nothing else changes.
//
// Any thread; not from a signal handler (the line is formatted with
// vsnprintf). The variable is read once, at the first line asked for.
#pragma once

#include <string_view>

namespace snarkwobble {

// Whether `setting` (the variable's value; nullptr when unset) names
// `module`: one of its comma-separated words is the module or "all".
bool debug_setting_names(const char* setting, std::string_view module);

// Whether SNARKWOBBLE_DEBUG names `module`.
bool debug_wanted(std::string_view module);

// One line, printf-formatted, when SNARKWOBBLE_DEBUG names `module`; a line
// longer than 512 bytes is cut, and still ends with its newline.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void debug_log(const char* module, const char* format, ...);

}  // namespace snarkwobble
