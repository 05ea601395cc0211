// The terminal front-end's state and its three threads' parts: the window
// thread reads input, the display thread writes the page, the program thread
// waits on dialogs. They meet in three places, each under its own short lock
// or atomics: the terminal's size, the dialog that is up, the output.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "display/display.h"
#include "input/input.h"
#include "platform/platform.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "terminal/terminal.h"
#include "terminal/terminal_internal.h"

namespace snarkwobble::terminal {

namespace {

using namespace terminal_detail;

// How long a lone Escape waits for the rest of a sequence, counted from the
// last byte read; a key typed after Escape within it is taken as Alt+key, as
// terminals send Alt. A key's sequence is written at once, but over a network
// its bytes can arrive one round trip apart (a segment held back until the
// first is acknowledged): 200 ms covers the round trips of most links, where
// terminal programs wait 100 ms to a second, and still answers the Esc key
// before it feels slow.
constexpr int ESCAPE_DELAY_MS = 200;
// How often the window thread looks again at keys it holds back: a full key
// buffer also wakes it (room_pipe), a dialog's end does not.
constexpr int RING_RETRY_MS = 5;
constexpr int RING_ROOM = 15;  // pairs the key buffer holds

constexpr std::array<int, 9> restoring_signals = {SIGTERM, SIGHUP, SIGINT,  SIGQUIT, SIGSEGV,
                                                  SIGBUS,  SIGILL, SIGABRT, SIGTRAP};

struct front_end_state {
    int in_fd = STDIN_FILENO, out_fd = STDOUT_FILENO;
    terminal_capabilities capabilities;
    std::unique_ptr<terminal_painter> painter;  // display thread only
    termios saved{};

    // Written by the window thread after SIGWINCH, read by the display thread.
    std::atomic<int> columns{80}, rows{25};

    // The output: the display thread's write and the restore outside a
    // signal handler hold it; once `restored` is set nothing more is written.
    std::mutex output_lock;
    std::atomic<bool> restored{false};
    std::atomic<bool> opened{false};
    // The leaving bytes, made at opening, for the signal handlers.
    std::array<char, 512> leave_bytes{};
    std::size_t leave_length = 0;

    // The dialog that is up: set and cleared by the thread that shows it,
    // answered by the window thread, drawn by the display thread.
    std::mutex dialog_lock;
    std::optional<dialog_view> dialog;
    std::atomic<int> dialog_answer{0};

