// The real program's window under a private Xvfb, measured from outside as a
// user would see it, each figure beside the same measure of a bare Xlib
// window (this program run with --bare-window) and of xterm at a shell,
// taken in the same run:
//   start-up      process start to the first read-back showing the hint
//   key to pixel  XTEST press to the first read-back showing the glyph
//                 (xterm: to the first change of the cell where it echoes)
//   idle cost     user + system CPU time at the prompt, % of one core, and
//                 wakeups a second summed over every thread
// A benchmark, not a test: it prints figures, targets and ratios, and fails
// only when it cannot measure.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_stats.h"
#include "chat/chat.h"
#include "tests/support/chat_screen.h"
#include "tests/support/x11_harness.h"

namespace {

using namespace snarkwobble::bench;

using namespace snarkwobble::testing;
using clock_type = std::chrono::steady_clock;
using milliseconds_double = std::chrono::duration<double, std::milli>;

constexpr int cell_width = 8, cell_height = 16;
constexpr int startup_runs = 5;
constexpr int key_samples = 50;
constexpr auto idle_period = std::chrono::seconds(30);
const char* const bare_caption = "bare window";

// ---------------------------------------------------------------------------
// The baseline: the least a window can do. It paints the hint's row white
// when exposed and one cell of row 24 white per key press.
int bare_window_main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 1;
    const int screen = DefaultScreen(d);
    const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 640, 400, 0, 0, BlackPixel(d, screen));
    XStoreName(d, w, bare_caption);
    XSelectInput(d, w, ExposureMask | KeyPressMask);
    XMapWindow(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, WhitePixel(d, screen));
    int pressed = 0;
    auto fill_cell = [&](int row, int column) {
        XFillRectangle(d, w, gc, (column - 1) * cell_width, (row - 1) * cell_height, cell_width, cell_height);
    };
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == Expose && e.xexpose.count == 0) {
            XFillRectangle(d, w, gc, 0, 0, 23 * cell_width, cell_height);
            for (int k = 0; k < pressed; ++k) fill_cell(24, 2 + k);
        } else if (e.type == KeyPress) {
            fill_cell(24, 2 + pressed++);
        }
        XFlush(d);
    }
}

// ---------------------------------------------------------------------------
// Read-backs of a few cells, cheaper than the whole window.

std::vector<std::uint32_t> read_region(Display* d, Window w, int x, int y, int width, int height) {
    std::vector<std::uint32_t> pixels;
    XImage* image =
        XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height);
    // Xvfb's 24-bit TrueColor: the pixel value is 0xRRGGBB.
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx)
            pixels.push_back(0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, xx, yy) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

std::vector<std::uint32_t> region_of(const expected_frame& frame, int x, int y, int width, int height) {
    std::vector<std::uint32_t> pixels;
    for (int yy = y; yy < y + height; ++yy)
        for (int xx = x; xx < x + width; ++xx)
            pixels.push_back(frame.pixels[static_cast<std::size_t>(yy) * frame.width + xx]);
    return pixels;
}

std::vector<std::uint32_t> white_region(int width, int height) {
    return std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu);
}

