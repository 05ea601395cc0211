// A process's cost as /proc counts it, for the benchmarks that watch the
// real program from outside: CPU time, and context switches by thread (at
// rest, each one a wakeup).
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace snarkwobble::bench {

// User + system time from a /proc stat file, in seconds; its command in `name`.
inline double cpu_seconds_of(const std::string& stat_path, std::string* name = nullptr) {
    std::ifstream stat(stat_path);
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return -1;
    if (name != nullptr) *name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    std::string field;
    while (fields >> field) f.push_back(field);
    // Counting from the state: utime and stime are the 12th and 13th.
    if (f.size() < 13) return -1;
    const double ticks = std::stod(f[11]) + std::stod(f[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The whole process, every thread included.
inline double cpu_seconds(pid_t pid) { return cpu_seconds_of("/proc/" + std::to_string(pid) + "/stat"); }

// Each thread's context switches (voluntary and not), by thread id, with
// its name: where an idle process's wakeups come from.
struct thread_switches {
    std::string name;
    long switches = 0;
};
inline std::map<long, thread_switches> switches_by_thread(pid_t pid) {
    std::map<long, thread_switches> by_thread;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return by_thread;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        thread_switches t;
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.find("ctxt_switches:") != std::string::npos)
                t.switches += std::strtol(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
        }
        by_thread[std::strtol(entry->d_name, nullptr, 10)] = t;
    }
    closedir(dir);
    return by_thread;
}

// Context switches of every thread of the process: each one a wakeup (or a
// preemption, which an idle process does not suffer).
inline long context_switches(pid_t pid) {
    long total = 0;
    for (const auto& [id, t] : switches_by_thread(pid)) total += t.switches;
    return total;
}

}  // namespace snarkwobble::bench
