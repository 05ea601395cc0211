/*
 * Runs a headless weston in a private directory under /tmp and drives it from tests over a Unix
 * socket with one-line text commands. Input, window queries and screenshots go through
 * weston_server::command, which reads answer lines up to "ok" or an "error" line and keeps unread
 * bytes in pending_. The constructor brings weston up in stages under one deadline. A failed stage
 * leaves its reason in error_ and control_fd_ negative, and command then sends nothing. Tests
 * usually launch a client, wait for its window by title, send input and compare pixels. Free
 * functions beside the class look up processes in /proc and search images.
 */
#include "tests/wayland/weston_harness.h"

#include <dirent.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace snarkwobble::testing {

namespace {

using clock_type = std::chrono::steady_clock;

// How long one command may take before the compositor counts as hung.
constexpr int command_bound_ms = 20000;

bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// The US layout's key for an ASCII character, and whether it takes Shift.
struct us_key {
    // Zero means that the character has no key here; type_text skips such characters.
    int code = 0;
    bool shift = false;
};

// Works because the kernel numbers the keys of one row consecutively, so a character's place in
// its row is added to the code of the row's first key. 'e' is at offset 2 in the second row, which
// gives KEY_Q + 2 = 16 + 2 = 18, KEY_E. '%' is at offset 4 in the first shifted row, which gives
// KEY_1 + 4, KEY_5 with Shift. A plain row and its shifted row must therefore list their keys in
// the same order.
us_key us_key_of(char c) {
    static const char* const rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./"};
    static const char* const shifted_rows[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?"};
    static const int first_code[] = {KEY_1, KEY_Q, KEY_A, KEY_Z};
    for (int r = 0; r < 4; ++r) {
        // strchr also finds the terminating zero of a string, so '\0' has to be ruled out or it
        // would count as a key just past the row's end.
        if (const char* at = std::strchr(rows[r], c); at != nullptr && c != '\0')
            return {first_code[r] + static_cast<int>(at - rows[r]), false};
        if (const char* at = std::strchr(shifted_rows[r], c); at != nullptr && c != '\0')
            return {first_code[r] + static_cast<int>(at - shifted_rows[r]), true};
    }
    switch (c) {
        case ' ': return {KEY_SPACE, false};
        case '`': return {KEY_GRAVE, false};
        case '~': return {KEY_GRAVE, true};
        case '\\': return {KEY_BACKSLASH, false};
        case '|': return {KEY_BACKSLASH, true};
        case '\n': return {KEY_ENTER, false};
        default: return {};
    }
}

// mkdtemp fills in the X's in place, hence the writable array, and makes the directory accessible
// to its owner alone, as XDG_RUNTIME_DIR requires. The path is kept short because a socket path
// has to fit in sun_path. An empty string means failure.
std::string make_runtime_dir() {
    char name[] = "/tmp/snarkwobble-weston-XXXXXX";
    return mkdtemp(name) != nullptr ? std::string(name) : std::string();
}

// The same colour as background-color in weston_ini, in the ARGB form that screenshot() builds.
// The constructor waits for this exact value, so the two must change together.
constexpr std::uint32_t background_colour = 0xFF204060u;

std::string weston_ini(const weston_settings& s) {
    std::ostringstream ini;
    // No screen lock or blanking on an idle seat; no panel, a plain
    // background; no animation that would put half-drawn frames on screen.
    ini << "[core]\nidle-time=0\nrequire-input=false\n";
    if (s.xwayland) ini << "xwayland=true\n";
    ini << "[shell]\nanimation=none\nstartup-animation=none\nclose-animation=none\nfocus-animation=none\n"
           "panel-position=none\nbackground-color=0xff204060\nlocking=false\n";
    ini << "[keyboard]\nkeymap_layout=us\nrepeat-rate=" << s.repeat_rate << "\nrepeat-delay=" << s.repeat_delay << "\n";
    return ini.str();
}

}  // namespace

// An empty string means that both weston and the module were found; otherwise the text says what
// to install or build.
std::string weston_missing() {
    if (!executable(SNARKWOBBLE_WESTON)) return "weston is not installed (Debian package weston)";
    // A module is loaded, not executed, so being readable is enough.
    if (!executable(SNARKWOBBLE_WESTON_MODULE) && access(SNARKWOBBLE_WESTON_MODULE, R_OK) != 0)
        return std::string("the tests' weston module is not built: ") + SNARKWOBBLE_WESTON_MODULE;
    return {};
}

screen_image screen_image::crop(int x, int y, int w, int h) const {
    screen_image part;
    part.width = w;
    part.height = h;
    // Parts of the region outside the image stay 0. Screenshot pixels have alpha 0xFF, so the
    // padding never equals a real one: crop(-1, 0, 2, 1) gives a 0 followed by the pixel at (0,
    // 0).
    part.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column) {
            const int sx = x + column, sy = y + row;
            if (sx >= 0 && sy >= 0 && sx < width && sy < height)
                part.pixels[static_cast<std::size_t>(row) * w + column] = at(sx, sy);
        }
    return part;
}