// Polls the region until it shows `expected`; the moment the read-back that
// showed it returned, or nullopt at the bound.
std::optional<clock_type::time_point> wait_region(Display* d, Window w, int x, int y, int width, int height,
                                                  const std::vector<std::uint32_t>& expected,
                                                  std::chrono::milliseconds bound) {
    const auto end = clock_type::now() + bound;
    for (;;) {
        const bool shown = read_region(d, w, x, y, width, height) == expected;
        const auto now = clock_type::now();
        if (shown) return now;
        if (now >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// ---------------------------------------------------------------------------
// Statistics.

struct summary {
    double median = 0, p95 = 0, worst = 0;
};

summary summarise(std::vector<double> samples) {
    summary s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double p) {  // nearest rank
        const auto k = static_cast<std::size_t>(std::max(1.0, std::ceil(p * samples.size())));
        return samples[k - 1];
    };
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.worst = samples.back();
    return s;
}

// Each thread's time, by thread id, with its name.
struct thread_time {
    std::string name;
    double seconds = 0;
};
std::map<long, thread_time> thread_times(pid_t pid) {
    std::map<long, thread_time> times;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return times;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        thread_time t;
        t.seconds = cpu_seconds_of(tasks + "/" + entry->d_name + "/stat", &t.name);
        if (t.seconds >= 0) times[std::strtol(entry->d_name, nullptr, 10)] = t;
    }
    closedir(dir);
    return times;
}

// The wakeups a second of each thread between two readings, in the order the
// threads were made (the window thread first, then the program, event timer
// and display threads start-up makes, then any the libraries make).
void print_wakeups_by_thread(const std::map<long, thread_switches>& before,
                             const std::map<long, thread_switches>& after, double seconds) {
    std::printf("\n  the program's idle wakeups by thread, in the order they were made (wakeups / s):\n");
    int order = 0;
    for (const auto& [id, t] : after) {
        const auto earlier = before.find(id);
        const long counted = t.switches - (earlier != before.end() ? earlier->second.switches : 0);
        std::printf("    #%-3d %-16s %8.2f\n", order++, t.name.c_str(), static_cast<double>(counted) / seconds);
    }
}

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "window_bench: %s\n", why.c_str());
    std::exit(1);
}

std::string self_path() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) give_up("cannot find this program");
    return std::string(path, static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------
// The two windows, each described by what it shows.

struct subject {
    const char* name;
    std::function<child_process(const x_server&)> launch;
    std::string caption;
    // The region showing the hint, and what it shows then.
    int hint_x, hint_y, hint_width, hint_height;
    std::vector<std::uint32_t> hint;
    // What the cell of the k-th typed key (0-based) shows once it is drawn.
    std::function<std::vector<std::uint32_t>(int)> typed_cell;
};

x_window find_now(const x_server& server, const std::string& caption) {
    return server.find_window(caption, std::chrono::milliseconds(0));
}

// Process start to the first read-back showing the hint, in milliseconds.
std::vector<double> measure_startup(const x_server& server, const subject& s) {
    // Start-up waits for the wall clock's next second; a run that starts
    // right after the last one ended would always wait almost all of it.
    std::mt19937 random(54321);
    std::vector<double> samples;
    for (int run = 0; run < startup_runs; ++run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 999)(random)));
        const auto start = clock_type::now();
        child_process process = s.launch(server);
        x_window w = 0;
        while ((w = find_now(server, s.caption)) == 0) {
            if (clock_type::now() - start > std::chrono::seconds(30)) give_up(std::string(s.name) + ": no window");
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto shown = wait_region(server.connection(), w, s.hint_x, s.hint_y, s.hint_width, s.hint_height, s.hint,
                                       std::chrono::seconds(30));
        if (!shown) give_up(std::string(s.name) + ": the hint never showed");
        samples.push_back(milliseconds_double(*shown - start).count());
        process.kill_now();
        server.wait_window_gone(s.caption);
    }
    return samples;
}

// XTEST press to the first read-back showing the key's cell, in milliseconds.
std::vector<double> measure_key_to_pixel(const x_server& server, const subject& s, x_window w) {
    std::mt19937 random(12345);  // the gaps between presses, so presses fall at every phase of the cadences
    std::vector<double> samples;
    Display* d = server.connection();
    for (int k = 0; k < key_samples; ++k) {
        const KeyCode key = XKeysymToKeycode(d, static_cast<KeySym>('a' + k % 26));
        const int x = (1 + k) * cell_width, y = 23 * cell_height;
        XTestFakeKeyEvent(d, key, True, CurrentTime);
        XSync(d, False);
        const auto pressed = clock_type::now();
        const auto shown = wait_region(d, w, x, y, cell_width, cell_height, s.typed_cell(k), std::chrono::seconds(10));
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        XSync(d, False);
        if (!shown) give_up(std::string(s.name) + ": key " + std::to_string(k) + " never showed");
        samples.push_back(milliseconds_double(*shown - pressed).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 53)(random)));
    }
    return samples;
}

