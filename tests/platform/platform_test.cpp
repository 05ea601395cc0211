// The operating-system part of the platform, linked without any window
// system: process and clocks, the floating-point unit, dialog layout, and the
// host with and without a window system attached.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

#include "platform/clock.h"
#include "platform/driver_section.h"
#include "platform/os_host.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "runtime/host.h"
#include "runtime/run_state.h"

namespace snarkwobble::platform {
namespace {

// Checks the platform's calls against independent witnesses, such as /proc/self/exe, the
// filesystem library, std::time and the x87 control word. Message boxes are covered in two steps:
// first the layout built from the flags, then the host handing such a layout to an attached
// function, here a scripted one that records it. Window system, current directory, TZ and the
// SIGALRM handler belong to the whole process, so the tests that change them reset them before
// they end, and later tests rely on that. Calls that end the process run inside exit tests, in a
// child.
TEST(message_box_layout_test, buttons_answers_and_keys_follow_the_flags) {
    struct row {
        std::uint32_t flags;
        std::vector<int> answers;
        int return_answer, escape_answer;
    };
    // clang-format off
    const row rows[] = {
        {.flags = MB_OK, .answers = {IDOK}, .return_answer = IDOK, .escape_answer = IDOK},
        {.flags = MB_SYSTEMMODAL, .answers = {IDOK}, .return_answer = IDOK, .escape_answer = IDOK},
        // No escape button: Escape and closing leave a Yes/No box up.
        {.flags = MB_YESNO, .answers = {IDYES, IDNO}, .return_answer = IDYES, .escape_answer = -1},
        {.flags = MB_SYSTEMMODAL | MB_YESNO, .answers = {IDYES, IDNO}, .return_answer = IDYES, .escape_answer = -1},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flags);
        const auto layout = describe_message_box("Line: 20 (in main module)\nSubscript out of range\nContinue?",
                                                 "Unhandled Error #9", r.flags);
        EXPECT_EQ(layout.caption, "Unhandled Error #9");
        EXPECT_EQ(layout.text, "Line: 20 (in main module)\nSubscript out of range\nContinue?");
        std::vector<int> answers;
        // Here -1 means that no button has the role. The counters are needed because a second
        // default button would just overwrite the first answer and could go unnoticed.
        int return_answer = -1, escape_answer = -1, returns = 0, escapes = 0;
        for (const auto& b : layout.buttons) {
            answers.push_back(b.answer);
            if (b.return_default) return_answer = b.answer, ++returns;
            if (b.escape_default) escape_answer = b.answer, ++escapes;
        }
        EXPECT_EQ(answers, r.answers);
        EXPECT_EQ(returns, 1);
        // A Yes/No box expects -1, hence no escape button at all. In an OK box the one button has
        // both roles, so each count is 1.
        EXPECT_EQ(escapes, r.escape_answer >= 0 ? 1 : 0);
        EXPECT_EQ(return_answer, r.return_answer);
        EXPECT_EQ(escape_answer, r.escape_answer);
    }
}

TEST(message_box_layout_test, labels_name_the_buttons) {
    const auto yes_no = describe_message_box("t", "c", MB_YESNO);
    ASSERT_EQ(yes_no.buttons.size(), 2u);
    EXPECT_EQ(yes_no.buttons[0].label, "Yes");
    EXPECT_EQ(yes_no.buttons[1].label, "No");
    const auto ok = describe_message_box("t", "c", MB_OK);
    ASSERT_EQ(ok.buttons.size(), 1u);
    EXPECT_EQ(ok.buttons[0].label, "OK");
}

TEST(message_box_layout_test, a_zero_byte_ends_the_text_as_in_a_c_string) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the whole literal, 12 characters for the text and 8 for the caption, so
    // the zero byte really reaches the call. A plain literal would already be cut at it when
    // converted.
    const auto layout = describe_message_box("before\0after"sv, "cap\0tion"sv, MB_OK);
    EXPECT_EQ(layout.text, "before");
    EXPECT_EQ(layout.caption, "cap");
}

// The host shows boxes and reads lock keys through the window system
// attached: none until one is, then that one's, with the box laid out from
// the runtime's flags.
message_box_layout shown_layout;
// Answers No, which is not the Return default of a Yes/No box, so the test can tell a passed-on
// answer from a default one.
int show_scripted_box(const message_box_layout& layout) {
    shown_layout = layout;
    return IDNO;
}
lock_key_states scripted_locks() { return {true, false, true}; }