namespace {

// Returns nothing when the process has gone or the line can't be parsed.
std::optional<process_entry> read_process(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name stands in parentheses and may itself hold spaces and parentheses, so the
    // last ')' ends it. "42 (a) b) S 1 42" gives the command "a) b", state S, parent 1 and group
    // 42.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    process_entry p;
    p.pid = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
    p.command = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    long parent = 0, group = 0;
    fields >> p.state >> parent >> group;
    p.parent = static_cast<pid_t>(parent);
    p.group = static_cast<pid_t>(group);
    return p;
}

}  // namespace

// Not a snapshot of one instant: processes may start or end during the walk, and one that ends
// before its stat file is read is left out. An unreadable /proc gives an empty list.
std::vector<process_entry> processes() {
    std::vector<process_entry> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        // Process directories are named by pid, which has no leading zero; other entries of /proc
        // start with a letter or a dot.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        if (auto p = read_process(entry->d_name)) found.push_back(*p);
    }
    closedir(proc);
    return found;
}

// Zombies are left out, since they have ended and only wait for their parent to collect them.
std::vector<pid_t> running_in_group(pid_t group) {
    std::vector<pid_t> found;
    for (const process_entry& p : processes())
        if (p.group == group && p.state != 'Z') found.push_back(p.pid);
    return found;
}

