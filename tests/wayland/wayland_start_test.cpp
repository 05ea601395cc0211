// The program's choice of front-end as a user meets it, the real program
// started without a compositor: --wayland says that none answers, and
// without any option a WAYLAND_DISPLAY that answers nothing and no X
// display give the one line naming both; status 1 either way.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/options.h"
#include "tests/support/x11_harness.h"
#include "wayland/wayland.h"

namespace snarkwobble::testing {
namespace {

using namespace std::chrono_literals;

child_process start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    child_process::options o;
    o.path = SNARKWOBBLE_PROGRAM;
    o.args = args;
    o.display = "";  // DISPLAY unset
    o.extra_env = env;
    return child_process(o);
}

TEST(wayland_start, wayland_asked_for_and_no_compositor_set_says_so) {
    child_process program = start({"--wayland"}, {});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_exit(20s), std::optional<int>(1));
    EXPECT_EQ(program.output(), wayland::no_compositor_message("") + "\n");
}

TEST(wayland_start, wayland_asked_for_and_no_compositor_answering_names_it) {
    child_process program = start({"--wayland"}, {"WAYLAND_DISPLAY=snarkwobble-test-no-such-compositor"});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_exit(20s), std::optional<int>(1));
    EXPECT_EQ(program.output(), wayland::no_compositor_message("snarkwobble-test-no-such-compositor") + "\n");
}

TEST(wayland_start, neither_a_compositor_nor_an_x_display_names_both) {
    child_process program = start({}, {"WAYLAND_DISPLAY=snarkwobble-test-no-such-compositor"});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_exit(20s), std::optional<int>(1));
    EXPECT_EQ(program.output(), no_display_message("snarkwobble-test-no-such-compositor", "", false) + "\n");
}

}  // namespace
}  // namespace snarkwobble::testing
