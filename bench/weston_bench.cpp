// The program under one private weston (headless, pixman, XWayland on), its
// Wayland window beside its X11 window through XWayland, and beside a bare
// wl_shm window (tests/wayland/shm_client.c) as the baseline, all measured in
// the same run from the compositor's screenshots and /proc:
//   key to pixel  the seat's key press to the first screenshot showing it
//                 (the screenshot waits for the next repaint, so the
//                 compositor's 60 Hz frame period is in every figure alike)
//   key to commit the press to the window's next surface commit, timed
//                 inside the compositor: the client's own part, finer
//   idle cost     user + system CPU time at the prompt, % of one core, and
//                 wakeups a second over every thread; for the X11 window
//                 also the XWayland server's
// A benchmark, not a test: it prints figures and ratios, and fails only when
// it cannot measure.
#include <dirent.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/process_stats.h"
#include "chat/chat.h"
#include "tests/support/chat_screen.h"
#include "tests/wayland/weston_harness.h"

namespace {

using namespace snarkwobble::bench;

using namespace snarkwobble::testing;
using clock_type = std::chrono::steady_clock;
using milliseconds_double = std::chrono::duration<double, std::milli>;

constexpr int key_samples = 40;
constexpr auto idle_period = std::chrono::seconds(20);
const std::string caption = snarkwobble::window_caption;

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "weston_bench: %s\n", why.c_str());
    std::exit(1);
}

// The process named `name` whose parent is `parent`; 0 when none.
pid_t child_named(pid_t parent, const std::string& name) {
    for (const process_entry& p : processes())
        if (p.parent == parent && p.command == name) return p.pid;
    return 0;
}

// ---------------------------------------------------------------------------
// Figures.

struct summary {
    double median = 0, p90 = 0, worst = 0;
};
summary summarise(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.9), samples.back()};
}

// The rectangle (x, y, w, h) of a frame.
std::vector<std::uint32_t> region_of(const expected_frame& frame, int x, int y, int w, int h) {
    std::vector<std::uint32_t> part;
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column)
            part.push_back(frame.pixels[static_cast<std::size_t>(row) * frame.width + column]);
    return part;
}

// Where the frame's top left lies on the output: the X11 window's surface
// under XWayland holds the frame weston draws around it.
std::optional<std::pair<int, int>> locate(const screen_image& shot, const expected_frame& frame, int x0, int y0, int x1,
                                          int y1) {
    for (int y = std::max(y0, 0); y <= std::min(y1, shot.height - frame.height); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, shot.width - frame.width); ++x) {
            bool equal = true;
            for (int row = 0; row < frame.height && equal; row += 7)
                for (int column = 0; column < frame.width && equal; column += 3)
                    equal = shot.at(x + column, y + row) ==
                            frame.pixels[static_cast<std::size_t>(row) * frame.width + column];
            if (equal) return std::pair{x, y};
        }
    return std::nullopt;
}

// A window measured: where it shows on the output and what a key gives.
struct subject {
    std::string name;
    child_process process;
    int x = 0, y = 0;  // where its picture starts on the output
    // The rectangle the k-th key (0-based) changes, and what it shows then.
    std::function<std::vector<std::uint32_t>(int)> after_key;
    int cell_x = 0, cell_y = 0, cell_width = 8, cell_height = 16;
    std::function<std::pair<int, int>(int)> cell_of;  // the cell's place for key k
    int focus_x = 0, focus_y = 0;                     // a point inside it for a click
    std::vector<double> key_ms, commit_ms;
    std::string title;
    double cpu = 0, wakeups = 0;
};