    int wake_pipe[2] = {-1, -1};  // SIGWINCH -> the window thread's poll
    int room_pipe[2] = {-1, -1};  // a pair taken from the key buffer -> the window thread's poll
    // Bytes typed before raw mode, still to be read (window thread only), and
    // whether the line discipline made their Enter an LF (ICRNL).
    std::size_t typeahead_bytes = 0;
    bool typeahead_enter_is_lf = false;
};
front_end_state state;

thread_local bool on_display_thread = false;

// Async-signal-safe: write and tcsetattr only.
void give_back_terminal() {
    if (!state.opened.load() || state.restored.exchange(true)) return;
    std::size_t done = 0;
    while (done < state.leave_length) {
        const ssize_t n = write(state.out_fd, state.leave_bytes.data() + done, state.leave_length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    tcsetattr(state.in_fd, TCSANOW, &state.saved);
}

extern "C" void on_ending_signal(int signal_number) {
    const int saved_errno = errno;
    give_back_terminal();
    // The default action now: the process ends as the signal says (a crash
    // signal re-raised at the faulting instruction, the others here).
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
    errno = saved_errno;
}

// The program thread took a pair: the window thread may type the next keys.
void on_pair_taken() {
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(state.room_pipe[1], &byte, 1);  // a full pipe has woken it already
    errno = saved_errno;
}

extern "C" void on_window_change(int) {
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(state.wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

void read_size() {
    winsize size{};
    if (ioctl(state.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        state.columns.store(size.ws_col);
        state.rows.store(size.ws_row);
    }
}

bool write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(state.out_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool draw_on_terminal(const display_snapshot& page) {
    on_display_thread = true;
    std::optional<dialog_view> box;
    {
        std::scoped_lock hold(state.dialog_lock);
        box = state.dialog;
    }
    const std::string bytes =
        state.painter->update(page, blink_phase(), box ? &*box : nullptr, state.columns.load(), state.rows.load());
    if (bytes.empty()) return true;
    std::scoped_lock hold(state.output_lock);
    if (!state.restored.load()) write_all(bytes);
    return true;
}

void install_signal_handlers() {
    struct sigaction ending {};
    ending.sa_handler = on_ending_signal;
    sigemptyset(&ending.sa_mask);
    ending.sa_flags = SA_RESETHAND;
    for (const int s : restoring_signals) sigaction(s, &ending, nullptr);
    struct sigaction change {};
    change.sa_handler = on_window_change;
    sigemptyset(&change.sa_mask);
    change.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &change, nullptr);
}

class terminal_system_host final : public system_host {
public:
    int show_message_box(std::string_view text, std::string_view caption, std::uint32_t flags) override {
        // The display thread draws the box, so it cannot wait for one.
        if (on_display_thread || !state.opened.load()) return BOX_FAILED;
        const platform::message_box_layout layout = platform::describe_message_box(text, caption, flags);
        dialog_view view;
        view.caption = layout.caption;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = layout.text.find('\n', start);
            view.text_lines.push_back(layout.text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        for (const auto& b : layout.buttons) {
            if (b.return_default) view.focused = view.buttons.size();
            if (b.escape_default) view.escape_answer = b.answer;
            view.buttons.push_back({b.answer, b.label});
        }
        {
            std::scoped_lock hold(state.dialog_lock);
            state.dialog_answer.store(0);
            state.dialog = std::move(view);
        }
        int answer = 0;
        while ((answer = state.dialog_answer.load()) == 0) {
            if (shared_run_state.stop_requested.load() != 0) {  // Break while the box is up
                close_dialog();
                park_program_thread();
            }
            platform::linux_host().sleep_ms(10);
        }
        close_dialog();
        return answer;
    }
    void sleep_ms(int milliseconds) override { platform::linux_host().sleep_ms(milliseconds); }
    void yield() override { platform::linux_host().yield(); }
    [[noreturn]] void exit_process(int status) override {
        {
            std::scoped_lock hold(state.output_lock);
            give_back_terminal();
        }
        platform::linux_host().exit_process(status);
        std::abort();
    }
    [[noreturn]] void park_forever() override {
        platform::linux_host().park_forever();
        std::abort();  // the platform's never returns; this keeps the promise if it did
    }
    lock_key_states read_lock_keys() override { return {}; }  // a terminal reports none

private:
    static void close_dialog() {
        std::scoped_lock hold(state.dialog_lock);
        state.dialog.reset();
    }
};

// Window thread: a key to the dialog that is up; false when none is. A
// pasted key answers nothing: it waits, with what follows it, until the box
// has gone.
bool answer_dialog(const decoded_key& key) {
    if (key.pasted) return false;
    std::scoped_lock hold(state.dialog_lock);
    if (!state.dialog) return false;
    if (state.dialog_answer.load() != 0) return true;  // answered, not yet closed
    if (const auto answer = answer_dialog_key(*state.dialog, key.code)) state.dialog_answer.store(*answer);
    return true;
}

bool dialog_up() {
    std::scoped_lock hold(state.dialog_lock);
    return state.dialog.has_value();
}

}  // namespace

bool stdio_is_a_terminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

bool open_terminal(std::string& error) {
    if (!stdio_is_a_terminal()) {
        error = "--terminal needs standard input and output to be a terminal";
        return false;
    }
    if (!read_capabilities(state.out_fd, state.capabilities, error)) return false;
    if (tcgetattr(state.in_fd, &state.saved) != 0 || pipe2(state.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(state.room_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot set up the terminal: ") + std::strerror(errno);
        return false;
    }
    state.painter = std::make_unique<terminal_painter>(state.capabilities);
    const std::string leave = state.painter->leave();
    state.leave_length = std::min(leave.size(), state.leave_bytes.size());
    std::memcpy(state.leave_bytes.data(), leave.data(), state.leave_length);

    termios raw = state.saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    install_signal_handlers();
    keyboard.key_buffer.pair_taken.set_listener(on_pair_taken);
    state.opened.store(true);
    // TCSANOW: what was typed while the program started is kept, and read
    // first (typeahead_bytes).
    tcsetattr(state.in_fd, TCSANOW, &raw);
    int queued = 0;
    if (ioctl(state.in_fd, FIONREAD, &queued) == 0 && queued > 0)
        state.typeahead_bytes = static_cast<std::size_t>(queued);
    state.typeahead_enter_is_lf =
        (state.saved.c_lflag & ICANON) != 0 && (state.saved.c_iflag & ICRNL) != 0 && (state.saved.c_iflag & IGNCR) == 0;
    read_size();
    write_all(state.painter->enter());
    return true;
}

system_host& terminal_host() {
    static terminal_system_host instance;
    return instance;
}

void terminal_frame_step() { compose_frame_with(draw_on_terminal); }

// The typeahead as it was typed: its Enter became LF on the way in.
void restore_typeahead(char* bytes, std::size_t count) {
    const std::size_t cooked = std::min(count, state.typeahead_bytes);
    state.typeahead_bytes -= cooked;
    if (!state.typeahead_enter_is_lf) return;
    for (std::size_t k = 0; k < cooked; ++k)
        if (bytes[k] == '\n') bytes[k] = '\r';
}

void drain(int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

void run_terminal_event_loop() {
    using clock = std::chrono::steady_clock;
    key_decoder decoder(state.capabilities);
    std::deque<decoded_key> typed;  // keys read and not yet in the key buffer
    std::vector<decoded_key> keys;
    std::array<char, 4096> buffer{};
    bool input_open = true;
    clock::time_point last_read = clock::now();
    for (;;) {
        int timeout = -1;
        if (decoder.waiting()) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - last_read);
            timeout = std::max(0, ESCAPE_DELAY_MS - static_cast<int>(waited.count()));
        }
        // A full key buffer wakes this loop through room_pipe when a pair is
        // taken; a dialog's end does not, so that is looked for.
        if (!typed.empty()) timeout = timeout < 0 ? RING_RETRY_MS : std::min(timeout, RING_RETRY_MS);
        pollfd watched[3] = {{state.in_fd, static_cast<short>(input_open ? POLLIN : 0), 0},
                             {state.wake_pipe[0], POLLIN, 0},
                             {state.room_pipe[0], POLLIN, 0}};
        const int ready = poll(watched, 3, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
            drain(state.wake_pipe[0]);
            read_size();
        }
        if (ready > 0 && (watched[2].revents & POLLIN) != 0) drain(state.room_pipe[0]);
        keys.clear();
        if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = read(state.in_fd, buffer.data(), buffer.size());
            if (n > 0) {
                restore_typeahead(buffer.data(), static_cast<std::size_t>(n));
                decoder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), keys);
                last_read = clock::now();
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The terminal is gone: as the window's close box.
                input_open = false;
                request_close();
            }
        }
        if (decoder.waiting() && clock::now() - last_read >= std::chrono::milliseconds(ESCAPE_DELAY_MS))
            decoder.flush(keys);
        for (const decoded_key& key : keys) {
            if (key.kind == decoded_key::BREAK) {  // at once, past what waits
                key_down(KEY_BREAK);
                key_up(KEY_BREAK);
            } else if (!answer_dialog(key)) {
                typed.push_back(key);
            }
        }
        // The key buffer takes what the program has made room for; a key
        // typed before a dialog came up waits for the dialog to go.
        while (!typed.empty() && keys_waiting() < RING_ROOM && !dialog_up()) {
            type_key(typed.front().code, typed.front().modifiers);
            typed.pop_front();
        }
        if (!input_open && typed.empty()) break;
    }
    host().park_forever();  // the display thread ends the process
    std::abort();
}

}  // namespace snarkwobble::terminal
