// The terminal front-end's state and its three threads' parts: the window
// thread reads input, the display thread writes the page, the program thread
// waits on dialogs. They meet in three places, each under its own short lock
// or atomics: the terminal's size, the dialog that is up, the output.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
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
#include "platform/dialog.h"
#include "platform/os_host.h"
#include "runtime/debug_log.h"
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
// How often a program continued in the background looks whether it is in the
// foreground again: the shell's fg of a running job sends no SIGCONT.
constexpr int BACKGROUND_LOOK_MS = 250;
constexpr int RING_ROOM = 15;  // pairs the key buffer holds

// Every signal whose default action ends the process (SIGFPE is the
// runtime's own error; SIGPIPE is ignored from start-up), and the real-time
// ones after them; each gives the terminal back first.
constexpr std::array ending_signals = {SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                                       SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,  SIGSTKFLT, SIGPWR,
                                       SIGIO,     SIGSEGV, SIGBUS,  SIGILL,  SIGABRT, SIGTRAP};
// The stops of job control: the terminal is given back, then the process
// stops; SIGCONT takes it again.
constexpr std::array stopping_signals = {SIGTSTP, SIGTTIN, SIGTTOU};

// How long a signal handler tries to write the leaving bytes to a terminal
// that does not read them: the process ends within a second regardless.
constexpr int LEAVE_WRITE_BUDGET_MS = 300;
// How long a handler waits for the display thread's write under way to end,
// so that the leaving bytes come after it.
constexpr int WRITER_WAIT_MS = 100;
// What the signal handlers write into the wake pipe.
constexpr char WAKE_SIZE = 'W', WAKE_CONTINUED = 'C';
// The alternate stack each thread's crash handler runs on (a stack overflow
// leaves the thread's own stack no room).
constexpr std::size_t SIGNAL_STACK_BYTES = 64 * 1024;

struct front_end_state {
    int in_fd = STDIN_FILENO, out_fd = STDOUT_FILENO;
    terminal_capabilities capabilities;
    std::unique_ptr<terminal_painter> painter;  // display thread only
    termios saved{};
    termios raw{};  // as open_terminal sets it; taken again after a stop

    // Written by the window thread after SIGWINCH, read by the display thread.
    std::atomic<int> columns{80}, rows{25};

    // The output: the display thread's write and the restore outside a
    // signal handler hold it; once `restored` is set nothing more is written,
    // and nothing while `given_back` (stopped, until SIGCONT takes the
    // terminal again). `writing`: the display thread's write is under way;
    // a handler sets its flag first and then waits for that, the display
    // thread the other way round, so one always sees the other.
    std::mutex output_lock;
    std::atomic<bool> restored{false};
    std::atomic<bool> given_back{false};
    std::atomic<bool> writing{false};
    std::atomic<bool> opened{false};
    // Set after the terminal was taken again: what it shows is unknown.
    std::atomic<bool> redraw_all{false};
    // The leaving bytes, made at opening, for the signal handlers.
    std::array<char, 512> leave_bytes{};
    std::size_t leave_length = 0;

    // The dialog that is up: set and cleared by the thread that shows it,
    // answered by the window thread, drawn by the display thread.
    std::mutex dialog_lock;
    std::optional<dialog_view> dialog;
    std::atomic<int> dialog_answer{0};

    int wake_pipe[2] = {-1, -1};  // SIGWINCH, SIGCONT -> the window thread's poll
    int room_pipe[2] = {-1, -1};  // a pair taken from the key buffer -> the window thread's poll
    // Bytes typed before raw mode, still to be read (window thread only), and
    // whether the line discipline made their Enter an LF (ICRNL).
    std::size_t typeahead_bytes = 0;
    bool typeahead_enter_is_lf = false;
};
front_end_state state;

thread_local bool on_display_thread = false;