// xterm's echo: the first change of the region where the k-th key lands.
// Its cursor does not blink, so nothing else changes there.
std::vector<double> measure_xterm_keys(const x_server& server, x_window w, int cell_w, int cell_h, int x0, int y0) {
    std::mt19937 random(12345);
    std::vector<double> samples;
    Display* d = server.connection();
    for (int k = 0; k < key_samples; ++k) {
        const KeyCode key = XKeysymToKeycode(d, static_cast<KeySym>('a' + k % 26));
        const int x = x0 + k * cell_w;
        const auto before = read_region(d, w, x, y0, cell_w, cell_h);
        XTestFakeKeyEvent(d, key, True, CurrentTime);
        XSync(d, False);
        const auto pressed = clock_type::now();
        std::optional<clock_type::time_point> shown;
        const auto end = pressed + std::chrono::seconds(10);
        while (!shown && clock_type::now() < end) {
            if (read_region(d, w, x, y0, cell_w, cell_h) != before) shown = clock_type::now();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        XSync(d, False);
        if (!shown) give_up("xterm: key " + std::to_string(k) + " never showed");
        samples.push_back(milliseconds_double(*shown - pressed).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 53)(random)));
    }
    return samples;
}

void print_row(const char* measure, const char* figure, double program, double bare, double xterm, const char* target) {
    std::printf("  %-14s %-8s %10.1f %10.1f %10.1f %9.2f x   %s\n", measure, figure, program, bare, xterm,
                bare > 0 ? program / bare : 0.0, target);
}

