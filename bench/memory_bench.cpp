// The program's memory at rest beside a bare FreeGLUT program that opens the
// same window under the same driver (bare_glut_window), on a private Xvfb,
// measured in the same run from /proc as a user's tools see it:
//   one of each     resident (RSS) and proportional (PSS) memory of each,
//                   at once, the program at its prompt after a few keys, the
//                   bare one as the driver has it and with LP_NUM_THREADS=0
//   where it goes   the resident memory of each mapping (a library, the
//                   heap, thread stacks, malloc arenas, other anonymous
//                   memory), the program's against the bare one's
//   20 of each      the mean RSS and PSS of 20 instances running at once,
//                   one kind at a time
// PSS divides shared pages among every process that maps them, so it moves
// with whatever else runs on the machine; RSS does not. A benchmark, not a
// test: it prints figures and fails only when it cannot measure.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat.h"
#include "tests/support/x11_harness.h"

namespace {

using namespace snarkwobble::testing;
using clock_type = std::chrono::steady_clock;

constexpr int many_instances = 20;
constexpr auto settle_time = std::chrono::seconds(4);
const char* const bare_caption = "bare FreeGLUT window";

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "memory_bench: %s\n", why.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// /proc.

struct memory_figures {
    double rss_kb = 0, pss_kb = 0, pss_anon_kb = 0, pss_file_kb = 0;
    int threads = 0;
};

// A "Name:   123 kB" line's number, when the line has that name.
bool field_kb(const std::string& line, const char* name, double& value) {
    const std::size_t length = std::char_traits<char>::length(name);
    if (line.compare(0, length, name) != 0) return false;
    value = std::strtod(line.c_str() + length, nullptr);
    return true;
}

memory_figures read_figures(pid_t pid) {
    memory_figures f;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        field_kb(line, "Rss:", f.rss_kb);
        field_kb(line, "Pss:", f.pss_kb);
        field_kb(line, "Pss_Anon:", f.pss_anon_kb);
        field_kb(line, "Pss_File:", f.pss_file_kb);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0) f.threads = std::atoi(line.c_str() + 8);
    if (f.rss_kb == 0) give_up("cannot read the memory of process " + std::to_string(pid));
    return f;
}

struct mapping {
    unsigned long start = 0, end = 0;
    std::string permissions, path;
    double rss_kb = 0;
};

std::vector<mapping> read_mappings(pid_t pid) {
    std::vector<mapping> all;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            mapping m;
            m.start = std::strtoul(line.c_str(), nullptr, 16);
            m.end = std::strtoul(line.c_str() + dash + 1, nullptr, 16);
            std::istringstream fields(line.substr(space + 1));
            std::string offset, device, inode;
            fields >> m.permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, m.path);
            all.push_back(m);
        } else if (!all.empty()) {
            field_kb(line, "Rss:", all.back().rss_kb);
        }
    }
    return all;
}

// What a mapping holds, as far as /proc tells: a file by its name, or the
// kind of anonymous memory by its shape. Thread stacks are 8 MB with a
// guard page below; a thread's malloc arena starts on a 64 MB boundary with
// its reserve after it.
std::string kind_of(const std::vector<mapping>& all, std::size_t i) {
    const mapping& m = all[i];
    if (!m.path.empty()) {
        if (m.path.compare(0, 5, "/SYSV") == 0) return "shared memory (the window's image)";
        if (m.path[0] != '/') return m.path;
        std::string name = m.path.substr(m.path.rfind('/') + 1);
        if (const std::size_t deleted = name.find(" (deleted)"); deleted != std::string::npos) name.erase(deleted);
        return name;
    }
    const unsigned long size = m.end - m.start;
    const bool guard_below =
        i > 0 && all[i - 1].end == m.start && all[i - 1].permissions[0] == '-' && all[i - 1].path.empty();
    if (size == 8192ul * 1024 && guard_below) return "thread stacks";
    const unsigned long arena = 64ul << 20;
    const bool reserve_after =
        i + 1 < all.size() && all[i + 1].start == m.end && all[i + 1].permissions[0] == '-' && all[i + 1].path.empty();
    if (m.start % arena == 0 && reserve_after) return "malloc arenas of threads";
    return "other anonymous memory";
}

std::map<std::string, double> resident_by_kind(pid_t pid) {
    const std::vector<mapping> all = read_mappings(pid);
    std::map<std::string, double> kinds;
    for (std::size_t i = 0; i < all.size(); ++i) kinds[kind_of(all, i)] += all[i].rss_kb;
    return kinds;
}

// ---------------------------------------------------------------------------
// Windows.

// Viewable top-level windows named `caption` (no window manager runs, so
// they are the root's children).
int count_windows(Display* d, const std::string& caption) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return 0;
    int named = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(d, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            XFetchName(d, children[i], &name) != 0 && name != nullptr) {
            if (caption == name) ++named;
        }
        if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    return named;
}

struct kind_of_window {
    const char* name;
    std::string path;
    std::string caption;
    std::vector<std::string> environment;
};

// `n` instances started at once, each at its window, then left to settle.
std::vector<child_process> start_instances(const x_server& server, const kind_of_window& kind, int n) {
    std::vector<child_process> instances;
    for (int i = 0; i < n; ++i) instances.push_back(server.launch(kind.path, {}, kind.environment));
    const auto end = clock_type::now() + std::chrono::seconds(90);
    while (count_windows(server.connection(), kind.caption) < n) {
        if (clock_type::now() > end) give_up(std::string(kind.name) + ": not every window opened");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(settle_time);
    for (auto& instance : instances)
        if (!instance.running()) give_up(std::string(kind.name) + ": an instance ended");
    return instances;
}

double mb(double kb) { return kb / 1024.0; }

}  // namespace