// The calling thread's alternate signal stack, made once; one set up before
// (a sanitizer's) is kept.
void prepare_signal_stack() {
    thread_local bool prepared = false;
    if (prepared) return;
    prepared = true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    void* memory = mmap(nullptr, SIGNAL_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t mine{};
    mine.ss_sp = memory;
    mine.ss_size = SIGNAL_STACK_BYTES;
    if (sigaltstack(&mine, nullptr) != 0) munmap(memory, SIGNAL_STACK_BYTES);
}

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Async-signal-safe. Waits a little for the display thread's write under
// way, unless this is that thread (interrupted in it) or it does not end.
void let_the_writer_finish() {
    if (on_display_thread) return;
    const timespec step{0, 1'000'000};
    for (int waited = 0; state.writing.load() && waited < WRITER_WAIT_MS; ++waited) nanosleep(&step, nullptr);
}

// Async-signal-safe: writes what the terminal takes within `budget_ms`, with
// the descriptor non-blocking meanwhile, so a terminal that does not read
// cannot hold the process.
void write_within(const char* bytes, std::size_t length, int budget_ms) {
    const int flags = fcntl(state.out_fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(state.out_fd, F_SETFL, flags | O_NONBLOCK);
    const std::int64_t deadline = monotonic_ms() + budget_ms;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(state.out_fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const std::int64_t left = deadline - monotonic_ms();
        if (n == 0 || errno != EAGAIN || left <= 0) break;
        pollfd out{state.out_fd, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(left));
    }
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(state.out_fd, F_SETFL, flags);
}

// Async-signal-safe. The modes first, so they are restored whatever becomes
// of the leaving bytes.
void restore_modes_and_screen() {
    let_the_writer_finish();
    tcsetattr(state.in_fd, TCSANOW, &state.saved);
    write_within(state.leave_bytes.data(), state.leave_length, LEAVE_WRITE_BUDGET_MS);
}

// Async-signal-safe: for good, as the process ends.
void give_back_terminal() {
    if (!state.opened.load() || state.restored.exchange(true)) return;
    if (!state.given_back.load()) restore_modes_and_screen();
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

// Async-signal-safe, and keeps errno for the handlers that call it.
void wake_window_thread(char why) {
    const int saved_errno = errno;
    [[maybe_unused]] const ssize_t n = write(state.wake_pipe[1], &why, 1);
    errno = saved_errno;
}

// Runs with its own signal unblocked (SA_NODEFER), so that raising it with
// the default action stops the process here; it goes on from here after
// SIGCONT. Where the kernel drops the stop (an orphaned process group) the
// terminal is taken again at once.
extern "C" void on_stopping_signal(int signal_number) {
    const int saved_errno = errno;
    if (state.opened.load() && !state.restored.load() && !state.given_back.exchange(true)) restore_modes_and_screen();
    struct sigaction stop {};
    struct sigaction mine {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(signal_number, &stop, &mine);
    raise(signal_number);
    sigaction(signal_number, &mine, nullptr);
    wake_window_thread(WAKE_CONTINUED);
    errno = saved_errno;
}

extern "C" void on_continue(int) { wake_window_thread(WAKE_CONTINUED); }

// The program thread took a pair: the window thread may type the next keys.
void on_pair_taken() {
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(state.room_pipe[1], &byte, 1);  // a full pipe has woken it already
    errno = saved_errno;
}

extern "C" void on_window_change(int) { wake_window_thread(WAKE_SIZE); }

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
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // A descriptor left non-blocking: sleep until the terminal reads.
            pollfd out{state.out_fd, POLLOUT, 0};
            poll(&out, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            // Once: a terminal that has gone fails every frame's write.
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                debug_log("terminal", "a write to the terminal failed after %zu of %zu bytes: %s", done, bytes.size(),
                          n == 0 ? "nothing written" : std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool draw_on_terminal(const display_snapshot& page) {
    on_display_thread = true;
    prepare_signal_stack();
    if (state.redraw_all.exchange(false)) state.painter->forget_shown();
    std::optional<dialog_view> box;
    {
        std::scoped_lock hold(state.dialog_lock);
        box = state.dialog;
    }
    const std::string bytes =
        state.painter->update(page, blink_phase(), box ? &*box : nullptr, state.columns.load(), state.rows.load());
    composition.phase_shown = state.painter->shows_phase();
    if (bytes.empty()) return true;
    std::scoped_lock hold(state.output_lock);
    state.writing.store(true);
    if (!state.restored.load() && !state.given_back.load()) write_all(bytes);
    state.writing.store(false);
    return true;
}

// A signal ignored by whoever started the program (nohup's SIGHUP, the
// stops under a shell without job control) stays ignored.
void install_handler(int signal_number, void (*handler)(int), int flags) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

void install_signal_handlers() {
    for (const int s : ending_signals) install_handler(s, on_ending_signal, SA_RESETHAND | SA_ONSTACK);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install_handler(s, on_ending_signal, SA_RESETHAND | SA_ONSTACK);
    for (const int s : stopping_signals) install_handler(s, on_stopping_signal, SA_RESTART | SA_NODEFER);
    install_handler(SIGCONT, on_continue, SA_RESTART);
    install_handler(SIGWINCH, on_window_change, SA_RESTART);
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Window thread, after SIGCONT: raw input and the entering sequence again,
// as open_terminal set them, and everything drawn anew. In the background
// (continued by `bg`) the terminal stays given back until the next SIGCONT.
// A terminal still as the program left it (a second wake for one stop, a
// SIGSTOP no shell acted on) is left alone: entering twice would save the
// first entering's hidden cursor as the one to give back.
void take_terminal_again() {
    if (tcgetpgrp(state.in_fd) != getpgrp()) return;
    {
        std::scoped_lock hold(state.output_lock);
        termios now{};
        if (state.restored.load() ||
            (!state.given_back.load() && tcgetattr(state.in_fd, &now) == 0 && same_modes(now, state.raw)))
            return;
        tcsetattr(state.in_fd, TCSANOW, &state.raw);
        write_all(state.painter->enter());
        state.redraw_all.store(true);
        state.given_back.store(false);
    }
    shared_run_state.display_wake.notify();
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
        view.buttons = layout.buttons;
        view.focused = platform::first_focused_button(layout.buttons);
        view.escape_answer = std::max(0, platform::escape_answer(layout.buttons));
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
            platform::os_host().sleep_ms(10);
        }
        close_dialog();
        return answer;
    }
    void sleep_ms(int milliseconds) override {
        prepare_signal_stack();
        platform::os_host().sleep_ms(milliseconds);
    }
    // Every thread waits here soon after it starts: its signal stack is made.
    std::uint64_t wait_for(const wake_signal& signal, std::uint64_t seen, int timeout_ms) override {
        prepare_signal_stack();
        return platform::os_host().wait_for(signal, seen, timeout_ms);
    }
    void yield() override { platform::os_host().yield(); }
    [[noreturn]] void exit_process(int status) override {
        {
            std::scoped_lock hold(state.output_lock);
            give_back_terminal();
        }
        platform::os_host().exit_process(status);
        std::abort();
    }
    [[noreturn]] void park_forever() override {
        platform::os_host().park_forever();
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
    state.raw = raw;
    prepare_signal_stack();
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
        const bool given_back = state.given_back.load() && !state.restored.load();
        if (given_back) timeout = timeout < 0 ? BACKGROUND_LOOK_MS : std::min(timeout, BACKGROUND_LOOK_MS);
        // While given back the input is the shell's: a read would stop us (SIGTTIN).
        pollfd watched[3] = {{state.in_fd, static_cast<short>(input_open && !given_back ? POLLIN : 0), 0},
                             {state.wake_pipe[0], POLLIN, 0},
                             {state.room_pipe[0], POLLIN, 0}};
        const int ready = poll(watched, 3, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
            char why[64];
            bool continued = false;
            for (ssize_t n; (n = read(state.wake_pipe[0], why, sizeof why)) > 0;)
                continued = continued || std::memchr(why, WAKE_CONTINUED, static_cast<std::size_t>(n)) != nullptr;
            read_size();
            if (continued) take_terminal_again();
            shared_run_state.display_wake.notify();  // the new size drawn now, not at the next tick
        } else if (given_back) {
            take_terminal_again();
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
                debug_log("terminal", "the terminal's input ended: %s", n == 0 ? "end of file" : std::strerror(errno));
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
            } else if (key.kind == decoded_key::SUSPEND) {
                kill(0, SIGTSTP);  // the whole job, as the terminal's own Ctrl+Z would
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
