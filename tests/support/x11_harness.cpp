// The X11 test harness: POSIX process control, Xlib and XTEST, kept plain.
#include "tests/support/x11_harness.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs programs against a private Xvfb server and drives them through Xlib and XTEST.
// child_process owns a forked program and its process group; x_server holds one such child for
// Xvfb, one for the window manager if there is any, and the connection its window, key and
// property calls share. The constructor starts the server, connects and then waits for the
// manager; a step that fails sets error_ and leaves no open connection. Waits poll up to a bound,
// and X errors are swallowed, so a window that vanishes midway shows up as a failed or empty
// result. Teardown closes the connection before it kills the server.
extern char** environ;

namespace snarkwobble::testing {

namespace {

using clock_type = std::chrono::steady_clock;

void pause_briefly(std::chrono::milliseconds d = 10ms) { std::this_thread::sleep_for(d); }

// Windows come and go while a test looks at them; their errors are expected.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// execve does not search PATH, so the lookup happens here, before fork, where allocating is still
// allowed. A name with a slash is taken as a path already.
std::string find_in_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Found nowhere: the bare name goes to execve, which normally fails, and the child then ends
    // with 127.
    return name;
}

// Starts `path` with fd 3 bound to `fd3` when it is not -1. Everything the
// child needs is prepared before fork, so the child only makes
// async-signal-safe calls.
pid_t spawn(const child_process::options& o, int fd3, const std::string& output_path) {
    // DISPLAY and every variable named in extra_env are replaced, not
    // repeated: getenv finds the first of two. The desktop's scale of
    // whoever runs the tests must not change the window under test, nor
    // their Wayland session choose another front-end for it; a test that
    // wants either passes it in extra_env.
    const auto replaced = [&](const char* entry) {
        // The lengths take in the '=', so DISPLAY= does not also drop a longer name that begins
        // with DISPLAY.
        if (std::strncmp(entry, "DISPLAY=", 8) == 0 || std::strncmp(entry, "GDK_SCALE=", 10) == 0 ||
            std::strncmp(entry, "WAYLAND_DISPLAY=", 16) == 0)
            return true;
        for (const auto& e : o.extra_env) {
            // An entry "HOME=/tmp/x" compares five characters and so drops the inherited HOME=...
            // but keeps HOMEPAGE=... An entry without '=' replaces nothing, though it is still
            // appended below.
            const std::size_t name = e.find('=');
            if (name != std::string::npos && std::strncmp(entry, e.c_str(), name + 1) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    // With no display given the child gets no DISPLAY at all, as the inherited one has been
    // dropped above; Xvfb itself is started this way.
    if (!o.display.empty()) env.push_back("DISPLAY=" + o.display);
    for (const auto& e : o.extra_env) env.push_back(e);

    const std::string program = find_in_path(o.path);
    // execve wants char* but does not write through it, hence the casts. The pointers lead into
    // `program` and o.args, which must stay unchanged until the exec.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Filled once env is complete: a later push_back could move the strings and leave these
    // pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child leads a process group whose id is its own pid, so a later kill(-pid) reaches its
    // descendants in that group too. After a failed fork the caller gets -1.
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) setpgid(pid, pid);  // also done in the child: no race either way
        return pid;
    }
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    // No O_CREAT: the capture file must exist already, as mkstemp leaves it. Both dup2 calls share
    // this one open file and its offset, so standard output and standard error follow each other
    // instead of overwriting.
    const int out = output_path.empty() ? open("/dev/null", O_WRONLY) : open(output_path.c_str(), O_WRONLY);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    if (fd3 >= 0) {
        // dup2 onto the same number does nothing and would leave close-on-exec set, so the pipe
        // end would vanish at the exec; the flag is cleared by hand. In the other case the copy
        // dup2 makes has the flag off.
        if (fd3 == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(fd3, 3);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be flushed a second time.
    _exit(127);
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Empty when the window is gone, the property is missing, its type is not `type`, or its items are
// not 8 bits wide. The length counts 32-bit units, so at most 4096 * 4 = 16384 bytes are read.
std::string text_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string result;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (actual != None && format == 8) result.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return result;
}

// Depth first, a window before its children, since a manager's frame puts the program's window
// below the top level. XQueryTree lists siblings bottom to top, so of two siblings with the same
// caption the lower is found. The caption should not be empty: a viewable window lacking either
// name would match.
Window search_tree(Display* d, Window w, const std::string& caption, Atom net_wm_name, Atom utf8) {
    XWindowAttributes a;
    // IsViewable also asks that the ancestors are mapped, so a window in a hidden frame does not
    // count. Its children are still searched.
    if (XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable) {
        if (text_property(d, w, net_wm_name, utf8) == caption || text_property(d, w, XA_WM_NAME, XA_STRING) == caption)
            return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = search_tree(d, children[i], caption, net_wm_name, utf8);
        if (children != nullptr) XFree(children);
    }
    return found;
}

// 0 when no key of the map gives the keysym; the callers then skip the key. The answer comes from
// Xlib's cached copy of the map, which set_keyboard_layout refreshes.
KeyCode keycode_of(Display* d, KeySym key) { return XKeysymToKeycode(d, key); }

void fake_key(Display* d, KeySym key, bool pressed) {
    const KeyCode code = keycode_of(d, key);
    if (code == 0) return;
    XTestFakeKeyEvent(d, code, pressed ? True : False, CurrentTime);
    // Returns once the server has handled the event, so that what follows, even from another
    // connection, comes after it.
    XSync(d, False);
}

// Each flag maps to the left-hand key of its kind. A call with `pressed` true needs its match with
// false, or the modifier stays down for later keys.
void modifiers_event(Display* d, unsigned modifiers, bool pressed) {
    if ((modifiers & CTRL) != 0) fake_key(d, XK_Control_L, pressed);
    if ((modifiers & SHIFT) != 0) fake_key(d, XK_Shift_L, pressed);
    if ((modifiers & ALT) != 0) fake_key(d, XK_Alt_L, pressed);
}

}  // namespace

// ---------------------------------------------------------------------------
// child_process

child_process::child_process(const options& o) {
    // The file is made here and closed again, as the child opens it by name. If mkstemp fails, the
    // path stays empty: the program still runs, its output goes to /dev/null and output() returns
    // an empty string.
    if (o.capture_output) {
        char name[] = "/tmp/snarkwobble-child-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            output_path_ = name;
        }
    }
    pid_ = spawn(o, -1, output_path_);
}

// The program does not outlive its object: it is killed and reaped here, and the capture file is
// removed.
child_process::~child_process() {
    kill_now();
    if (!output_path_.empty()) unlink(output_path_.c_str());
}

child_process::child_process(child_process&& other) noexcept { *this = std::move(other); }

child_process& child_process::operator=(child_process&& other) noexcept {
    if (this != &other) {
        // What this object held is ended first, or its process would run on with nobody to reap
        // it.
        kill_now();
        if (!output_path_.empty()) unlink(output_path_.c_str());
        pid_ = other.pid_;
        exit_ = other.exit_;
        output_path_ = std::move(other.output_path_);
        // The source gives up the pid and the file name; otherwise its destructor would kill the
        // process and delete the file that now belong here.
        other.pid_ = -1;
        other.output_path_.clear();
    }
    return *this;
}

// An exit status is stored as it is, a signal as its negative: exit(3) gives 3, SIGKILL gives -9.
// Statuses that are neither leave exit_ unset.
void child_process::reap_status(int status) {
    if (WIFEXITED(status))
        exit_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit_ = -WTERMSIG(status);
}

// Asking also reaps: the first call after the end stores the status in exit_, and later calls
// return false without another waitpid, which would fail for a child already reaped.
bool child_process::running() {
    if (pid_ <= 0 || exit_) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reap_status(status);
        // Whatever the program started goes with it.
        kill(-pid_, SIGKILL);
        return false;
    }
    // 0 means not ended yet. A waitpid error, -1, counts as not running and leaves exit_ empty.
    return r == 0;
}

// running() is asked before the clock, so a bound of zero still notices a program that has ended.
// The result is empty at the bound, and also when the fork failed or the child could not be waited
// for.
std::optional<int> child_process::wait_exit(std::chrono::milliseconds bound) {
    const auto end = clock_type::now() + bound;
    while (running()) {
        if (clock_type::now() >= end) return std::nullopt;
        pause_briefly(5ms);
    }
    return exit_;
}

// Reads the file anew on each call, so it can be used while the program still writes as well as
// after its end; kill_now leaves the file in place.
std::string child_process::output() const {
    if (output_path_.empty()) return {};
    std::ifstream in(output_path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Searches the whole output each round, so text that arrives in several writes is still found. It
// does not watch the process: one that has ended without writing the text uses up the full bound.
bool child_process::wait_output(const std::string& text, std::chrono::milliseconds bound) const {
    const auto end = clock_type::now() + bound;
    for (;;) {
        if (output().find(text) != std::string::npos) return true;
        if (clock_type::now() >= end) return false;
        pause_briefly(10ms);
    }
}

void child_process::kill_now() {
    // This guard matters: with pid_ at -1, kill(pid_) would signal every process the user may
    // signal, and with 0 the test's own group.
    if (pid_ <= 0) return;
    if (!exit_) {
        // The group first, then the process by itself in case the group could not be made. The
        // blocking waitpid leaves no zombie behind, and the status it gets stays in exit_.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) reap_status(status);
    } else {
        // The program has been reaped already; what may remain of its group is ended here.
        kill(-pid_, SIGKILL);
    }
    pid_ = -1;
}

// ---------------------------------------------------------------------------
// x_server

const char* manager_name(manager_kind kind) {
    // The name is also the program that the x_server constructor looks up in PATH, and it appears
    // in the error text.
    switch (kind) {
        case manager_kind::none: return "none";
        case manager_kind::openbox: return "openbox";
        case manager_kind::i3: return "i3";
        case manager_kind::fluxbox: return "fluxbox";
        case manager_kind::icewm: return "icewm";
    }
    return "none";
}

x_server::x_server(bool with_window_manager, const std::string& screen)
    : x_server(with_window_manager ? manager_kind::openbox : manager_kind::none, screen) {}

x_server::x_server(manager_kind window_manager, const std::string& screen) {
    // The handler is set for the whole process. Xlib's default one ends the process on an error,
    // so a window destroyed between two calls would end the test run.
    XSetErrorHandler(ignore_x_errors);
    int fds[2];
    // With O_CLOEXEC the pipe ends do not leak into children; spawn hands the writing end to Xvfb
    // as fd 3.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    child_process::options o;
    o.path = "Xvfb";
    o.args = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    // Built by hand: the server needs fd 3, which child_process does not pass.
    child_process server;
    server.pid_ = spawn(o, fds[1], "");
    server_ = std::move(server);
    // The test must not keep the writing end open: once Xvfb's copy closes too, read returns 0 and
    // the loop below stops instead of waiting out its 20 seconds.
    close(fds[1]);

    // Xvfb writes its display number and a newline once it accepts clients.
    std::string number;
    const auto end = clock_type::now() + 20s;
    while (number.find('\n') == std::string::npos && clock_type::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        // The poll is kept to 100 ms so that the deadline is looked at again; a timeout or an
        // interrupted poll just goes round once more.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not report a display number";
        return;
    }
    // Cuts the newline and whatever follows it: "99\n" becomes "99", and the display name ":99".
    number.resize(number.find('\n'));
    display_name_ = ":" + number;
    // On a loaded machine a server now and then resets a new connection
    // (ECONNRESET) and takes the next, a moment later.
    for (int tries = 0; (connection_ = XOpenDisplay(display_name_.c_str())) == nullptr && tries < 50; ++tries) {
        // No point in trying again once Xvfb has ended. Otherwise the pauses add up to about a
        // second.
        if (!server_.running()) break;
        std::this_thread::sleep_for(20ms);
    }
    if (connection_ == nullptr) {
        error_ = "cannot open " + display_name_ + (server_.running() ? "" : " (Xvfb has ended)");
        return;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Keys, clicks and pointer moves here go through XTEST, so a server without it is given up.
    if (!XTestQueryExtension(connection_, &event_base, &error_base, &major, &minor)) {
        error_ = "no XTEST on " + display_name_;
        XCloseDisplay(connection_);
        connection_ = nullptr;
        return;
    }
    if (window_manager == manager_kind::none) return;

    child_process::options wm;
    wm.path = manager_name(window_manager);
    if (window_manager == manager_kind::openbox) wm.args = {"--sm-disable"};
    if (window_manager == manager_kind::i3) wm.args = {"-c", "/dev/null"};  // i3's defaults, no bar
    wm.display = display_name_;
    // Managers that write their settings on first start write them here.
    char home[] = "/tmp/snarkwobble-manager-XXXXXX";
    if (mkdtemp(home) != nullptr) {
        // Kept so that the destructor can remove the directory. If none could be made, the manager
        // runs with the HOME it inherits.
        manager_home_ = home;
        wm.extra_env = {"HOME=" + manager_home_};
    }
    window_manager_ = child_process(wm);
    // A manager advertises itself on the root window before it manages
    // windows, and a window mapped in between is never shown: it is ready
    // once a window of ours has been taken into a frame.
    const Window root = DefaultRootWindow(connection_);
    const Window canary = XCreateSimpleWindow(connection_, root, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(connection_, canary);
    XSync(connection_, False);
    const auto wm_end = clock_type::now() + 20s;
    while (clock_type::now() < wm_end) {
        Window tree_root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(connection_, canary, &tree_root, &parent, &children, &count) != 0 && children != nullptr)
            XFree(children);
        // A parent other than the root means that the manager has put the window into its frame.
        // The window has then done its work and goes, so that it does not turn up in the test's
        // searches.
        if (parent != 0 && parent != root) {
            XDestroyWindow(connection_, canary);
            XSync(connection_, False);
            return;
        }
        pause_briefly(20ms);
    }
    error_ = std::string(manager_name(window_manager)) + " did not start";
    // No connection is left open after a failure, the same state as after the earlier ones.
    XCloseDisplay(connection_);
    connection_ = nullptr;
}

x_server::~x_server() {
    // Before the servers are killed: XCloseDisplay still talks to the server, and by default Xlib
    // ends the process when a connection breaks under it.
    if (connection_ != nullptr) XCloseDisplay(connection_);
    window_manager_.kill_now();
    server_.kill_now();
    // Gives up the socket name that kill_server may have bound, so another server can take the
    // display number.
    if (number_kept_ >= 0) close(number_kept_);
    // After the manager has been killed, as it could still write its settings there. A failure to
    // remove the directory is ignored.
    if (!manager_home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(manager_home_, ignored);
    }
}

// The child gets this server's DISPLAY. The returned object owns it: dropping the result kills the
// program at once.
child_process x_server::launch(const std::string& path, const std::vector<std::string>& args,
                               std::vector<std::string> extra_env) const {
    child_process::options o;
    o.path = path;
    o.args = args;
    o.display = display_name_;
    o.extra_env = std::move(extra_env);
    return child_process(o);
}

// Returns 0 at the bound or without a connection. The tree is searched before the clock is read,
// so a bound of zero means one look.
x_window x_server::find_window(const std::string& caption, std::chrono::milliseconds bound) const {
    if (connection_ == nullptr) return 0;
    const Atom net_wm_name = atom(connection_, "_NET_WM_NAME");
    const Atom utf8 = atom(connection_, "UTF8_STRING");
    const auto end = clock_type::now() + bound;
    for (;;) {
        const Window w = search_tree(connection_, DefaultRootWindow(connection_), caption, net_wm_name, utf8);
        if (w != 0 || clock_type::now() >= end) return w;
        pause_briefly(20ms);
    }
}

// Gone means that no viewable window has the caption: one that was unmapped or renamed counts as
// well as one destroyed.
bool x_server::wait_window_gone(const std::string& caption, std::chrono::milliseconds bound) const {
    const Atom net_wm_name = atom(connection_, "_NET_WM_NAME");
    const Atom utf8 = atom(connection_, "UTF8_STRING");
    const auto end = clock_type::now() + bound;
    for (;;) {
        if (search_tree(connection_, DefaultRootWindow(connection_), caption, net_wm_name, utf8) == 0) return true;
        if (clock_type::now() >= end) return false;
        pause_briefly(20ms);
    }
}

bool x_server::wait_window_size(x_window w, int width, int height, std::chrono::milliseconds bound) const {
    const auto end = clock_type::now() + bound;
    for (;;) {
        int ww = 0, wh = 0;
        // A window whose size cannot be read counts as not there yet, so one that has been
        // destroyed ends in false at the bound.
        if (window_size(w, ww, wh) && ww == width && wh == height) return true;
        if (clock_type::now() >= end) return false;
        pause_briefly(20ms);
    }
}

// Prefers the UTF-8 name and falls back to WM_NAME, the two names search_tree compares with.
std::string x_server::caption(x_window w) const {
    std::string name =
        text_property(connection_, w, atom(connection_, "_NET_WM_NAME"), atom(connection_, "UTF8_STRING"));
    if (name.empty()) name = text_property(connection_, w, XA_WM_NAME, XA_STRING);
    return name;
}

bool x_server::window_size(x_window w, int& width, int& height) const {
    XWindowAttributes a;
    if (XGetWindowAttributes(connection_, w, &a) == 0) return false;
    width = a.width;
    height = a.height;
    return true;
}

// Translates the window's own corner to the root. The x and y among its attributes would not do,
// as they are relative to the parent, which under a manager is the frame.
bool x_server::window_origin(x_window w, int& x, int& y) const {
    Window child = 0;
    return XTranslateCoordinates(connection_, w, DefaultRootWindow(connection_), 0, 0, &x, &y, &child) != 0;
}

bool x_server::window_exists(x_window w) const {
    XWindowAttributes a;
    return XGetWindowAttributes(connection_, w, &a) != 0;
}

// The two flags are tested apart, as a program may set a minimum without a maximum. Without the
// property the result keeps its defaults.
size_hints x_server::normal_hints(x_window w) const {
    size_hints result;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(connection_, w, &hints, &supplied) == 0) return result;
    if ((hints.flags & PMinSize) != 0) {
        result.has_min = true;
        result.min_width = hints.min_width;
        result.min_height = hints.min_height;
    }
    if ((hints.flags & PMaxSize) != 0) {
        result.has_max = true;
        result.max_width = hints.max_width;
        result.max_height = hints.max_height;
    }
    return result;
}

// The image has the window's full size, and pixel (x, y) is the window's own. Parts outside the
// screen stay 0, while pixels that were read have 0xFF in the top byte. A window that is gone
// gives an image without pixels.
window_image x_server::read_pixels(x_window w) const {
    window_image image;
    int width = 0, height = 0, ox = 0, oy = 0;
    if (!window_size(w, width, height) || !window_origin(w, ox, oy)) return image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    // XGetImage refuses a rectangle that leaves the screen (a window placed
    // by no window manager sits at -1, -1): read the part on the screen.
    const int screen_width = DisplayWidth(connection_, DefaultScreen(connection_));
    const int screen_height = DisplayHeight(connection_, DefaultScreen(connection_));
    // The part on the screen, in window coordinates. For a 200x100 window at (-1, -1) on a
    // 1024x768 screen, x0 = y0 = 1, x1 = min(200, 1025) = 200 and y1 = min(100, 769) = 100, so
    // 199x99 pixels are read.
    const int x0 = std::max(0, -ox), y0 = std::max(0, -oy);
    const int x1 = std::min(width, screen_width - ox), y1 = std::min(height, screen_height - oy);
    if (x1 <= x0 || y1 <= y0) return image;
    XImage* x = XGetImage(connection_, w, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                          AllPlanes, ZPixmap);
    if (x == nullptr) return image;
    // Spread each channel mask to 8 bits (24-bit TrueColor here, but do not assume it).
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
        // An empty mask has no lowest bit, so the loop below would not end, and the division would
        // be by zero.
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        // The channel's largest value. A green mask of 0x07E0 gives shift 5 and max 63, so a raw
        // 32 becomes 32 * 255 / 63 = 129; an 8-bit channel has max 255 and is unchanged.
        const unsigned long max = mask >> shift;
        return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / max);
    };
    for (int y = y0; y < y1; ++y)
        for (int xx = x0; xx < x1; ++xx) {
            // XGetPixel counts from the corner of the part that was read, the image from the
            // corner of the window.
            const unsigned long p = XGetPixel(x, xx - x0, y - y0);
            image.pixels[static_cast<std::size_t>(y) * width + xx] =
                0xFF000000u | channel(p, x->red_mask) << 16 | channel(p, x->green_mask) << 8 | channel(p, x->blue_mask);
        }
    XDestroyImage(x);
    return image;
}

void x_server::move_window(x_window w, int x, int y) const {
    XMoveWindow(connection_, w, x, y);
    XSync(connection_, False);
}

// The window must be viewable, as the server refuses the focus to any other and that error is
// swallowed. The pointer goes to the middle too: a 200x100 window at (100, 50) gets it at (200,
// 100).
void x_server::focus(x_window w) const {
    XRaiseWindow(connection_, w);
    XSetInputFocus(connection_, w, RevertToPointerRoot, CurrentTime);
    int width = 0, height = 0, x = 0, y = 0;
    if (window_size(w, width, height) && window_origin(w, x, y))
        XTestFakeMotionEvent(connection_, DefaultScreen(connection_), x + width / 2, y + height / 2, CurrentTime);
    XSync(connection_, False);
    // XSync covers the server alone; the manager and the program need a moment to act on their
    // events.
    pause_briefly(50ms);
}

x_window x_server::cover_screen(int x, int y, int width, int height) const {
    XSetWindowAttributes attributes{};
    // Keeps the window manager out: no frame, and the position and size stay as asked. The caller
    // removes the window with destroy_window.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(connection_, DefaultScreen(connection_));
    const Window cover = XCreateWindow(connection_, DefaultRootWindow(connection_), x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(connection_, cover);
    XSync(connection_, False);
    return cover;
}

// Reads the root with the windows shown on it, overlaps included. The rectangle must lie on the
// screen, as nothing is clipped here, unlike in read_pixels; otherwise the image comes back empty.
window_image x_server::read_screen(int x, int y, int width, int height) const {
    window_image image;
    XImage* got = XGetImage(connection_, DefaultRootWindow(connection_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (got == nullptr) return image;
    image.width = width;
    image.height = height;
    image.pixels.reserve(static_cast<std::size_t>(width) * height);
    // The low 24 bits are taken as 0xRRGGBB without a look at the channel masks, so this counts on
    // a 24-bit TrueColor screen.
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx)
            image.pixels.push_back(0xFF000000u | static_cast<std::uint32_t>(XGetPixel(got, xx, yy) & 0xFFFFFF));
    XDestroyImage(got);
    return image;
}

void x_server::destroy_window(x_window w) const {
    XDestroyWindow(connection_, w);
    XSync(connection_, False);
}

void x_server::key_event(x_keysym key, bool pressed) const { fake_key(connection_, key, pressed); }

// The modifiers go down before the key and come up after it, so that the program sees them held
// for both key events.
void x_server::press_key(x_keysym key, unsigned modifiers) const {
    modifiers_event(connection_, modifiers, true);
    fake_key(connection_, key, true);
    fake_key(connection_, key, false);
    modifiers_event(connection_, modifiers, false);
}

void x_server::hold_key(x_keysym key, std::chrono::milliseconds held) const {
    fake_key(connection_, key, true);
    std::this_thread::sleep_for(held);
    fake_key(connection_, key, false);
}

void x_server::type_text(const std::string& text) const {
    for (const char c : text) {
        // Latin-1 characters have their own code as keysym, so a byte serves directly. Text is
        // thus Latin-1: the two bytes of a UTF-8 letter would be typed as two characters.
        KeySym key = static_cast<unsigned char>(c);
        if (c == '\n') key = XK_Return;
        if (c == '\t') key = XK_Tab;
        const KeyCode code = keycode_of(connection_, key);
        if (code == 0) continue;
        // When the unshifted key gives something else, Shift is added: on a US layout '!' shares
        // its key with '1', so it is typed with Shift, while '1' is not. A character must sit on
        // one of these two levels to come out right.
        const bool shifted = XkbKeycodeToKeysym(connection_, code, 0, 0) != key;
        press_key(key, shifted ? SHIFT : NO_MODIFIER);
    }
}

// Finds a key by its XKB name, which stands for a place on the keyboard whatever the layout. 0
// means not found; real keycodes start at 8.
unsigned x_server::keycode_by_name(const std::string& name) const {
    XkbDescPtr keyboard = XkbGetMap(connection_, 0, XkbUseCoreKbd);
    if (keyboard == nullptr) return 0;
    unsigned found = 0;
    if (XkbGetNames(connection_, XkbKeyNamesMask, keyboard) == Success && keyboard->names != nullptr) {
        // Names fill up to four bytes and a full one has no terminator, so the comparison is
        // bounded; longer names are turned away first, as they would match by their first four.
        for (unsigned k = keyboard->min_key_code; k <= keyboard->max_key_code && found == 0; ++k)
            if (name.size() <= XkbKeyNameLength &&
                std::strncmp(keyboard->names->keys[k].name, name.c_str(), XkbKeyNameLength) == 0)
                found = k;
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

// Presses a place on the keyboard, so the layout decides which character results; key_event starts
// from the keysym instead.
void x_server::keycode_event(unsigned keycode, bool pressed) const {
    XTestFakeKeyEvent(connection_, keycode, pressed ? True : False, CurrentTime);
    XSync(connection_, False);
}

// Like one step of type_text, for keysyms that are not a single byte. A keysym on no key is
// skipped without a sign to the caller.
void x_server::type_keysym(x_keysym key) const {
    const KeyCode code = keycode_of(connection_, key);
    if (code == 0) return;
    const bool shifted = XkbKeycodeToKeysym(connection_, code, 0, 0) != key;
    press_key(key, shifted ? SHIFT : NO_MODIFIER);
}

bool x_server::set_keyboard_layout(const std::vector<std::string>& arguments) const {
    child_process::options o;
    o.path = "setxkbmap";
    o.args = {"-display", display_name_};
    o.args.insert(o.args.end(), arguments.begin(), arguments.end());
    o.display = display_name_;
    child_process setxkbmap(o);
    // Waits for the tool to finish, so the server has the new layout before the cached map is
    // dropped. A timeout or a nonzero exit leaves the cache alone.
    if (setxkbmap.wait_exit(20s) != std::optional<int>(0)) return false;
    // This connection selects no keymap events: tell Xlib the whole map changed.
    int first = 0, last = 0;
    XDisplayKeycodes(connection_, &first, &last);
    XMappingEvent changed{};
    changed.type = MappingNotify;
    changed.display = connection_;
    changed.request = MappingKeyboard;
    changed.first_keycode = first;
    // Both ends are included: keycodes 8 to 255 make 248.
    changed.count = last - first + 1;
    XRefreshKeyboardMapping(&changed);
    // Xlib caches the modifiers apart from the keysyms, so they take a second refresh.
    changed.request = MappingModifier;
    XRefreshKeyboardMapping(&changed);
    XSync(connection_, False);
    return true;
}

bool x_server::set_key_modifier(x_keysym key, int modifier) const {
    const KeyCode code = keycode_of(connection_, key);
    if (code == 0) return false;
    XModifierKeymap* map = XGetModifierMapping(connection_);
    if (map == nullptr) return false;
    // The key is first taken off all eight modifiers, so it ends on the one asked for, or, with a
    // negative `modifier`, on none. Inserting may return a new, larger map, hence the assignments.
    for (int m = 0; m < 8; ++m) map = XDeleteModifiermapEntry(map, code, m);
    if (modifier >= 0) map = XInsertModifiermapEntry(map, code, modifier);
    int result = MappingBusy;
    // Busy while a key of the map is down; the test's keys are up by now.
    for (int attempt = 0; attempt < 50 && result == MappingBusy; ++attempt) {
        result = XSetModifierMapping(connection_, map);
        if (result == MappingBusy) std::this_thread::sleep_for(20ms);
    }
    XFreeModifiermap(map);
    XSync(connection_, False);
    return result == MappingSuccess;
}

// XStoreName sets WM_NAME, which find_window also looks at. Waiting there means the window is
// viewable on return, and 0 means it did not appear in time. The caption should be unique, or
// another window may be returned.
x_window x_server::create_window(const std::string& caption, int x, int y) const {
    const Window w = XCreateSimpleWindow(connection_, DefaultRootWindow(connection_), x, y, 200, 200, 0, 0, 0);
    XStoreName(connection_, w, caption.c_str());
    XSelectInput(connection_, w, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XMapWindow(connection_, w);
    XSync(connection_, False);
    return find_window(caption);
}

void x_server::click(x_window w, int x, int y) const {
    int ox = 0, oy = 0;
    if (!window_origin(w, ox, oy)) return;
    // x and y count from the window's corner: with the window at (100, 50), a click at (10, 20)
    // lands on (110, 70). Whatever lies on top at that point gets it.
    XTestFakeMotionEvent(connection_, DefaultScreen(connection_), ox + x, oy + y, CurrentTime);
    XSync(connection_, False);
    // The pauses let the program handle the motion before the press, and the press before the
    // release.
    pause_briefly(30ms);
    XTestFakeButtonEvent(connection_, 1, True, CurrentTime);
    XSync(connection_, False);
    pause_briefly(30ms);
    XTestFakeButtonEvent(connection_, 1, False, CurrentTime);
    XSync(connection_, False);
}

// Asks the program to close the window, as a close button does; the program may decline. With an
// empty event mask the server delivers the event to the client that created the window, so this
// must be the program's window, not the manager's frame.
void x_server::send_delete_window(x_window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom(connection_, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom(connection_, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection_, w, False, NoEventMask, &event);
    XSync(connection_, False);
}

// Only a request: a window manager may intercept it and choose another size, later than this call
// returns. wait_window_size tells when a size has been reached.
void x_server::request_size(x_window w, int width, int height) const {
    XResizeWindow(connection_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(connection_, False);
}

void x_server::sync() const { XSync(connection_, False); }

// Replaces the resources as a whole. Xlib clients read them when they connect, so set them before
// launching the program.
void x_server::set_resources(const std::string& resources) const {
    const Window root = DefaultRootWindow(connection_);
    if (resources.empty()) {
        XDeleteProperty(connection_, root, XA_RESOURCE_MANAGER);
    } else {
        XChangeProperty(connection_, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    }
    XSync(connection_, False);
}

// Empty optional when the property is missing or not made of 8-bit items; a property that exists
// with no bytes gives an empty string. Reads up to 1 << 20 units of four bytes, 4 MiB.
std::optional<std::string> x_server::bytes_property(x_window w, const std::string& name) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> result;
    if (XGetWindowProperty(connection_, w, atom(connection_, name.c_str()), 0, 1 << 20, False, AnyPropertyType, &actual,
                           &format, &count, &after, &data) == Success &&
        actual != None && format == 8)
        result = std::string(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
    return result;
}

std::optional<std::vector<unsigned long>> x_server::values_property(x_window w, const std::string& name) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<unsigned long>> result;
    // Xlib hands 32-bit items over as longs.
    if (XGetWindowProperty(connection_, w, atom(connection_, name.c_str()), 0, 1 << 20, False, AnyPropertyType, &actual,
                           &format, &count, &after, &data) == Success &&
        actual != None && format == 32) {
        // The stride must be that of a long: where long has 8 bytes, reading 4-byte integers would
        // find the padding in between.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        result = std::vector<unsigned long>(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return result;
}

x_window x_server::root() const { return DefaultRootWindow(connection_); }

// An empty list deletes the property rather than storing it empty. The values are longs because
// Xlib expects 32-bit items in that form, the same as in values_property.
void x_server::set_cardinals(x_window w, const std::string& name, const std::vector<long>& values) const {
    const Atom property = atom(connection_, name.c_str());
    if (values.empty()) {
        XDeleteProperty(connection_, w, property);
    } else {
        XChangeProperty(connection_, w, property, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    }
    XSync(connection_, False);
}

// Bottom to top. Under a manager the entries are frames rather than the programs' windows, so look
// for top_level(w), not for w.
std::vector<x_window> x_server::stacking_order() const {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<x_window> order;
    if (XQueryTree(connection_, DefaultRootWindow(connection_), &root, &parent, &children, &count) != 0) {
        order.assign(children, children + count);
        if (children != nullptr) XFree(children);
    }
    return order;
}

// Climbs to the ancestor directly below the root: the frame under a manager, the window itself
// without one. Returns 0 when a window on the way is gone, and for the root, whose parent is 0.
x_window x_server::top_level(x_window w) const {
    const Window root_window = DefaultRootWindow(connection_);
    while (w != 0) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(connection_, w, &root, &parent, &children, &count) == 0) return 0;
        if (children != nullptr) XFree(children);
        if (parent == root_window) return w;
        w = parent;
    }
    return 0;
}

// The server cuts off the client that created the window, and its other windows normally go too.
// Do not pass a window from create_window or cover_screen: their client is this connection.
void x_server::kill_client(x_window w) const {
    XKillClient(connection_, w);
    XSync(connection_, False);
}

void x_server::raise(x_window w) const {
    XRaiseWindow(connection_, w);
    XSync(connection_, False);
}

// Sent to the root with the substructure masks, where a window manager listens; without one
// nothing changes. The manager acts after this returns, so has_window_state may need polling.
void x_server::change_window_state(x_window w, const std::string& state, bool add) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom(connection_, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = add ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(atom(connection_, state.c_str()));
    event.xclient.data.l[3] = 2;  // from a pager, not the program
    XSendEvent(connection_, DefaultRootWindow(connection_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(connection_, False);
}

bool x_server::has_window_state(x_window w, const std::string& state) const {
    const auto states = values_property(w, "_NET_WM_STATE");
    if (!states) return false;
    // The property lists states as atoms, so the name is turned into its atom for the comparison.
    const auto wanted = static_cast<unsigned long>(atom(connection_, state.c_str()));
    return std::find(states->begin(), states->end(), wanted) != states->end();
}

// Lays the given rectangles over the screen as RandR monitors, named test-monitor-0 onwards. An
// empty list just removes those of an earlier call. Use at most eight, as the clean-up covers
// numbers 0 to 7.
bool x_server::set_monitors(const std::vector<screen_rectangle>& monitors) const {
    const Window root = DefaultRootWindow(connection_);
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(connection_, &event_base, &error_base)) return false;
    XRRScreenResources* resources = XRRGetScreenResources(connection_, root);
    if (resources == nullptr) return false;
    bool ok = true;
    // The server refuses to set a monitor again by its name: earlier ones go first.
    for (std::size_t i = 0; i < 8; ++i)
        XRRDeleteMonitor(connection_, root, atom(connection_, ("test-monitor-" + std::to_string(i)).c_str()));
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // The first monitor takes all the outputs and the others none. An output claimed this way
        // no longer yields the monitor the server makes by itself, which would otherwise stay
        // beside these.
        XRRMonitorInfo* info = XRRAllocateMonitor(connection_, i == 0 ? resources->noutput : 0);
        if (info == nullptr) {
            ok = false;
            break;
        }
        const std::string name = "test-monitor-" + std::to_string(i);
        info->name = atom(connection_, name.c_str());
        info->x = monitors[i].x;
        info->y = monitors[i].y;
        info->width = monitors[i].width;
        info->height = monitors[i].height;
        // Millimetres at 4 pixels each, about 102 dots per inch: 1024 pixels become 256 mm.
        info->mwidth = monitors[i].width / 4;
        info->mheight = monitors[i].height / 4;
        for (int o = 0; i == 0 && o < resources->noutput; ++o) info->outputs[o] = resources->outputs[o];
        XRRSetMonitor(connection_, root, info);
        XRRFreeMonitors(info);
    }
    XRRFreeScreenResources(resources);
    XSync(connection_, False);
    return ok;
}

// Simulates a server that dies under its clients. The connection is closed first, for the reason
// given in the destructor, and is null afterwards: find_window then returns 0, but calls that use
// the connection directly must not follow.
void x_server::kill_server() {
    if (connection_ != nullptr) XCloseDisplay(connection_);
    connection_ = nullptr;
    server_.kill_now();
    window_manager_.kill_now();
    // A new Xvfb takes the lowest display number whose abstract socket name
    // it can bind. Bound here, never listened on, the name keeps the number:
    // connections to it are refused, as to a server gone.
    const int held = number_kept_ < 0 ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (held < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + display_name_.substr(1);
    // The first byte of sun_path stays 0, which on Linux puts the name in the abstract namespace,
    // with no file to clean up.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Abstract names are compared over their full length, so it must be exact, with no trailing
    // zero: for display :99 that is 2 + 1 + 18 = 21.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(held, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        number_kept_ = held;
    else
        close(held);
}

// Finds a program built beside the running test, whatever the working directory: /build/tests/run
// and "app" give /build/tests/app. If the link cannot be read, the name comes back as given.
std::string sibling_path(const std::string& name) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    // readlink writes no terminator, so the string is built from the returned length.
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

}  // namespace snarkwobble::testing