// Polls /proc instead of using waitpid, so it also works for processes that are not children of
// this one, and it collects no exit status. A zombie counts as ended. The state is read before the
// clock, so a bound of zero still looks once.
bool wait_ended(pid_t pid, std::chrono::milliseconds bound) {
    const auto end = clock_type::now() + bound;
    for (;;) {
        const std::optional<process_entry> p = read_process(std::to_string(pid));
        if (!p || p->state == 'Z') return true;
        if (clock_type::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Finds an exact copy of needle whose top left corner lies within x0..x1 and y0..y1, both ends
// included. The topmost match wins, then the leftmost.
std::optional<std::pair<int, int>> locate(const screen_image& haystack, const screen_image& needle, int x0, int y0,
                                          int x1, int y1) {
    if (needle.width <= 0 || needle.height <= 0) return std::nullopt;
    // The limits keep needle inside haystack: with widths 10 and 4, x goes no further than 6. A
    // needle larger than haystack makes a limit negative, so nothing is compared.
    for (int y = std::max(y0, 0); y <= std::min(y1, haystack.height - needle.height); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, haystack.width - needle.width); ++x) {
            bool equal = true;
            for (int row = 0; row < needle.height && equal; ++row)
                equal = std::equal(needle.pixels.begin() + static_cast<std::ptrdiff_t>(row) * needle.width,
                                   needle.pixels.begin() + static_cast<std::ptrdiff_t>(row + 1) * needle.width,
                                   haystack.pixels.begin() + static_cast<std::ptrdiff_t>(y + row) * haystack.width + x);
            if (equal) return std::pair{x, y};
        }
    return std::nullopt;
}

// Does not report failure by throwing when weston is missing or fails to come up; error_ then
// holds the reason, with weston's log where there is one.
weston_server::weston_server(const weston_settings& settings) : settings_(settings) {
    if (std::string missing = weston_missing(); !missing.empty()) {
        error_ = missing;
        return;
    }
    runtime_dir_ = make_runtime_dir();
    if (runtime_dir_.empty()) {
        error_ = "no runtime directory";
        return;
    }
    socket_name_ = "wayland-test";
    control_path_ = runtime_dir_ + "/control";
    const std::string config = runtime_dir_ + "/weston.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // weston starts and reads it.
    std::ofstream(config) << weston_ini(settings);

    child_process::options o;
    o.path = SNARKWOBBLE_WESTON;
    o.args = {"--backend=headless-backend.so",
              "--use-pixman",
              "--width=" + std::to_string(settings.width),
              "--height=" + std::to_string(settings.height),
              "--scale=" + std::to_string(settings.scale),
              "--socket=" + socket_name_,
              "--config=" + config,
              "--idle-time=0",
              "--debug",
              std::string("--modules=") + SNARKWOBBLE_WESTON_MODULE};
    if (settings.xwayland) o.args.push_back("--xwayland");
    o.extra_env = {"XDG_RUNTIME_DIR=" + runtime_dir_, "SNARKWOBBLE_WESTON_CONTROL=" + control_path_,
                   "SNARKWOBBLE_WESTON_PARENT=" + std::to_string(getpid()), "WAYLAND_DISPLAY=", "WAYLAND_SOCKET="};
    weston_ = child_process(o);
    if (!weston_.started()) {
        error_ = "weston did not start";
        return;
    }

    // Ready when the control socket answers and the client socket is there.
    const auto end = clock_type::now() + std::chrono::seconds(30);
    // Leaves early if weston exits, so that a failed start doesn't use up the whole deadline.
    while (clock_type::now() < end && weston_.running()) {
        // Each attempt takes a new socket, because POSIX leaves a socket's state unspecified after
        // a failed connect.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", control_path_.c_str());
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            std::filesystem::exists(runtime_dir_ + "/" + socket_name_)) {
            control_fd_ = fd;
            break;
        }
        // Also reached when the control socket answered but the client socket wasn't there yet;
        // that connection is dropped and made again.
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (control_fd_ < 0) {
        error_ = "weston did not come up; its log:\n" + weston_.output();
        return;
    }
    if (settings.xwayland) {
        // weston names the X display it listens on in its log.
        const std::string mark = "xserver listening on display ";
        while (clock_type::now() < end) {
            const std::string text = weston_.output();
            // The name runs up to the next white space, so "xserver listening on display :1"
            // followed by a newline gives ":1".
            if (const auto at = text.find(mark); at != std::string::npos) {
                std::size_t stop = at + mark.size();
                while (stop < text.size() && !std::isspace(static_cast<unsigned char>(text[stop]))) ++stop;
                x_display_ = text.substr(at + mark.size(), stop - at - mark.size());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (x_display_.empty()) {
            error_ = "XWayland did not come up; weston's log:\n" + weston_.output();
            close(control_fd_);
            // With -1 here, later commands send nothing and the destructor doesn't close the
            // descriptor a second time.
            control_fd_ = -1;
            return;
        }
    }
    // The pointer out of the way of windows, in the bottom right corner.
    move_pointer(settings.width - 1, settings.height - 1);
    // Ready for tests once the shell has drawn its background.
    while (clock_type::now() < end) {
        const screen_image shot = screenshot();
        // A failed screenshot has no pixels, so this must be checked before at(0, 0).
        if (!shot.pixels.empty() && shot.at(0, 0) == background_colour) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "the shell drew no background; weston's log:\n" + weston_.output();
    close(control_fd_);
    control_fd_ = -1;
}

weston_server::~weston_server() {
    if (control_fd_ >= 0) close(control_fd_);
    // weston goes before the directory that holds its sockets and configuration.
    weston_.kill_now();
    if (!runtime_dir_.empty()) {
        // The error_code form keeps a failed removal from throwing, which would end the program
        // from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
    }
}

// Starts a client of this compositor, with its Wayland socket, its runtime directory and, under
// XWayland, its X display. The caller owns the returned process. The caller's own environment
// entries come after the ones added here.
child_process weston_server::launch(const std::string& path, const std::vector<std::string>& args,
                                    std::vector<std::string> extra_env) const {
    child_process::options o;
    o.path = path;
    o.args = args;
    o.display = x_display_;
    extra_env.insert(extra_env.begin(), {"WAYLAND_DISPLAY=" + socket_name_, "XDG_RUNTIME_DIR=" + runtime_dir_});
#if defined(__SANITIZE_ADDRESS__)
    // The leak check of a program built alike skips what system libraries
    // keep till exit (see the file).
    extra_env.insert(extra_env.begin(), std::string("LSAN_OPTIONS=suppressions=") + SNARKWOBBLE_LSAN_SUPPRESSIONS);
#endif
    o.extra_env = std::move(extra_env);
    return child_process(o);
}

// Sends one line and collects the answer without its closing "ok", so a command with nothing to
// report gives an empty list. An answer that fails has its "error" line last, after any lines
// already received. Answers carry no mark of the command they belong to, so one call has to finish
// before another starts.
std::vector<std::string> weston_server::command(const std::string& line) const {
    std::vector<std::string> answer;
    if (control_fd_ < 0) return answer;
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a write to a dead compositor into a failed call; otherwise SIGPIPE would
    // by default end the test program.
    if (send(control_fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return answer;
    const auto end = clock_type::now() + std::chrono::milliseconds(command_bound_ms);
    for (;;) {
        // Complete lines are used up before waiting for more, since one read may bring several. An
        // unfinished tail stays in pending_: after "window 1\nwin" the "win" waits for the rest of
        // its line.
        for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
            std::string got = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            if (got == "ok") return answer;
            if (got.rfind("error", 0) == 0) {
                answer.push_back(got);
                return answer;
            }
            answer.push_back(got);
        }
        // The bound covers the whole answer, not each read, so a slow trickle of lines can't
        // extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
        pollfd p{control_fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        const ssize_t n = read(control_fd_, buffer, sizeof buffer);
        // Zero means that the compositor closed the connection, a negative value that the read
        // failed.
        if (n <= 0) break;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    answer.push_back("error no answer from the compositor");
    return answer;
}

void weston_server::key_event(int code, bool pressed) const {
    command("key " + std::to_string(code) + (pressed ? " 1" : " 0"));
}

// Modifiers go down in the given order and come up in reverse, as on a real keyboard, so all of
// them are held while the key is pressed and released.
void weston_server::press_key(int code, std::vector<int> modifiers) const {
    for (int m : modifiers) key_event(m, true);
    key_event(code, true);
    key_event(code, false);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) key_event(*m, false);
}

// Each shifted character gets its own press and release of Shift. "A!" presses Shift with KEY_A,
// then Shift with KEY_1.
void weston_server::type_text(const std::string& text) const {
    for (char c : text) {
        const us_key key = us_key_of(c);
        if (key.code == 0) continue;
        if (key.shift)
            press_key(key.code, {KEY_LEFTSHIFT});
        else
            press_key(key.code);
    }
}

// The compositor's figure is divided by 1000 to give milliseconds: "commit 12500" gives 12.5. The
// 7 skips "commit ". Any other answer, an error included, gives nothing.
std::optional<double> weston_server::key_to_commit_ms(int code, const std::string& title) const {
    const std::vector<std::string> answer = command("keycommit " + std::to_string(code) + " " + title);
    if (answer.size() != 1 || answer[0].rfind("commit ", 0) != 0) return std::nullopt;
    return std::strtod(answer[0].c_str() + 7, nullptr) / 1000.0;
}

bool weston_server::count_commits(const std::string& title) const { return command("count " + title).empty(); }

// Both numbers must be there: "counted 12 9" gives 12 commits and 9 frame callbacks, while an
// error line matches neither and gives nothing.
std::optional<weston_server::commit_counts> weston_server::counted() const {
    const std::vector<std::string> answer = command("counted");
    commit_counts counts;
    if (answer.size() != 1 ||
        std::sscanf(answer[0].c_str(), "counted %ld %ld", &counts.commits, &counts.frame_callbacks) != 2)
        return std::nullopt;
    return counts;
}

// Coordinates are those of the unscaled screen, settings_.width by settings_.height, unlike
// screenshot(), whose region is in scaled pixels.
void weston_server::move_pointer(double x, double y) const {
    command("motion " + std::to_string(x) + " " + std::to_string(y));
}

void weston_server::button_event(int code, bool pressed) const {
    command("button " + std::to_string(code) + (pressed ? " 1" : " 0"));
}

// The pointer moves first, so that the press lands at the new place.
void weston_server::click(double x, double y) const {
    move_pointer(x, y);
    button_event(BTN_LEFT, true);
    button_event(BTN_LEFT, false);
}

// Reads lines such as "window 10 20 300 200 1 0 1", a tab, the title, a tab and the app id: a 300
// by 200 window at (10, 20) with buffer scale 1, not fullscreen, activated. Tabs separate the
// texts because a title may contain spaces. Lines of another form, an error among them, are
// skipped.
std::vector<wayland_window> weston_server::windows() const {
    std::vector<wayland_window> found;
    for (const std::string& line : command("windows")) {
        if (line.rfind("window ", 0) != 0) continue;
        wayland_window w;
        const auto tab = line.find('\t');
        const auto second_tab = line.find('\t', tab + 1);
        if (tab == std::string::npos || second_tab == std::string::npos) continue;
        std::istringstream numbers(line.substr(7, tab - 7));
        int fullscreen = 0, activated = 0;
        numbers >> w.x >> w.y >> w.width >> w.height >> w.buffer_scale >> fullscreen >> activated;
        w.fullscreen = fullscreen != 0;
        w.activated = activated != 0;
        w.title = line.substr(tab + 1, second_tab - tab - 1);
        w.app_id = line.substr(second_tab + 1);
        found.push_back(w);
    }
    return found;
}

// A window listed with no width yet is passed over, so the caller gets one that has a size. The
// list is read before the clock is checked, so even a bound of zero looks once.
std::optional<wayland_window> weston_server::find_window(const std::string& title,
                                                         std::chrono::milliseconds bound) const {
    const auto end = clock_type::now() + bound;
    do {
        for (const wayland_window& w : windows())
            if (w.title == title && w.width > 0) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (clock_type::now() < end);
    return std::nullopt;
}

// Unlike find_window it does not ask for a size; if that matters, wanted has to check it.
std::optional<wayland_window> weston_server::wait_window(const std::string& title,
                                                         const std::function<bool(const wayland_window&)>& wanted,
                                                         std::chrono::milliseconds bound) const {
    const auto end = clock_type::now() + bound;
    do {
        for (const wayland_window& w : windows())
            if (w.title == title && wanted(w)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (clock_type::now() < end);
    return std::nullopt;
}

// Several windows may share a title, and all of them must be gone.
bool weston_server::wait_window_gone(const std::string& title, std::chrono::milliseconds bound) const {
    const auto end = clock_type::now() + bound;
    do {
        bool there = false;
        for (const wayland_window& w : windows()) there = there || w.title == title;
        if (!there) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (clock_type::now() < end);
    return false;
}

// Title and app id are joined by a tab, in the order in which windows() reads them.
bool weston_server::move_window(const wayland_window& window, int x, int y) const {
    return command("move " + std::to_string(x) + " " + std::to_string(y) + " " + window.title + "\t" + window.app_id)
        .empty();
}

bool weston_server::close_window(const std::string& title) const {
    const std::vector<std::string> answer = command("close " + title);
    return answer.empty();
}

// A width of zero leaves the region out of the command, which asks for the whole screen.
screen_image weston_server::screenshot() const { return screenshot(0, 0, 0, 0); }

// The compositor writes a PPM file, which is read back once the command has been answered. The
// path is the same for each shot, so a new one replaces the last. Any failure gives an image
// without pixels, since the image is filled in only after all the data has been read.
screen_image weston_server::screenshot(int x, int y, int width, int height) const {
    screen_image image;
    const std::string path = runtime_dir_ + "/screenshot.ppm";
    std::string line = "screenshot " + path;
    if (width > 0)
        line += " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
                std::to_string(height);
    if (!command(line).empty()) return image;
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    // From here the two parameters hold the size given in the file. Clearing them keeps the
    // requested size from passing as the file's when the header can't be read.
    width = height = 0;
    file >> magic >> width >> height >> maximum;
    // Exactly one white space byte separates the header from the samples. Left in place, it would
    // shift each colour value by one byte.
    file.get();
    if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255) return image;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    file.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    // A file shorter than its header promises sets the stream's fail state here.
    if (!file) return image;
    image.width = width;
    image.height = height;
    image.pixels.resize(rgb.size() / 3);
    // Packs three bytes into opaque ARGB: 0x20, 0x40, 0x60 become 0xFF204060, the value of
    // background_colour.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = 0xFF000000u | (static_cast<std::uint32_t>(rgb[i * 3]) << 16) |
                          (static_cast<std::uint32_t>(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
    return image;
}

// Window positions are unscaled and screenshots are not, so everything is multiplied by the scale:
// at scale 2, a 100 by 50 window at (10, 20) is the region 200 by 100 at (20, 40).
screen_image weston_server::window_image(const wayland_window& window) const {
    const int n = settings_.scale;
    const int x = window.x * n, y = window.y * n, w = window.width * n, h = window.height * n;
    if (x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= settings_.width * n && y + h <= settings_.height * n)
        return screenshot(x, y, w, h);
    // A window partly off the screen is cut from a full shot, which keeps the image at the
    // window's size with zeros for the hidden part.
    return screenshot().crop(x, y, w, h);
}

// SIGKILL gives weston no chance to shut down in order, so its clients see the connection break.
// The runtime directory stays until the destructor removes it.
void weston_server::kill_compositor() {
    if (control_fd_ >= 0) close(control_fd_);
    control_fd_ = -1;
    // kill() takes zero and negative pids as whole groups of processes, so it must not be called
    // without a started child.
    if (weston_.started()) kill(weston_.pid(), SIGKILL);
    weston_.wait_exit(std::chrono::seconds(10));
}

}  // namespace snarkwobble::testing
