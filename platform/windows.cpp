// The process, clocks, threads and floating-point unit on Windows.
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/process_end.h"
#include "platform/threads.h"
#include "platform/windows_api.h"

namespace snarkwobble::platform {

std::optional<std::string> executable_path() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A path that fills the buffer has been cut short.
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

// The size is asked first, then the directory read: a directory whose name
// grew in between no longer fits, and the two do not agree.
std::optional<std::string> current_directory() {
    const DWORD size = GetCurrentDirectoryA(0, nullptr);
    if (size == 0) return std::nullopt;
    std::vector<char> buffer(size);
    const DWORD length = GetCurrentDirectoryA(size, buffer.data());
    if (length == 0 || length >= size) return std::nullopt;
    return std::string(buffer.data(), length);
}

bool change_directory(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

std::optional<std::int64_t> wall_clock_seconds() {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(now);
}

// std::time reads the system time, which moves in steps of the clock's
// interrupt (15.6 ms by default): one step more than the rest of the
// second ends in the next one.
int ms_to_next_wall_second() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;  // 100 ns
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = TRUE;
    if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled) == 0) increment = 156250;
    const ULONGLONG rest = 10'000'000ULL - ticks % 10'000'000ULL + increment;
    return static_cast<int>((rest + 9'999ULL) / 10'000ULL);
}

std::optional<std::int64_t> local_day_offset_ms(std::int64_t wall_seconds) {
    const auto t = static_cast<std::time_t>(wall_seconds);
    if (static_cast<std::int64_t>(t) != wall_seconds) return std::nullopt;
    std::tm local{};
    if (localtime_s(&local, &t) != 0) return std::nullopt;
    return (static_cast<std::int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000;
}

void set_normal_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL); }

// Windows starts each thread with the x87 unit at a 53-bit significand, and
// the C runtime's _controlfp may not change the precision of a 64-bit
// program: the control word is set directly. SSE arithmetic has no such
// control.
void set_extended_precision() {
    std::uint16_t control = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    control = static_cast<std::uint16_t>(control | 0x0300);  // precision control 11: 64-bit significand
    __asm__ volatile("fldcw %0" : : "m"(control));
}

// The C runtime turns the processor's divide and floating-point faults into
// SIGFPE through its exception filter.
void install_float_exception_handler(void (*handler)(int)) { std::signal(SIGFPE, handler); }

void sleep_thread_ms(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds)); }

void yield_thread() { Sleep(0); }

void end_process_now(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));  // should the first not end us
}

}  // namespace snarkwobble::platform
