// The platform's X edges, each in a process of its own: a failed request is
// told once per kind on standard error and survived (error_probe), and the
// window is mapped where no Xlib XMapWindow follows the platform's own
// (map_probe, with libX11 linked in statically).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/x11_harness.h"

namespace snarkwobble::testing {
namespace {

std::vector<std::string> lines_with(const std::string& output, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

TEST(x_error, each_kind_of_failed_request_is_told_once_and_survived) {
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    child_process probe = server.launch(sibling_path("error_probe"), {"--protocol-errors"});
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.wait_exit(10s), 0) << probe.output();
    const std::string output = probe.output();
    EXPECT_EQ(lines_with(output, "survived").size(), 1u) << output;
    const std::vector<std::string> told = lines_with(output, "snarkwobble simulator: X error");
    ASSERT_EQ(told.size(), 2u) << output;
    const std::string display = "\"" + server.display_name() + "\"";
    EXPECT_NE(told[0].find(display), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("BadPixmap"), std::string::npos) << told[0];
    EXPECT_NE(told[1].find("BadWindow"), std::string::npos) << told[1];
    EXPECT_EQ(output.find("X Error of failed request"), std::string::npos) << "Xlib's own handler ran: " << output;
}

TEST(x_map, a_window_is_mapped_and_dressed_where_no_xlib_map_follows_ours) {
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    child_process probe = server.launch(sibling_path("map_probe"));
    ASSERT_TRUE(probe.started());
    EXPECT_TRUE(probe.wait_output("mapped\n", 10s)) << probe.output();
    EXPECT_EQ(probe.output(), "mapped\n");
    const x_window w = server.find_window("map probe", 5s);
    EXPECT_NE(w, 0u) << "the window was not dressed before its map";
    EXPECT_TRUE(probe.running()) << probe.output();
}

}  // namespace
}  // namespace snarkwobble::testing