// The letter typed by the k-th key, and its evdev code.
char letter_of(int k) { return static_cast<char>('a' + k % 26); }
int code_of(char letter) {
    static const int codes[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                  KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                  KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    return codes[letter - 'a'];
}

void measure_keys(const weston_server& weston, subject& s) {
    weston.click(s.focus_x, s.focus_y);
    weston.move_pointer(weston.settings().width - 1, weston.settings().height - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int k = 0; k < key_samples; ++k) {
        const auto [x, y] = s.cell_of(k);
        const std::vector<std::uint32_t> wanted = s.after_key(k);
        const int code = code_of(letter_of(k));
        const auto pressed = clock_type::now();
        weston.key_event(code, true);
        std::optional<clock_type::time_point> shown;
        while (clock_type::now() - pressed < std::chrono::seconds(5)) {
            if (weston.screenshot(x, y, s.cell_width, s.cell_height).pixels == wanted) {
                shown = clock_type::now();
                break;
            }
        }
        weston.key_event(code, false);
        if (!shown) give_up(s.name + ": key " + std::to_string(k) + " never showed");
        s.key_ms.push_back(milliseconds_double(*shown - pressed).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // The same keys again (the line goes on), timed to the commit. The
    // window measured is on top, so it is the first of its title.
    for (int k = key_samples; k < 2 * key_samples; ++k) {
        const int code = code_of(letter_of(k));
        const std::optional<double> ms = weston.key_to_commit_ms(code, s.title);
        weston.key_event(code, false);
        if (!ms) give_up(s.name + ": no commit after key " + std::to_string(k));
        s.commit_ms.push_back(*ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

}  // namespace

int main() {
    if (const std::string why = weston_missing(); !why.empty()) give_up(why);
    weston_settings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.repeat_rate = 0;  // one character a press, however long the wait
    settings.xwayland = true;
    weston_server weston(settings);
    if (!weston.ok()) give_up(weston.error());

    std::vector<subject> subjects(3);
    // The Wayland window: its surface is the picture.
    subject& native = subjects[0];
    native.name = "Wayland window";
    native.title = caption;
    native.process = weston.launch(SNARKWOBBLE_PROGRAM, {"--wayland"});
    // The X11 window through XWayland.
    subject& x11 = subjects[1];
    x11.name = "X11 via XWayland";
    x11.title = caption;
    x11.process = weston.launch(SNARKWOBBLE_PROGRAM, {"--x11"}, {"WAYLAND_DISPLAY="});
    // The baseline: a bare wl_shm window that fills itself anew per key.
    subject& bare = subjects[2];
    bare.name = "bare wl_shm window";
    bare.title = "harness client";
    bare.process = weston.launch(SNARKWOBBLE_SHM_CLIENT);

    const expected_frame first = expected_chat_frame({}, false), first_shown = expected_chat_frame({}, true);
    const auto program_key = [](int k, bool phase) {
        chat_screen screen;
        for (int i = 0; i <= k; ++i) screen.typing += letter_of(i);
        return expected_chat_frame(screen, phase);
    };
    for (subject* s : {&native, &x11}) {
        // The typed cell: row 24, column 2 + k; the cursor has moved on from it.
        s->cell_of = [s](int k) { return std::pair{s->x + 8 * (1 + k), s->y + 23 * 16}; };
        s->after_key = [program_key](int k) { return region_of(program_key(k, false), 8 * (1 + k), 23 * 16, 8, 16); };
    }
    bare.cell_width = 16;
    bare.cell_height = 16;
    bare.cell_of = [&bare](int) { return std::pair{bare.x + 50, bare.y + 40}; };
    bare.after_key = [](int k) {
        const std::uint32_t code = static_cast<std::uint32_t>(code_of(letter_of(k)));
        return std::vector<std::uint32_t>(16 * 16, 0xFF000000u | (code << 16) | (code << 8) | code);
    };

    // Where each one shows.
    const auto bound = clock_type::now() + std::chrono::seconds(60);
    std::optional<wayland_window> native_window, x11_window, bare_window;
    while (clock_type::now() < bound && !(native_window && x11_window && bare_window)) {
        for (const wayland_window& w : weston.windows()) {
            if (w.title == caption && w.app_id == "snarkwobble") native_window = w;
            if (w.title == caption && w.app_id != "snarkwobble") x11_window = w;
            if (w.title == "harness client") bare_window = w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!native_window) give_up("no Wayland window; output: " + native.process.output());
    if (!x11_window) give_up("no X11 window; output: " + x11.process.output());
    if (!bare_window) give_up("no bare window");
    native.x = native_window->x;
    native.y = native_window->y;
    bare.x = bare_window->x;
    bare.y = bare_window->y;
    std::optional<std::pair<int, int>> x11_place;
    for (int attempt = 0; attempt < 200 && !x11_place; ++attempt) {
        const screen_image shot = weston.screenshot();
        for (const expected_frame* f : {&first, &first_shown})
            if (!x11_place)
                x11_place = locate(shot, *f, x11_window->x, x11_window->y, x11_window->x + x11_window->width - 640,
                                   x11_window->y + x11_window->height - 400);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!x11_place) give_up("the X11 window's picture was not found in its surface");
    x11.x = x11_place->first;
    x11.y = x11_place->second;
    for (subject& s : subjects) {
        s.focus_x = s.x + 20;
        s.focus_y = s.y + 20;
    }
    // The windows overlap where weston placed them: each is raised by the
    // click that gives it the keyboard, and measured while on top.
    for (subject& s : subjects) measure_keys(weston, s);

    // Idle: all at their prompt (or at rest) at once.
    const pid_t xwayland = child_named(weston.pid(), "Xwayland");
    std::vector<double> cpu_before, cpu_after;
    std::vector<long> switches_before, switches_after;
    std::vector<pid_t> pids;
    for (subject& s : subjects) pids.push_back(s.process.pid());
    if (xwayland > 0) pids.push_back(xwayland);
    pids.push_back(weston.pid());
    for (pid_t p : pids) cpu_before.push_back(cpu_seconds(p)), switches_before.push_back(context_switches(p));
    const auto native_threads_before = switches_by_thread(native.process.pid()),
               x11_threads_before = switches_by_thread(x11.process.pid());
    const auto idle_start = clock_type::now();
    std::this_thread::sleep_for(idle_period);
    const double seconds = std::chrono::duration<double>(clock_type::now() - idle_start).count();
    for (pid_t p : pids) cpu_after.push_back(cpu_seconds(p)), switches_after.push_back(context_switches(p));
    const auto native_threads_after = switches_by_thread(native.process.pid()),
               x11_threads_after = switches_by_thread(x11.process.pid());
    const auto cpu = [&](std::size_t i) { return 100.0 * (cpu_after[i] - cpu_before[i]) / seconds; };
    const auto wakeups = [&](std::size_t i) {
        return static_cast<double>(switches_after[i] - switches_before[i]) / seconds;
    };

    std::printf("weston %dx%d headless, pixman; %d key samples each; idle %lld s, all at once\n\n", settings.width,
                settings.height, key_samples, static_cast<long long>(idle_period.count()));
    std::printf("  %-22s %28s %28s %12s %12s\n", "", "key to pixel ms (p90/worst)", "key to commit ms (p90/worst)",
                "idle cpu %", "wakeups / s");
    const summary base = summarise(bare.key_ms), base_commit = summarise(bare.commit_ms);
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const summary k = summarise(subjects[i].key_ms), c = summarise(subjects[i].commit_ms);
        std::printf("  %-22s %10.1f (%6.1f / %6.1f) %10.2f (%6.2f / %6.2f) %12.3f %12.1f\n", subjects[i].name.c_str(),
                    k.median, k.p90, k.worst, c.median, c.p90, c.worst, cpu(i), wakeups(i));
    }
    std::size_t next = subjects.size();
    if (xwayland > 0) {
        std::printf("  %-22s %28s %28s %12.3f %12.1f\n", "XWayland server", "", "", cpu(next), wakeups(next));
        ++next;
    }
    std::printf("  %-22s %28s %28s %12.3f %12.1f\n", "weston (all of them)", "", "", cpu(next), wakeups(next));
    std::printf(
        "\n  ratios, same run: key to pixel (median) Wayland / bare %.2f, X11 via XWayland / bare %.2f, "
        "Wayland / X11 %.2f\n",
        summarise(native.key_ms).median / base.median, summarise(x11.key_ms).median / base.median,
        summarise(native.key_ms).median / summarise(x11.key_ms).median);
    std::printf("  key to commit (median): Wayland / bare %.2f, X11 via XWayland / bare %.2f, Wayland / X11 %.2f\n",
                summarise(native.commit_ms).median / base_commit.median,
                summarise(x11.commit_ms).median / base_commit.median,
                summarise(native.commit_ms).median / summarise(x11.commit_ms).median);
    std::printf("  idle: Wayland %.3f %% cpu, %.1f wakeups/s; X11 %.3f %% cpu, %.1f wakeups/s (+ XWayland's)\n", cpu(0),
                wakeups(0), cpu(1), wakeups(1));
    // Thread ids in the order the threads were made: the window thread
    // first, then the program, event timer and display threads.
    for (const auto& [name, before, after] : {std::tuple{native.name, &native_threads_before, &native_threads_after},
                                              std::tuple{x11.name, &x11_threads_before, &x11_threads_after}}) {
        std::printf("\n  %s, idle wakeups / s by thread in the order made:", name.c_str());
        for (const auto& [id, thread] : *after) {
            const auto earlier = before->find(id);
            const long counted = thread.switches - (earlier != before->end() ? earlier->second.switches : 0);
            std::printf("  %s %.1f", thread.name.c_str(), static_cast<double>(counted) / seconds);
        }
    }
    std::printf("\n");
    for (subject& s : subjects)
        if (!s.process.running()) give_up(s.name + " ended during the run");
    return 0;
}
