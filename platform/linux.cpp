// The process, clocks, threads and floating-point unit on Linux.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/process_end.h"
#include "platform/threads.h"

namespace snarkwobble::platform {

std::optional<std::string> executable_path() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        // A result that fills the buffer may have been cut short.
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> current_directory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

bool change_directory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::optional<std::int64_t> wall_clock_seconds() {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(now);
}

// Measured on the clock std::time reads (glibc takes the kernel's coarse
// one), plus one of its ticks, since it lags the true time by up to one: a
// sleep this long ends in the second that wall_clock_seconds sees next.
int ms_to_next_wall_second() {
    timespec now{}, tick{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return 1;
    const long ns = 1'000'000'000L - now.tv_nsec + tick.tv_nsec;
    return static_cast<int>((ns + 999'999L) / 1'000'000L);
}

std::optional<std::int64_t> local_day_offset_ms(std::int64_t wall_seconds) {
    const auto t = static_cast<std::time_t>(wall_seconds);
    if (static_cast<std::int64_t>(t) != wall_seconds) return std::nullopt;
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return (static_cast<std::int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000;
}

void set_normal_priority() {
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

void set_extended_precision() {
#if defined(__i386__) || defined(__x86_64__)
    fpu_control_t control = 0;
    _FPU_GETCW(control);
    control = static_cast<fpu_control_t>((control & ~(_FPU_EXTENDED | _FPU_DOUBLE | _FPU_SINGLE)) | _FPU_EXTENDED);
    _FPU_SETCW(control);
#endif
}

void install_float_exception_handler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
}

void sleep_thread_ms(int milliseconds) {
    timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

void yield_thread() { sched_yield(); }

void end_process_now(int status) { _exit(status); }

}  // namespace snarkwobble::platform
