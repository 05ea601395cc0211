#include "tests/support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "terminal/terminal_internal.h"

extern char** environ;

namespace snarkwobble::testing {

namespace {
// The job of the shell stand-in (as_a_job), for its signal handlers.
volatile pid_t job_group = 0;

using clock_type = std::chrono::steady_clock;

// The colour is taken by value because the conversion rewrites it in place. Red 0x12, green 0x34
// and blue 0x56 give 0x123456.
std::uint32_t rgb_of(const VTermScreen* screen, VTermColor colour) {
    vterm_screen_convert_color_to_rgb(screen, &colour);
    return (static_cast<std::uint32_t>(colour.rgb.red) << 16) | (static_cast<std::uint32_t>(colour.rgb.green) << 8) |
           colour.rgb.blue;
}

}  // namespace

// libvterm calls this while it parses output, so modes_ changes as pump feeds bytes in. The user
// pointer is the pty_terminal registered in the constructor, which must therefore stay at its
// address.
int pty_terminal::on_termprop(int prop, void* value, void* user) {
    auto* self = static_cast<pty_terminal*>(user);
    const auto* v = static_cast<const VTermValue*>(value);
    switch (prop) {
        case VTERM_PROP_ALTSCREEN: self->modes_.alternate_screen = v->boolean != 0; break;
        case VTERM_PROP_CURSORVISIBLE: self->modes_.cursor_visible = v->boolean != 0; break;
        case VTERM_PROP_CURSORBLINK: self->modes_.cursor_blink = v->boolean != 0; break;
        case VTERM_PROP_CURSORSHAPE: self->modes_.cursor_shape = v->number; break;
        default: break;
    }
    return 1;
}

pty_terminal::pty_terminal(const options& how) : columns_(how.columns), rows_(how.rows) {
    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer to this table, so it must outlive the constructor. All terminals
    // can share it, since the user pointer tells them apart.
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
        return on_termprop(static_cast<int>(prop), value, user);
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Unless this is enabled, libvterm ignores a program's switch to the alternate screen. The
    // reset comes after the callbacks are set, so the cursor's starting properties reach modes_
    // too.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns_);
    size.ws_row = static_cast<unsigned short>(rows_);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    // Non-blocking, so a full input queue cannot hang type, which pumps and tries again instead.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Closed at execve, because a master descriptor left in the program would keep the line up
    // after hang_up.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave_, &before_);
    // Into the line discipline before the program runs: its echo comes
    // back, its Enter becomes LF (ICRNL).
    if (!how.typeahead.empty() && write(master_, how.typeahead.data(), how.typeahead.size()) < 0) return;

    char error_template[] = "/tmp/snarkwobble-pty-XXXXXX";
    // Standard error goes to a file of its own, so it neither disturbs the screen nor needs
    // pumping; error_output reads it by path and the destructor removes it.
    const int error_fd = mkstemp(error_template);
    error_path_ = error_template;

    std::vector<std::string> environment;
    // Compares names up to and including the "=": an added "HOME=/x" replaces "HOME=/root" but not
    // "HOMEDIR=/y". Added entries must contain "=", since without one the compared length is 0 and
    // matches everything.
    const auto replaced = [&](const std::string& entry) {
        for (const std::string& added : how.environment)
            if (entry.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0) return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // These describe the terminal and display the test itself runs under. The goto is needed
        // because continue would only leave the inner loop.
        for (const char* dropped : {"TERM=", "COLORTERM=", "DISPLAY=", "WAYLAND_DISPLAY=", "LINES=", "COLUMNS="})
            if (entry.rfind(dropped, 0) == 0) goto next;
        if (replaced(entry)) continue;
        environment.push_back(entry);
    next:;
    }
    environment.insert(environment.end(), how.environment.begin(), how.environment.end());
    environment.push_back("TERM=" + how.term);
    if (!how.colorterm.empty()) environment.push_back("COLORTERM=" + how.colorterm);
    std::vector<std::string> arguments{how.program};
    arguments.insert(arguments.end(), how.arguments.begin(), how.arguments.end());
    // The pointers lead into the strings above, so arguments and environment must not change
    // before execve. Building them before the fork spares the child any allocation.
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2] = {-1, -1};  // the job's shell tells the program's pid
    if (how.as_a_job && pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // TIOCSCTTY needs a session leader without a controlling terminal, which setsid provides.
        // Without that terminal, job control and the hang-up signal would not reach the program.
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, STDIN_FILENO);
        dup2(slave_, STDOUT_FILENO);
        if (error_fd >= 0) dup2(error_fd, STDERR_FILENO);
        if (how.as_a_job) {
            // As a shell: ignores job control itself, puts the program in a
            // group of its own in the foreground, and ends as it ends.
            for (const int s : {SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_IGN);
            const pid_t program = fork();
            if (program == 0) {
                setpgid(0, 0);
                tcsetpgrp(STDIN_FILENO, getpid());
                for (const int s : {SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_DFL);
                execve(argv[0], argv.data(), envp.data());
                _exit(127);
            }
            setpgid(program, program);
            tcsetpgrp(STDIN_FILENO, program);
            // The test's word for what a shell does with the terminal:
            // SIGUSR1 takes the foreground (as at a job's stop), SIGUSR2
            // gives it to the job without continuing it (fg of a job that runs).
            job_group = program;
            signal(SIGUSR1, [](int) { tcsetpgrp(STDIN_FILENO, getpgrp()); });
            signal(SIGUSR2, [](int) { tcsetpgrp(STDIN_FILENO, job_group); });
            [[maybe_unused]] const ssize_t told = write(report[1], &program, sizeof program);
            int status = 0;
            while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (error_fd >= 0) close(error_fd);
    program_pid_ = pid_;
    if (how.as_a_job) {
        close(report[1]);
        pid_t program = -1;
        if (pid_ < 0 || read(report[0], &program, sizeof program) != sizeof program) program = -1;
        close(report[0]);
        program_pid_ = program;
    }
}

bool pty_terminal::stopped() const {
    std::ifstream in("/proc/" + std::to_string(program_pid_) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t name_end = line.rfind(')');
    // The state letter follows the closing parenthesis and a space: in "42 (sh) T 1" it is two
    // places after the parenthesis. A process that is gone gives an empty line and so false.
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
}

// The flag belongs to the open file description, which the program's standard input and output
// share through fork and dup2, so setting it here changes them as well.
void pty_terminal::make_non_blocking() { fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK); }

// Counts what the program has written and pump has not yet read; -1 when the query fails.
int pty_terminal::unread_bytes() const {
    int count = 0;
    return ioctl(master_, FIONREAD, &count) == 0 ? count : -1;
}

pty_terminal::~pty_terminal() {
    if (pid_ > 0 && !status_) {
        if (program_pid_ > 0 && program_pid_ != pid_) kill(program_pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (vt_ != nullptr) vterm_free(vt_);
    if (!error_path_.empty()) unlink(error_path_.c_str());
}

void pty_terminal::type(std::string_view bytes) {
    std::size_t done = 0;
    // A write may take part of the bytes or, with the queue full, none. Pumping then matters: a
    // program blocked on its own output would never get round to reading its input.
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (wait_exit(0ms)) {
            return;  // nobody reads any more
        } else {
            pump(1ms);  // the program reads as it can
        }
    }
}

// What libvterm would send to the program for what was just done to its
// keyboard, sent.
void pty_terminal::send_keyboard_output() {
    std::string bytes;
    char buffer[256];
    for (std::size_t n; (n = vterm_output_read(vt_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    type(bytes);
}

void pty_terminal::press(int vterm_key) {
    send_keyboard_output();  // what the terminal answered to queries before
    // libvterm encodes the key by the modes the program has set: Up is ESC O A with application
    // cursor keys and ESC [ A otherwise. Output that sets such a mode must have been pumped first.
    vterm_keyboard_key(vt_, static_cast<VTermKey>(vterm_key), VTERM_MOD_NONE);
    send_keyboard_output();
}

void pty_terminal::paste(std::string_view text) {
    send_keyboard_output();
    // libvterm produces the start and end markers only if the program has turned bracketed paste
    // on; otherwise the text arrives bare.
    vterm_keyboard_start_paste(vt_);
    send_keyboard_output();
    type(text);
    vterm_keyboard_end_paste(vt_);
    send_keyboard_output();
}

void pty_terminal::pump(std::chrono::milliseconds span) {
    // While stalled, nothing is read, so output piles up in the kernel until the program's writes
    // block.
    if (stalled_) {
        std::this_thread::sleep_for(span);
        return;
    }
    const auto end = clock_type::now() + span;
    char buffer[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
        // poll ignores a negative descriptor, so after hang_up this just waits out the span. Once
        // the time is up it polls with 0, which still collects bytes already there; steady output
        // can thus carry pump past its span.
        pollfd watched{master_, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready > 0 && (watched.revents & POLLIN) != 0) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                output_.append(buffer, static_cast<std::size_t>(n));
                vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
                continue;
            }
        }
        if (left <= 0) return;
        if (ready <= 0) continue;
        std::this_thread::sleep_for(1ms);  // a hang-up with nothing to read
    }
}

bool pty_terminal::wait_until(const std::function<bool()>& holds, std::chrono::milliseconds bound) {
    const auto end = clock_type::now() + bound;
    while (clock_type::now() < end) {
        if (holds()) return true;
        pump(5ms);
    }
    // One more look after the last pump, which also gives a zero bound its single check.
    return holds();
}

terminal_cell pty_terminal::cell(int row, int column) const {
    VTermScreenCell seen{};
    terminal_cell out;
    if (vterm_screen_get_cell(screen_, VTermPos{row, column}, &seen) == 0) return out;
    // Row and column count from 0. An untouched cell holds 0 and reads as a space; of a cell with
    // combining marks just the first code point is kept.
    out.character = seen.chars[0] == 0 ? U' ' : static_cast<char32_t>(seen.chars[0]);
    out.foreground_indexed = VTERM_COLOR_IS_INDEXED(&seen.fg);
    out.background_indexed = VTERM_COLOR_IS_INDEXED(&seen.bg);
    // The index is kept beside the RGB value so a test can tell a palette colour from a direct one
    // that looks the same.
    if (out.foreground_indexed) out.foreground_index = seen.fg.indexed.idx;
    if (out.background_indexed) out.background_index = seen.bg.indexed.idx;
    out.foreground = rgb_of(screen_, seen.fg);
    out.background = rgb_of(screen_, seen.bg);
    return out;
}

std::string pty_terminal::row_text(int row) const {
    std::string text;
    for (int column = 0; column < columns_; ++column) terminal_detail::append_utf8(text, cell(row, column).character);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int pty_terminal::cursor_row() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return position.row;
}

int pty_terminal::cursor_column() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return position.col;
}

terminal_key_modes pty_terminal::key_modes() {
    const auto answer = [this] {
        std::string sent;
        char buffer[64];
        for (std::size_t n; (n = vterm_output_read(vt_, buffer, sizeof buffer)) > 0;) sent.append(buffer, n);
        return sent;
    };
    // Probes the modes by asking libvterm to encode a paste and an Up key and reading the result
    // back; none of it goes to the program. Replies still waiting at this point are discarded too.
    answer();  // what the terminal answered to queries the program made
    terminal_key_modes modes;
    vterm_keyboard_start_paste(vt_);
    modes.bracketed_paste = !answer().empty();
    vterm_keyboard_end_paste(vt_);
    answer();
    vterm_keyboard_key(vt_, VTERM_KEY_UP, VTERM_MOD_NONE);
    modes.application_cursor_keys = answer() == "\x1bOA";
    return modes;
}

bool pty_terminal::autowraps() {
    // With 80 columns this puts "a" in the last column of the top row; "b" then lands at the start
    // of the second row if wrapping is on, or over the "a" if not. It goes to the emulator alone
    // and alters its screen and cursor.
    const std::string bytes = "\x1b[1;" + std::to_string(columns_) + "Hab";
    vterm_input_write(vt_, bytes.data(), bytes.size());
    return cell(1, 0).character == U'b';
}

void pty_terminal::resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    // Emulator and kernel each keep a size and need the same one. Output not yet pumped is laid
    // out at the new size, even if written for the old.
    vterm_set_size(vt_, rows, columns);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the program
}

void pty_terminal::send_signal(int signal_number) { kill(program_pid_, signal_number); }

// These two need as_a_job: without it pid_ is the program itself, which would receive the signal.
void pty_terminal::shell_takes_foreground() { kill(pid_, SIGUSR1); }
void pty_terminal::shell_gives_foreground_back() { kill(pid_, SIGUSR2); }

std::optional<int> pty_terminal::wait_exit(std::chrono::milliseconds bound) {
    // A child can be reaped once, so the status is remembered for later calls.
    if (status_) return status_;
    const auto end = clock_type::now() + bound;
    for (;;) {  // looked at once at least, also with no time to wait
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pump(50ms);  // the last bytes it wrote
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (clock_type::now() >= end) return std::nullopt;
        // Reading on while waiting lets a program blocked on a full terminal finish its output and
        // exit.
        pump(5ms);
    }
}

termios pty_terminal::modes_now() const {
    termios now{};
    // Asked through the slave side this object keeps open, so it also works after the program has
    // ended.
    tcgetattr(slave_, &now);
    return now;
}

void pty_terminal::hang_up() {
    if (master_ >= 0) close(master_);
    // Marks the master as gone, so pump stops watching it and the destructor does not close the
    // number twice.
    master_ = -1;
}

std::string pty_terminal::error_output() const {
    std::ifstream in(error_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace snarkwobble::testing
