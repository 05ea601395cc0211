// The operating-system part of the platform on Windows (run under Wine):
// the process and its folders, the local clock, thread priority and the
// floating-point precision; what Linux shares is in shared_platform_test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/os_host.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/windows_api.h"

namespace snarkwobble::platform {
namespace {

TEST(windows_process_test, executable_path_is_this_program_with_its_folder) {
    const auto path = executable_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).filename().string(), "windows_platform_test.exe");
    // A Windows path: a drive and backslashes, which start-up cuts at.
    ASSERT_GE(path->size(), 3u);
    EXPECT_EQ((*path)[1], ':');
    EXPECT_NE(path->find('\\'), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(*path));
}

TEST(windows_process_test, current_directory_follows_change_directory) {
    const auto start = current_directory();
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, std::filesystem::current_path().string());

    // Longer than MAX_PATH's first buffer would hold in any one step.
    std::filesystem::path deep =
        std::filesystem::temp_directory_path() / ("platform-test-" + std::to_string(GetCurrentProcessId()));
    for (int i = 0; i < 3; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    ASSERT_TRUE(change_directory(deep.string()));
    EXPECT_EQ(current_directory(), deep.string());
    EXPECT_FALSE(change_directory((deep / "missing").string()));
    EXPECT_EQ(current_directory(), deep.string());  // a failed change leaves it
    ASSERT_TRUE(change_directory(*start));
    std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                ("platform-test-" + std::to_string(GetCurrentProcessId())));
}

TEST(windows_clock_test, local_day_offset_is_a_time_of_day) {
    const auto now = wall_clock_seconds();
    ASSERT_TRUE(now);
    const auto offset = local_day_offset_ms(*now);
    ASSERT_TRUE(offset);
    EXPECT_GE(*offset, 0);
    EXPECT_LT(*offset, 86'400'000);
    EXPECT_EQ(*offset % 1000, 0);
    // One second later is one second later in the day, or the day's start.
    const auto next = local_day_offset_ms(*now + 1);
    ASSERT_TRUE(next);
    EXPECT_TRUE(*next == *offset + 1000 || *next == 0);
    EXPECT_FALSE(local_day_offset_ms(INT64_MAX));
}

TEST(windows_thread_test, normal_priority_is_set_from_another) {
    std::thread([] {
        ASSERT_NE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST), 0);
        set_normal_priority();
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    }).join();
}

std::uint16_t x87_control_word() {
    std::uint16_t control = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    return control;
}
void set_x87_control_word(std::uint16_t control) { __asm__ volatile("fldcw %0" : : "m"(control)); }

// Windows starts a thread with the x87 precision at a 53-bit significand
// (precision control 10); Wine starts it as Linux does, at 64 bits, so under
// Wine the thread is set to 53 bits first to see the call change it.
TEST(windows_float_test, a_new_threads_precision_becomes_a_64_bit_significand) {
    std::thread([] {
        for (const std::uint16_t start : {std::uint16_t{0x0000}, std::uint16_t{0x0200}}) {
            const auto others = static_cast<std::uint16_t>(x87_control_word() & ~0x0300);
            set_x87_control_word(static_cast<std::uint16_t>(others | start));
            set_extended_precision();
            EXPECT_EQ(x87_control_word() & 0x0300, 0x0300);
            EXPECT_EQ(x87_control_word() & ~0x0300, others);  // masks and rounding untouched
            // The 64-bit significand at work: 1 + 2^-60 is not 1 in it.
            volatile long double one = 1.0L, tiny = 0x1p-60L;
            EXPECT_NE(one + tiny, one);
        }
    }).join();
}

}  // namespace
}  // namespace snarkwobble::platform
