// The terminal front-end idle at the prompt, measured from outside as the
// window's idle cost is (window_bench), each beside vim idle in the same
// kind of terminal, all at once in the same run:
//   wakeups / s   context switches a second summed over every thread
//   cpu %         user + system time, % of one core
//   bytes / s     what it writes to the terminal
//   resident      VmRSS after the idle period
// Two terminals: xterm-256color, which shapes and blinks the cursor itself
// (nothing needs to wake), and screen-256color, which cannot (the program
// blinks it, one write a phase). A benchmark, not a test: it prints figures
// and targets, and fails only when it cannot measure. An argument names
// another build of the program to measure (an older one, to compare).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pty_terminal.h"

namespace {

using namespace snarkwobble::testing;
using clock_type = std::chrono::steady_clock;

constexpr auto idle_period = std::chrono::seconds(20);
constexpr double wakeup_target = 5.0;
const char* const vim_path = "/usr/bin/vim";

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "terminal_bench: %s\n", why.c_str());
    std::exit(1);
}

// One thread's counters from /proc.
struct thread_counters {
    double cpu_seconds = 0;
    long switches = 0;  // voluntary + involuntary: each a wakeup for an idle thread
};

thread_counters read_thread(const std::string& task) {
    thread_counters c;
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return c;
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    // Counting from the state: utime and stime are the 12th and 13th.
    if (f.size() >= 13)
        c.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status(task + "/status");
    while (std::getline(status, line))
        if (line.find("ctxt_switches:") != std::string::npos)
            c.switches += std::strtol(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
    return c;
}

// Every thread of a process, by thread id (the order they were made).
std::map<long, thread_counters> read_threads(pid_t pid) {
    std::map<long, thread_counters> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return threads;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        threads[std::strtol(entry->d_name, nullptr, 10)] = read_thread(tasks + "/" + entry->d_name);
    }
    closedir(dir);
    return threads;
}

long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.substr(6).c_str(), nullptr, 10);
    return -1;
}

struct subject {
    std::string label;
    std::unique_ptr<pty_terminal> terminal;
    std::map<long, thread_counters> before, after;
    std::size_t bytes_before = 0, bytes_after = 0;
};

subject launch(const std::string& label, const std::string& program, const std::vector<std::string>& arguments,
               const std::string& term) {
    pty_terminal::options how;
    how.program = program;
    how.arguments = arguments;
    how.term = term;
    how.colorterm = "truecolor";
    subject s{label, std::make_unique<pty_terminal>(how), {}, {}, 0, 0};
    if (!s.terminal->started()) give_up(label + ": did not start");
    return s;
}

// Reads every terminal for `span`, a slice at a time, so none backs up.
void pump_all(std::vector<subject>& subjects, std::chrono::milliseconds span) {
    const auto end = clock_type::now() + span;
    while (clock_type::now() < end)
        for (subject& s : subjects) s.terminal->pump(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : SNARKWOBBLE_PROGRAM;
    std::vector<subject> subjects;
    subjects.push_back(launch("snarkwobble, xterm-256color", program, {"--terminal"}, "xterm-256color"));
    subjects.push_back(launch("snarkwobble, screen-256color", program, {"--terminal"}, "screen-256color"));
    const bool with_vim = access(vim_path, X_OK) == 0;
    if (with_vim) {
        // No vimrc, no swap file, no viminfo: vim as it idles by itself.
        const std::vector<std::string> quiet{"-u", "NONE", "-N", "-n", "-i", "NONE"};
        subjects.push_back(launch("vim, xterm-256color", vim_path, quiet, "xterm-256color"));
        subjects.push_back(launch("vim, screen-256color", vim_path, quiet, "screen-256color"));
    }
    pump_all(subjects, std::chrono::seconds(3));  // every first screen is up
    for (subject& s : subjects) {
        if (s.terminal->wait_exit(std::chrono::milliseconds(0))) give_up(s.label + ": ended at start");
        if (s.label.rfind("snarkwobble", 0) == 0 && s.terminal->row_text(0).find("ragequit") == std::string::npos)
            give_up(s.label + ": no chat on the screen: \"" + s.terminal->row_text(0) + "\"");
        s.before = read_threads(s.terminal->pid());
        s.bytes_before = s.terminal->output().size();
    }
    const auto start = clock_type::now();
    pump_all(subjects, idle_period);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    for (subject& s : subjects) {
        s.after = read_threads(s.terminal->pid());
        s.bytes_after = s.terminal->output().size();
        if (s.terminal->wait_exit(std::chrono::milliseconds(0))) give_up(s.label + ": ended while idle");
    }

    std::printf("%s\nidle at the prompt for %.1f s, all at once (wakeups: context switches of every thread)\n\n",
                program.c_str(), seconds);
    std::printf("  %-30s %12s %8s %10s %12s\n", "", "wakeups / s", "cpu %", "bytes / s", "resident KB");
    std::map<std::string, double> wakeups;
    for (const subject& s : subjects) {
        double cpu = 0;
        long switches = 0;
        for (const auto& [id, after] : s.after) {
            const auto was = s.before.find(id);
            const thread_counters before = was != s.before.end() ? was->second : thread_counters{};
            cpu += after.cpu_seconds - before.cpu_seconds;
            switches += after.switches - before.switches;
        }
        wakeups[s.label] = static_cast<double>(switches) / seconds;
        std::printf("  %-30s %12.2f %8.3f %10.1f %12ld\n", s.label.c_str(), wakeups[s.label], 100.0 * cpu / seconds,
                    static_cast<double>(s.bytes_after - s.bytes_before) / seconds, resident_kb(s.terminal->pid()));
    }
    std::printf("\n  by thread, in the order they were made (wakeups / s):\n");
    for (const subject& s : subjects) {
        if (s.label.rfind("snarkwobble", 0) != 0) continue;
        std::printf("    %-28s", s.label.c_str());
        for (const auto& [id, after] : s.after) {
            const auto was = s.before.find(id);
            const long before = was != s.before.end() ? was->second.switches : 0;
            std::printf(" %6.2f", static_cast<double>(after.switches - before) / seconds);
        }
        std::printf("\n");
    }
    std::printf("\n  target: at most %.0f wakeups / s where the terminal blinks the cursor", wakeup_target);
    std::printf(" (xterm-256color): %.2f, %s\n", wakeups["snarkwobble, xterm-256color"],
                wakeups["snarkwobble, xterm-256color"] <= wakeup_target ? "met" : "NOT met");
    if (with_vim) {
        std::printf("  beside vim in the same terminal: %+.2f (xterm-256color), %+.2f (screen-256color) wakeups / s\n",
                    wakeups["snarkwobble, xterm-256color"] - wakeups["vim, xterm-256color"],
                    wakeups["snarkwobble, screen-256color"] - wakeups["vim, screen-256color"]);
    } else {
        std::printf("  (no vim at %s: no baseline)\n", vim_path);
    }
    return 0;
}
