// Which modules a SNARKWOBBLE_DEBUG setting names. The lines themselves are
// checked where the failures happen, in the programs that meet them.
#include "runtime/debug_log.h"

#include <gtest/gtest.h>

namespace snarkwobble {
namespace {

TEST(debug_setting, names_a_module_by_its_word_or_all) {
    struct row {
        const char* setting;  // nullptr: the variable is unset
        const char* module;
        bool named;
    };
    const row rows[] = {
        {nullptr, "x11", false},
        {"", "x11", false},
        {"x11", "x11", true},
        {"x11", "terminal", false},
        {"all", "terminal", true},
        {"terminal,x11", "x11", true},
        {"terminal,x11", "terminal", true},
        {",x11,", "x11", true},
        {"x1", "x11", false},  // a word is the whole module name
        {"x11s", "x11", false},
        {"X11", "x11", false},  // as written
        {"x11 ,terminal", "x11", false},
        {"allx", "x11", false},
        {",,", "x11", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting != nullptr ? r.setting : "(unset)");
        EXPECT_EQ(debug_setting_names(r.setting, r.module), r.named) << r.module;
    }
}

}  // namespace
}  // namespace snarkwobble
