// The platform's X edges, each in a process of its own: a failed request is
// told once per kind on standard error and survived (error_probe), and the
// window is mapped where no Xlib XMapWindow follows the platform's own
// (map_probe, with libX11 linked in statically).
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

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
    child_process probe = server.launch(sibling_path("error_probe"), {"--protocol-errors"}, {"SNARKWOBBLE_DEBUG="});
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
    EXPECT_EQ(lines_with(output, "snarkwobble: x11:").size(), 0u) << "the debug channel is off by default: " << output;
}

// Asked for, the debug channel tells the repeats too, one line each.
TEST(x_error, the_debug_channel_tells_each_refused_request_told_once_already) {
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    child_process probe = server.launch(sibling_path("error_probe"), {"--protocol-errors"}, {"SNARKWOBBLE_DEBUG=x11"});
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.wait_exit(10s), 0) << probe.output();
    const std::string output = probe.output();
    EXPECT_EQ(lines_with(output, "snarkwobble simulator: X error").size(), 2u) << output;
    const std::vector<std::string> again = lines_with(output, "snarkwobble: x11: X error ");
    ASSERT_EQ(again.size(), 2u) << output;
    EXPECT_EQ(again[0].rfind("snarkwobble: x11: X error 4 again (request 54.0, resource 0x7ffffff0)", 0), 0u)
        << again[0];
    EXPECT_EQ(again[1].rfind("snarkwobble: x11: X error 3 again (request 3.0, resource 0x7ffffff1)", 0), 0u)
        << again[1];
}

// A crash in start-up (the GL driver's, reading a reply that never came)
// ends as a lost display only when the server has gone; with the server up
// it stays the crash it is, for the sanitizers to report.
TEST(x_start_up_crash, ends_as_a_lost_display_only_when_the_server_has_gone) {
    {
        x_server server;
        ASSERT_TRUE(server.ok()) << server.error();
        child_process probe = server.launch(sibling_path("error_probe"), {"--crash-now"});
        ASSERT_TRUE(probe.started());
        const std::optional<int> status = probe.wait_exit(20s);
        ASSERT_TRUE(status.has_value());
        const std::string output = probe.output();
        EXPECT_EQ(output.find("lost the X display"), std::string::npos) << output;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        EXPECT_NE(output.find("Sanitizer: SEGV"), std::string::npos) << output;
#else
        EXPECT_EQ(status, -SIGSEGV) << output;
#endif
    }
    x_server server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string display = server.display_name();
    child_process probe = server.launch(sibling_path("error_probe"), {"--crash-when-gone"});
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.wait_output("ready\n", 10s)) << probe.output();
    server.kill_server();
    EXPECT_EQ(probe.wait_exit(20s), 1) << probe.output();
    EXPECT_EQ(probe.output(), "ready\nsnarkwobble simulator: lost the X display \"" + display +
                                  "\"; the X server has gone or closed the connection\n");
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