TEST(host_test, boxes_and_lock_keys_come_from_the_window_system_attached) {
    // Empty functions mean that nothing is attached: the host must then report BOX_FAILED and all
    // lock keys off.
    attach_window_system({});
    EXPECT_EQ(os_host().show_message_box("text", "Alert", MB_OK), BOX_FAILED);
    const lock_key_states none = os_host().read_lock_keys();
    EXPECT_FALSE(none.scroll_lock || none.caps_lock || none.num_lock);

    attach_window_system({show_scripted_box, scripted_locks});
    EXPECT_EQ(os_host().show_message_box("line 3", "Unhandled Error #9", MB_SYSTEMMODAL | MB_YESNO), IDNO);
    EXPECT_EQ(shown_layout.text, "line 3");
    EXPECT_EQ(shown_layout.caption, "Unhandled Error #9");
    // Asserts rather than expects, because the next lines index both buttons.
    ASSERT_EQ(shown_layout.buttons.size(), 2u);
    EXPECT_EQ(shown_layout.buttons[0].answer, IDYES);
    EXPECT_EQ(shown_layout.buttons[1].answer, IDNO);
    const lock_key_states locks = os_host().read_lock_keys();
    EXPECT_TRUE(locks.scroll_lock);
    EXPECT_FALSE(locks.caps_lock);
    EXPECT_TRUE(locks.num_lock);
    // Detaches the scripted functions so that later tests find the host without a window system.
    attach_window_system({});
}

TEST(process_test, executable_path_is_this_program) {
    const auto path = executable_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).filename(), "platform_test");
    // Compares the files themselves, so a path spelled differently but leading to the same program
    // passes.
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}

TEST(process_test, current_directory_follows_change_directory) {
    const auto start = current_directory();
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, std::filesystem::current_path().string());

    // A directory name long enough that the first buffer is too small.
    std::filesystem::path deep = std::filesystem::temp_directory_path() / ("platform-test-" + std::to_string(getpid()));
    // Six names of 60 characters, each with a separator, add 366 characters to the path, while
    // each single name stays within the usual limit of 255 bytes.
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    ASSERT_TRUE(change_directory(deep.string()));
    EXPECT_EQ(current_directory(), deep.string());

    EXPECT_FALSE(change_directory((deep / "missing").string()));
    EXPECT_EQ(current_directory(), deep.string());  // a failed change leaves it

    // Goes back before the tree is removed; otherwise the process would be left in a deleted
    // directory and later lookups of the current one would fail.
    ASSERT_TRUE(change_directory(*start));
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("platform-test-" + std::to_string(getpid())));
}

TEST(process_test, exit_process_flushes_buffered_output_and_gives_the_status) {
    for (const int status : {0, 1, 3}) {
        // Full buffering keeps the short text in memory until something flushes it, so the pattern
        // matches only if the exit does so. The buffer is static because the stream may use it
        // until the process ends.
        EXPECT_EXIT(
            {
                static char buffer[256];
                std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
                std::fprintf(stderr, "still buffered");
                os_host().exit_process(status);
            },
            ::testing::ExitedWithCode(status), "still buffered");
    }
}

// The leak check at exit must not run while the window thread is inside the
// GL driver, whose memory then may be held only by pointers the check does not
// count; the exit waits for the section to end.
TEST(process_test, exit_process_waits_for_the_driver_section_under_address_sanitizer) {
#if defined(__SANITIZE_ADDRESS__)
    // The main thread waits for the flag, so the exit is requested while the section is held. An
    // exit that did not wait would end the child within the 300 ms sleep, before the text is
    // written, and the pattern would not match.
    EXPECT_EXIT(
        {
            std::atomic<bool> inside{false};
            std::thread([&inside] {
                {
                    // Held until the inner block closes, so the text is written before the section
                    // is released.
                    const driver_section driver;
                    inside.store(true);
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    static const char text[] = "left the driver\n";
                    (void)!write(STDERR_FILENO, text, sizeof text - 1);
                }
                // Keeps the thread alive after the section, so the exit has to complete with a
                // second thread still running.
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            }).detach();
            while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            os_host().exit_process(0);
        },
        ::testing::ExitedWithCode(0), "left the driver");
#else
    GTEST_SKIP() << "only builds with AddressSanitizer check leaks at exit";
#endif
}