// The lengths of the blink phases seen in the window's pixels: the prompt's
// row polled for `period`; each change of it ends a phase (nothing else
// changes there at the prompt). The first and last partial phases are left out.
std::vector<double> measure_blink_phases(const x_server& server, x_window w, std::chrono::seconds period) {
    Display* d = server.connection();
    const int y = 23 * cell_height;
    std::vector<double> phases;
    std::vector<std::uint32_t> last = read_region(d, w, 0, y, 640, cell_height);
    std::optional<clock_type::time_point> phase_start;
    const auto end = clock_type::now() + period;
    while (clock_type::now() < end) {
        std::vector<std::uint32_t> now = read_region(d, w, 0, y, 640, cell_height);
        const auto at = clock_type::now();
        if (now != last) {
            if (phase_start) phases.push_back(milliseconds_double(at - *phase_start).count());
            phase_start = at;
            last = std::move(now);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return phases;
}

// CPU % of one core and wakeups a second of a process over `period`.
struct idle_cost {
    double cpu = 0, wakeups = 0;
};
idle_cost measure_idle(pid_t pid, std::chrono::seconds period) {
    const double cpu_before = cpu_seconds(pid);
    const long switches_before = context_switches(pid);
    const auto start = clock_type::now();
    std::this_thread::sleep_for(period);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    return {100.0 * (cpu_seconds(pid) - cpu_before) / seconds,
            static_cast<double>(context_switches(pid) - switches_before) / seconds};
}

// The program full screen (stretched) on a 1920 x 1080 screen under a window
// manager, idle at the prompt; `environment` as the user may have set it.
idle_cost measure_full_screen_idle(const std::vector<std::string>& environment) {
    x_server server(true, "1920x1080x24");
    if (!server.ok()) give_up(server.error());
    child_process process = server.launch(SNARKWOBBLE_PROGRAM, {}, environment);
    const x_window w = server.find_window(snarkwobble::window_caption, std::chrono::seconds(30));
    if (w == 0) give_up("full screen: no window");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the first screen is up
    server.focus(w);
    server.press_key(XK_Return, ALT);
    if (!server.wait_window_size(w, 1920, 1080, std::chrono::seconds(20))) give_up("full screen: never 1920 x 1080");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the full-screen picture settles
    const idle_cost cost = measure_idle(process.pid(), std::chrono::seconds(20));
    if (!process.running()) give_up("full screen: the program ended");
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return bare_window_main();

    x_server server;
    if (!server.ok()) give_up(server.error());
    const std::string self = self_path();

    // What the program's window shows: the composer's own frames of the
    // first screen and of each prefix of the typed line.
    const expected_frame first = expected_chat_frame({}, false);
    std::vector<std::vector<std::uint32_t>> typed_cells;
    {
        chat_screen screen;
        for (int k = 0; k < key_samples; ++k) {
            screen.typing += static_cast<char>('a' + k % 26);
            typed_cells.push_back(region_of(expected_chat_frame(screen, false), (1 + k) * cell_width, 23 * cell_height,
                                            cell_width, cell_height));
        }
    }
    const subject program{"program",
                          [](const x_server& s) {
                              return s.launch(SNARKWOBBLE_PROGRAM, {"-geometry", "640x400+0+0"});
                          },
                          snarkwobble::window_caption,
                          0,
                          0,
                          640,
                          cell_height,
                          region_of(first, 0, 0, 640, cell_height),
                          [&](int k) { return typed_cells[static_cast<std::size_t>(k)]; }};
    const subject bare{"bare window",
                       [&](const x_server& s) { return s.launch(self, {"--bare-window"}); },
                       bare_caption,
                       0,
                       0,
                       23 * cell_width,
                       cell_height,
                       white_region(23 * cell_width, cell_height),
                       [](int) { return white_region(cell_width, cell_height); }};

    std::printf("window benchmark on a private Xvfb %s\n", server.display_name().c_str());
    std::fflush(stdout);
    const summary program_startup = summarise(measure_startup(server, program));
    const summary bare_startup = summarise(measure_startup(server, bare));

    // Both at their prompt at once; the key samples first, then the idle period.
    child_process program_process = program.launch(server);
    child_process bare_process = bare.launch(server);
    // xterm with its own fixed 6 x 13 font, at a shell with an empty prompt
    // (so the first key echoes at the first cell), placed apart.
    const char* const xterm_title = "xterm beside";
    child_process xterm_process = server.launch("xterm", {"-T", xterm_title, "-geometry", "80x25+660+0", "-fn", "fixed",
                                                          "+sb", "-e", "env", "PS1=", "sh", "-i"});
    const x_window program_window = server.find_window(program.caption, std::chrono::seconds(30));
    const x_window bare_window = server.find_window(bare.caption, std::chrono::seconds(30));
    const x_window xterm_window = server.find_window(xterm_title, std::chrono::seconds(30));
    if (program_window == 0 || bare_window == 0) give_up("no window to type into");
    if (xterm_window == 0) give_up("xterm did not open");
    if (!wait_region(server.connection(), program_window, 0, 0, 640, cell_height, program.hint,
                     std::chrono::seconds(30)))
        give_up("the program's first screen never showed");

    server.focus(program_window);
    const summary program_keys = summarise(measure_key_to_pixel(server, program, program_window));
    server.focus(bare_window);
    const summary bare_keys = summarise(measure_key_to_pixel(server, bare, bare_window));
    server.focus(xterm_window);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the shell is at its prompt
    // Inside xterm's 2-pixel border: row 1 of 6 x 13 cells.
    const summary xterm_keys = summarise(measure_xterm_keys(server, xterm_window, 6, 13, 2, 2));
    server.focus(program_window);

    std::this_thread::sleep_for(std::chrono::seconds(1));  // the last echo settles
    const pid_t pids[3] = {program_process.pid(), bare_process.pid(), xterm_process.pid()};
    double cpu_before[3], cpu_after[3];
    long switches_before[3], switches_after[3];
    for (int i = 0; i < 3; ++i) cpu_before[i] = cpu_seconds(pids[i]), switches_before[i] = context_switches(pids[i]);
    const auto threads_before = thread_times(program_process.pid());
    const auto switches_before_by_thread = switches_by_thread(program_process.pid());
    const auto idle_start = clock_type::now();
    std::this_thread::sleep_for(idle_period);
    const double idle_seconds = std::chrono::duration<double>(clock_type::now() - idle_start).count();
    for (int i = 0; i < 3; ++i) cpu_after[i] = cpu_seconds(pids[i]), switches_after[i] = context_switches(pids[i]);
    double idle[3], wakeups[3];
    for (int i = 0; i < 3; ++i) {
        idle[i] = 100.0 * (cpu_after[i] - cpu_before[i]) / idle_seconds;
        wakeups[i] = static_cast<double>(switches_after[i] - switches_before[i]) / idle_seconds;
    }
    if (!program_process.running()) give_up("the program ended during the idle period");
    const auto threads_after = thread_times(program_process.pid());
    const auto switches_after_by_thread = switches_by_thread(program_process.pid());

    std::printf("\n  %-14s %-8s %10s %10s %10s %11s   %s\n", "measure", "figure", "program", "bare", "xterm", "ratio",
                "target (ratio: program / bare)");
    print_row("start-up ms", "median", program_startup.median, bare_startup.median, 0, "");
    print_row("start-up ms", "worst", program_startup.worst, bare_startup.worst, 0, "<= 1300 ms");
    print_row("key to pixel", "median", program_keys.median, bare_keys.median, xterm_keys.median, "<= 5 ms");
    print_row("key to pixel", "p95", program_keys.p95, bare_keys.p95, xterm_keys.p95, "<= 15 ms");
    print_row("idle cpu %", "30 s", idle[0], idle[1], idle[2], "<= 0.5 % of one core");
    print_row("wakeups / s", "30 s", wakeups[0], wakeups[1], wakeups[2], "<= 10");
    std::printf(
        "\n  %d start-ups (at random phases of the wall-clock second) and %d key samples each;\n"
        "  read-backs of the cells concerned only.\n",
        startup_runs, key_samples);
    // Thread ids rise in the order the threads were made: the window
    // thread, then those start-up makes, then any the libraries make.
    std::printf(
        "\n  the program's idle time by thread, numbered in the order they were made; threads\n"
        "  that used none left out (%% of one core):\n");
    int order = 0;
    for (const auto& [id, after] : threads_after) {
        const auto before = threads_before.find(id);
        const double used = after.seconds - (before != threads_before.end() ? before->second.seconds : 0.0);
        if (used > 0) std::printf("    #%-3d %-16s %6.2f %%\n", order, after.name.c_str(), 100.0 * used / idle_seconds);
        ++order;
    }

    print_wakeups_by_thread(switches_before_by_thread, switches_after_by_thread, idle_seconds);

    const std::vector<double> phases = measure_blink_phases(server, program_window, std::chrono::seconds(5));
    const summary blink = summarise(phases);
    std::printf(
        "\n  blink phase from the window's pixels over 5 s (%zu phases): shortest %.1f ms, median %.1f ms,"
        " longest %.1f ms   (target 267 +- 20 ms)\n",
        phases.size(), phases.empty() ? 0.0 : *std::min_element(phases.begin(), phases.end()), blink.median,
        blink.worst);
    std::fflush(stdout);
    program_process.kill_now();
    bare_process.kill_now();
    xterm_process.kill_now();

    // Full screen, with the software rasteriser's threads as the program
    // chooses (none beside the window thread) and as the driver would have
    // them (one a core) when the user asks for that.
    const idle_cost full_default = measure_full_screen_idle({});
    const std::string one_a_core = "LP_NUM_THREADS=" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    const idle_cost full_threads = measure_full_screen_idle({one_a_core});
    std::printf("\n  full screen 1920 x 1080 (stretched), idle at the prompt for 20 s:\n");
    std::printf("    rasteriser on the window thread        %6.2f %% cpu %8.1f wakeups / s   (target <= 3 %%)\n",
                full_default.cpu, full_default.wakeups);
    std::printf("    %-38s %6.2f %% cpu %8.1f wakeups / s\n", one_a_core.c_str(), full_threads.cpu,
                full_threads.wakeups);
    return 0;
}
