// Dialog boxes from a process of their own. A box shown from inside the
// program would have to fork a copy of its threads (a copy that can block
// forever on a lock another thread held at the fork) or share their X
// connection. Instead the program starts itself afresh with posix_spawn, in
// its dialog mode: that process shows one box, sends the answer back over a
// socket and ends. It dies with the thread that started it
// (PR_SET_PDEATHSIG), so a program that ends or is killed while its box is up
// leaves neither process nor window behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/debug_log.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "x11/dialog_box.h"
#include "x11/dialogs.h"
#include "x11/window_properties.h"

extern char** environ;

namespace snarkwobble::window_system {

namespace {

// argv[1] of the dialog process; --help does not list it and no user types it.
constexpr const char* DIALOG_MODE = "--snarkwobble-dialog-process";
// The dialog process's end of the socket.
constexpr int CHANNEL_FD = 3;
// How long a box raised before the chat window exists waits for it.
constexpr int OWNER_WAIT_MS = 2000;
constexpr int POLL_MS = 16;
// How many times in all a box without an escape button is shown when each
// time its process ends without an answer.
constexpr int SHOW_TRIES = 3;

std::atomic<bool> dialog_entry_ready{false};

// ---------------------------------------------------------------------------
// The request's bytes: fixed-width numbers in this machine's order (both ends
// are the same executable), strings as a length and their bytes.
class writer {
public:
    void number(std::uint64_t value) { bytes_.insert(bytes_.end(), as_bytes(value), as_bytes(value) + 8); }
    void text(const std::string& value) {
        number(value.size());
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    static const std::uint8_t* as_bytes(const std::uint64_t& value) {
        return reinterpret_cast<const std::uint8_t*>(&value);
    }
    std::vector<std::uint8_t> bytes_;
};

class reader {
public:
    explicit reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool number(std::uint64_t& value) {
        if (bytes_.size() - at_ < 8) return false;
        std::memcpy(&value, bytes_.data() + at_, 8);
        at_ += 8;
        return true;
    }
    bool text(std::string& value) {
        std::uint64_t size = 0;
        if (!number(size) || size > bytes_.size() - at_) return false;
        value.assign(reinterpret_cast<const char*>(bytes_.data() + at_), size);
        at_ += size;
        return true;
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A box raised before the chat window exists waits for it, so that it is
// made transient for it and mapped after it.
program_window_record owner_for_dialog() {
    program_window_record owner = program_window();
    for (int waited = 0; owner.announced && owner.window == 0 && waited < OWNER_WAIT_MS; waited += POLL_MS) {
        if (shared_run_state.stop_requested.load() != 0) break;
        host().sleep_ms(POLL_MS);
        owner = program_window();
    }
    return owner;
}

pid_t spawn_dialog_process(int channel) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // dup2 onto another number leaves the copy open across exec; everything
    // else of ours is close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, channel, CHANNEL_FD);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string name = "snarkwobble", mode = DIALOG_MODE, parent = std::to_string(getpid());
    char* arguments[] = {name.data(), mode.data(), parent.data(), nullptr};
    pid_t pid = -1;
    if (const int error = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, arguments, environ); error != 0) {
        debug_log("x11", "cannot start the dialog process: %s", std::strerror(error));
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// What the dialog process sends back: SHOWN once its box is mapped, then
// the answer.
constexpr std::int32_t SHOWN = -1;
// A message begun and not finished in this long: the process is stuck.
constexpr int PART_MESSAGE_MS = 2000;

struct outcome {
    int answer = BOX_FAILED;
    bool shown = false;  // the box was up
};

bool stop_requested() { return shared_run_state.stop_requested.load() != 0; }

// Sends without ever blocking on a process that does not read: false when
// the process has ended (its end is closed) or a stop was requested.
bool send_to(int channel, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = send(channel, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (stop_requested()) return false;
        pollfd writable{channel, POLLOUT, 0};
        poll(&writable, 1, POLL_MS);
    }
    return true;
}

// Waits for the answer, polling so that a stop takes the box down. Reads
// only what has arrived, so a process that sends part of a message and
// hangs blocks nothing: a stop is still seen, and after PART_MESSAGE_MS the
// process is ended as one that gave no answer.
outcome wait_for_answer(int channel, pid_t pid) {
    outcome result;
    std::int32_t message = 0;
    std::size_t received = 0;  // bytes of `message` so far
    int part_waited_ms = 0;
    for (;;) {
        if (stop_requested()) {
            kill(pid, SIGKILL);
            return result;
        }
        pollfd ready{channel, POLLIN, 0};
        const int n = poll(&ready, 1, POLL_MS);
        if (n < 0 && errno != EINTR) {
            debug_log("x11", "cannot wait for the dialog process's answer: %s", std::strerror(errno));
            return result;
        }
        if (n <= 0) {
            if (received > 0 && (part_waited_ms += POLL_MS) >= PART_MESSAGE_MS) {
                debug_log("x11", "the dialog process sent part of a message and stopped; ended");
                kill(pid, SIGKILL);
                return result;
            }
            continue;
        }
        const ssize_t got = recv(channel, reinterpret_cast<std::uint8_t*>(&message) + received,
                                 sizeof message - received, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) return result;  // ended without an answer
        received += static_cast<std::size_t>(got);
        if (received < sizeof message) continue;
        received = 0;
        part_waited_ms = 0;
        if (message == SHOWN) {
            result.shown = true;
            continue;
        }
        result.answer = message;
        return result;
    }
}

// How a dialog process that gave no answer ended, for the debug channel.
void tell_how_it_ended(int status) {
    if (WIFEXITED(status))
        debug_log("x11", "dialog process exited with status %d without an answer", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        debug_log("x11", "dialog process ended by signal %d without an answer", WTERMSIG(status));
}

// One dialog process, from start to end.
outcome show_once(const std::vector<std::uint8_t>& bytes) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        debug_log("x11", "cannot make the dialog process's channel: %s", std::strerror(errno));
        return {};
    }
    int channel = ends[0], child_end = ends[1];
    if (child_end == CHANNEL_FD) {
        // dup2 onto its own number would keep close-on-exec.
        child_end = fcntl(ends[1], F_DUPFD_CLOEXEC, CHANNEL_FD + 1);
        close(ends[1]);
    }
    const pid_t pid = child_end < 0 ? -1 : spawn_dialog_process(child_end);
    if (child_end >= 0) close(child_end);
    outcome result;
    if (pid > 0) {
        const std::uint64_t size = bytes.size();
        if (send_to(channel, &size, sizeof size) && send_to(channel, bytes.data(), bytes.size())) {
            result = wait_for_answer(channel, pid);
        } else {
            if (!stop_requested()) debug_log("x11", "the dialog process did not take its request");
            kill(pid, SIGKILL);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (result.answer == BOX_FAILED && !stop_requested()) tell_how_it_ended(status);
    }
    close(channel);
    return result;
}

// No box could be shown: the caption and the text go to standard error, so
// that what the box had to say (a critical error's, above all) is not lost.
// A fixed buffer and one write: this may be an out-of-memory report.
void tell_unshown(const platform::message_box_layout& layout) {
    char line[4096];
    std::size_t length = 0;
    const auto append = [&](std::string_view part) {
        for (const char c : part)
            if (length + 1 < sizeof line) line[length++] = c;
    };
    append("snarkwobble simulator: no box could be shown: ");
    append(layout.caption);
    append("\n  ");
    for (const char c : layout.text) append(c == '\n' ? std::string_view("\n  ") : std::string_view(&c, 1));
    append("\n");
    if (length + 1 == sizeof line) line[length - 1] = '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, length);
}

void tell_shown() {
    const std::int32_t message = SHOWN;
    write_all(CHANNEL_FD, &message, sizeof message);
}

}  // namespace

std::vector<std::uint8_t> encode_request(const dialog_request& request) {
    writer w;
    w.text(request.layout.text);
    w.text(request.layout.caption);
    w.number(request.layout.buttons.size());
    for (const platform::message_box_button& b : request.layout.buttons) {
        w.number(static_cast<std::uint64_t>(static_cast<std::int64_t>(b.answer)));
        w.text(b.label);
        w.number((b.return_default ? 1u : 0u) | (b.escape_default ? 2u : 0u));
    }
    w.text(request.identity.instance_name);
    w.text(request.identity.class_name);
    w.number(request.identity.icons.size());
    for (const window_icon& icon : request.identity.icons) {
        w.number(static_cast<std::uint64_t>(icon.size));
        w.number(icon.argb.size());
        for (const std::uint32_t pixel : icon.argb) w.number(pixel);
    }
    w.text(request.display_name);
    w.number(request.owner);
    return w.take();
}

std::optional<dialog_request> decode_request(const std::vector<std::uint8_t>& bytes) {
    constexpr std::uint64_t MOST_BUTTONS = 8, MOST_ICONS = 16, LARGEST_ICON = 1024;
    reader r(bytes);
    dialog_request request;
    std::uint64_t count = 0, value = 0;
    if (!r.text(request.layout.text) || !r.text(request.layout.caption) || !r.number(count) || count > MOST_BUTTONS)
        return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        platform::message_box_button b;
        std::uint64_t keys = 0;
        if (!r.number(value) || !r.text(b.label) || !r.number(keys)) return std::nullopt;
        b.answer = static_cast<int>(static_cast<std::int64_t>(value));
        b.return_default = (keys & 1) != 0;
        b.escape_default = (keys & 2) != 0;
        request.layout.buttons.push_back(std::move(b));
    }
    if (!r.text(request.identity.instance_name) || !r.text(request.identity.class_name) || !r.number(count) ||
        count > MOST_ICONS)
        return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        window_icon icon;
        std::uint64_t size = 0, pixels = 0;
        if (!r.number(size) || size == 0 || size > LARGEST_ICON || !r.number(pixels) || pixels != size * size)
            return std::nullopt;
        icon.size = static_cast<int>(size);
        icon.argb.resize(pixels);
        for (std::uint32_t& pixel : icon.argb) {
            if (!r.number(value)) return std::nullopt;
            pixel = static_cast<std::uint32_t>(value);
        }
        request.identity.icons.push_back(std::move(icon));
    }
    if (!r.text(request.display_name) || !r.number(value) || !r.at_end()) return std::nullopt;
    request.owner = static_cast<unsigned long>(value);
    return request;
}

int show_dialog(const platform::message_box_layout& layout) {
    if (!dialog_entry_ready.load()) {
        debug_log("x11", "no dialog process: this executable does not serve its dialog mode");
        tell_unshown(layout);
        return BOX_FAILED;
    }
    const program_window_record owner = owner_for_dialog();
    if (stop_requested()) return BOX_FAILED;
    const std::vector<std::uint8_t> bytes = encode_request({layout, owner.identity, owner.display_name, owner.window});
    const auto escape = std::find_if(layout.buttons.begin(), layout.buttons.end(),
                                     [](const platform::message_box_button& b) { return b.escape_default; });
    for (int shown_times = 1;; ++shown_times) {
        const outcome shown = show_once(bytes);
        if (shown.answer != BOX_FAILED || stop_requested()) return shown.answer;
        if (!shown.shown) break;
        // The box was up and went without an answer: its client was killed
        // (xkill, or a window manager closing it by force). That is closing
        // it: the escape button's answer. A box without one comes back, a
        // few times: one that cannot stay up fails to appear.
        if (escape != layout.buttons.end()) return escape->answer;
        if (shown_times == SHOW_TRIES) break;
    }
    tell_unshown(layout);
    return BOX_FAILED;
}

std::optional<int> serve_dialog_if_asked(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], DIALOG_MODE) != 0) {
        dialog_entry_ready = true;
        return std::nullopt;
    }
    // End with the thread that started us; if it has gone already, the
    // parent is no longer the one named.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[2]) {
        debug_log("x11", "dialog process: its parent has gone");
        return 1;
    }
    std::uint64_t size = 0;
    constexpr std::uint64_t LARGEST_REQUEST = 16u << 20;
    const bool sized = read_all(CHANNEL_FD, &size, sizeof size) && size <= LARGEST_REQUEST;
    std::vector<std::uint8_t> bytes(sized ? size : 0);
    if (!sized || !read_all(CHANNEL_FD, bytes.data(), bytes.size())) {
        debug_log("x11", "dialog process: its request could not be read");
        return 1;
    }
    const std::optional<dialog_request> request = decode_request(bytes);
    if (!request) {
        debug_log("x11", "dialog process: its request is malformed");
        return 1;
    }
    const std::int32_t answer = run_dialog_box(*request, tell_shown);
    return write_all(CHANNEL_FD, &answer, sizeof answer) ? 0 : 1;
}

}  // namespace snarkwobble::window_system