// Runs `body` with TZ set, then restores it.
template <typename F>
void with_time_zone(const char* zone, F body) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the string that getenv returned; afterwards the old
    // pointer is only compared with null.
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", zone, 1);
    // Makes the C library reread TZ, since not every conversion to local time is required to do so
    // itself.
    tzset();
    body();
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(clock_test, local_day_offset_is_the_local_time_of_day_in_milliseconds) {
    struct row {
        // A POSIX zone string, whose sign counts westward: "XST-2" is two hours ahead of UTC,
        // "XST+5" five behind.
        const char* zone;
        std::int64_t seconds;
        // Milliseconds since local midnight, with whole days dropped. 23:00 UTC in "XST-2" is
        // 01:00, giving 3,600,000; 02:00:30 UTC in "XST+5" is 21:00:30 the day before, giving
        // 75,630,000, not a negative number.
        std::int64_t offset_ms;
    };
    // clang-format off
    const row rows[] = {
        {.zone = "UTC0", .seconds = 0, .offset_ms = 0},
        {.zone = "UTC0", .seconds = 86399, .offset_ms = 86399000},
        {.zone = "UTC0", .seconds = 86400 * 365 + 3600 * 13 + 60 * 7 + 5, .offset_ms = (13 * 3600 + 7 * 60 + 5) * 1000},
        // two hours east: past midnight
        {.zone = "XST-2", .seconds = 3600 * 23, .offset_ms = 3600 * 1000},
        // five hours west: the day before
        {.zone = "XST+5", .seconds = 3600 * 2 + 30, .offset_ms = (21 * 3600 + 30) * 1000},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.seconds));
        with_time_zone(r.zone, [&] { EXPECT_EQ(local_day_offset_ms(r.seconds), r.offset_ms); });
    }
}

TEST(clock_test, a_second_that_cannot_be_converted_gives_no_offset) {
    // The year of such a time does not fit the int that a broken-down time keeps it in, so the
    // conversion fails and the result must be empty.
    with_time_zone("UTC0", [] { EXPECT_FALSE(local_day_offset_ms(INT64_MAX)); });
}

TEST(clock_test, wall_clock_is_the_system_time) {
    // Readings on both sides bound the result, so the test holds even if the second turns over
    // between the calls.
    const std::time_t before = std::time(nullptr);
    const auto now = wall_clock_seconds();
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(now);
    EXPECT_GE(*now, before);
    EXPECT_LE(*now, after);
}

// Atomic because the handler changes it at any moment, in whichever thread receives the signal.
std::atomic<int> alarms{0};
void on_alarm(int) { ++alarms; }

TEST(host_test, a_signal_during_sleep_does_not_cut_it_short) {
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarms = 0;
    // The zero interval makes the alarm fire once. A sleep that returned on interruption would
    // last about 10 ms and fail the check for 60.
    ualarm(10000, 0);  // 10 ms into a 60 ms sleep
    const auto start = std::chrono::steady_clock::now();
    os_host().sleep_ms(60);
    const auto slept = std::chrono::steady_clock::now() - start;
    signal(SIGALRM, SIG_DFL);
    // Proves that the signal arrived; without it the duration check could pass on an undisturbed
    // sleep.
    EXPECT_EQ(alarms.load(), 1);
    EXPECT_GE(slept, std::chrono::milliseconds(60));
}

TEST(thread_test, normal_priority_is_the_ordinary_policy) {
    // Start from something else where permitted, so the call has work to do.
    sched_param idle{};
    // The result is ignored because the change may be refused; the checks below hold either way.
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    set_normal_priority();
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_OTHER);
    // Zero is the only static priority that SCHED_OTHER allows.
    EXPECT_EQ(param.sched_priority, 0);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(float_test, precision_control_becomes_a_64_bit_significand) {
    // Single precision has both control bits clear and double has one set, so the call must set
    // two bits in one pass and one in the other.
    for (const fpu_control_t start : {fpu_control_t{_FPU_SINGLE}, fpu_control_t{_FPU_DOUBLE}}) {
        fpu_control_t control = 0;
        _FPU_GETCW(control);
        // Extended precision has both bits set, so it also serves as the mask of the field. From
        // 0x037F, others is 0x007F; the double pass starts at 0x027F and must end at 0x037F.
        const fpu_control_t others = control & ~fpu_control_t{_FPU_EXTENDED};
        control = others | start;
        _FPU_SETCW(control);
        set_extended_precision();
        _FPU_GETCW(control);
        EXPECT_EQ(control & _FPU_EXTENDED, _FPU_EXTENDED);
        EXPECT_EQ(control & ~fpu_control_t{_FPU_EXTENDED}, others);  // masks and rounding untouched
    }
}
#endif

}  // namespace
}  // namespace snarkwobble::platform