// An argument names another build of the program to measure (an older one,
// for a figure before a change).
int main(int argc, char** argv) {
    x_server server;
    if (!server.ok()) give_up(server.error());
    const kind_of_window program{"program", argc > 1 ? argv[1] : SNARKWOBBLE_PROGRAM, snarkwobble::window_caption, {}};
    const kind_of_window bare{"bare window", BARE_GLUT_WINDOW, bare_caption, {}};
    const kind_of_window bare_one_thread{"bare window", BARE_GLUT_WINDOW, bare_caption, {"LP_NUM_THREADS=0"}};
    std::printf("memory benchmark on a private Xvfb %s: %s\n", server.display_name().c_str(), program.path.c_str());
    std::fflush(stdout);

    // One of each at once; the program typed into, so that the key path and
    // the presents of parts have run.
    std::vector<child_process> one_program = start_instances(server, program, 1);
    const x_window program_window = server.find_window(program.caption, std::chrono::seconds(10));
    if (program_window == 0) give_up("the program's window is gone");
    server.focus(program_window);
    server.type_text("hello there");
    std::vector<child_process> one_bare = start_instances(server, bare, 1);
    std::vector<child_process> one_bare_one_thread = start_instances(server, bare_one_thread, 1);
    const memory_figures p = read_figures(one_program[0].pid());
    const memory_figures b = read_figures(one_bare[0].pid());
    const memory_figures t = read_figures(one_bare_one_thread[0].pid());
    const auto program_kinds = resident_by_kind(one_program[0].pid());
    const auto bare_kinds = resident_by_kind(one_bare[0].pid());

    std::printf("\n  one of each, at once (MB)   %10s %10s %12s %12s\n", "program", "bare", "bare LP=0",
                "program-bare");
    const auto row = [](const char* name, double a, double b, double c) {
        std::printf("    %-26s %10.1f %10.1f %12.1f %12.1f\n", name, a, b, c, a - b);
    };
    row("RSS", mb(p.rss_kb), mb(b.rss_kb), mb(t.rss_kb));
    row("PSS", mb(p.pss_kb), mb(b.pss_kb), mb(t.pss_kb));
    row("PSS anonymous", mb(p.pss_anon_kb), mb(b.pss_anon_kb), mb(t.pss_anon_kb));
    row("PSS of files", mb(p.pss_file_kb), mb(b.pss_file_kb), mb(t.pss_file_kb));
    std::printf("    %-26s %10d %10d %12d\n", "threads", p.threads, b.threads, t.threads);
    std::printf("    target: program RSS within 8 MB of the bare window's\n");

    std::printf("\n  where the difference is, resident KB by mapping (rows differing by 64 KB or more)\n");
    std::printf("    %-40s %10s %10s %10s\n", "mapping", "program", "bare", "difference");
    std::map<std::string, double> all_kinds = program_kinds;
    for (const auto& [kind, kb] : bare_kinds) all_kinds.emplace(kind, 0.0);
    std::vector<std::pair<double, std::string>> differences;
    for (const auto& [kind, kb] : all_kinds) {
        const double a = program_kinds.count(kind) != 0 ? program_kinds.at(kind) : 0.0;
        const double c = bare_kinds.count(kind) != 0 ? bare_kinds.at(kind) : 0.0;
        differences.emplace_back(a - c, kind);
    }
    std::sort(differences.begin(), differences.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    double listed = 0;
    for (const auto& [difference, kind] : differences) {
        if (std::abs(difference) < 64) continue;
        const double a = program_kinds.count(kind) != 0 ? program_kinds.at(kind) : 0.0;
        const double c = bare_kinds.count(kind) != 0 ? bare_kinds.at(kind) : 0.0;
        std::printf("    %-40.40s %10.0f %10.0f %10.0f\n", kind.c_str(), a, c, difference);
        listed += difference;
    }
    std::printf("    %-40s %10s %10s %10.0f  (of %.0f)\n", "listed", "", "", listed, p.rss_kb - b.rss_kb);
    std::fflush(stdout);
    one_program.clear();
    one_bare.clear();
    one_bare_one_thread.clear();

    // Many of each, one kind at a time: what each more instance costs.
    std::printf("\n  %d of each, one kind at a time (MB each)  %10s %10s %12s\n", many_instances, "program", "bare",
                "program-bare");
    memory_figures mean[2];
    const kind_of_window* kinds[2] = {&program, &bare};
    for (int k = 0; k < 2; ++k) {
        std::vector<child_process> instances = start_instances(server, *kinds[k], many_instances);
        for (auto& instance : instances) {
            const memory_figures f = read_figures(instance.pid());
            mean[k].rss_kb += f.rss_kb / many_instances;
            mean[k].pss_kb += f.pss_kb / many_instances;
        }
        instances.clear();
        server.wait_window_gone(kinds[k]->caption);
    }
    std::printf("    %-39s %10.1f %10.1f %12.1f\n", "RSS", mb(mean[0].rss_kb), mb(mean[1].rss_kb),
                mb(mean[0].rss_kb - mean[1].rss_kb));
    std::printf("    %-39s %10.1f %10.1f %12.1f\n", "PSS", mb(mean[0].pss_kb), mb(mean[1].pss_kb),
                mb(mean[0].pss_kb - mean[1].pss_kb));
    return 0;
}
