// A program run under a pseudo-terminal whose output is fed to libvterm, so
// a test reads back what a terminal would show: cells, colours, the cursor,
// the modes. The test side keeps the terminal's slave end open, so its modes
// can be read after the program has gone.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_settings.h"

struct VTerm;
struct VTermScreen;

namespace snarkwobble::testing {

using namespace std::chrono_literals;

struct terminal_cell {
    char32_t character = ' ';  // an empty cell reads as a space
    bool foreground_indexed = false, background_indexed = false;
    int foreground_index = -1, background_index = -1;  // when indexed
    std::uint32_t foreground = 0, background = 0;      // 0xRRGGBB as libvterm resolves them
};

struct terminal_modes {
    bool alternate_screen = false;
    bool cursor_visible = true;
    bool cursor_blink = true;
    int cursor_shape = 1;  // VTERM_PROP_CURSORSHAPE_*
};

// What the terminal would answer the keyboard with now.
struct terminal_key_modes {
    bool bracketed_paste = false;          // a paste comes framed in ESC [200~ .. ESC [201~
    bool application_cursor_keys = false;  // Up sends ESC O A rather than ESC [ A
};

class pty_terminal {
public:
    struct options {
        std::string program;
        std::vector<std::string> arguments{"--terminal"};
        std::string term = "xterm-256color";
        std::string colorterm = "truecolor";  // empty: unset
        int columns = 80, rows = 25;
        // Run as a shell runs a job: in a process group of its own, the
        // terminal's foreground one, below a parent in the same session (a
        // stop signal then stops it, as the kernel drops the stops of an
        // orphaned group).
        bool as_a_job = false;
        std::string typeahead;                 // typed before the program starts, in the terminal's cooked mode
        std::vector<std::string> environment;  // "NAME=value", replacing NAME from this process's
    };
    explicit pty_terminal(const options& how);
    ~pty_terminal();
    pty_terminal(const pty_terminal&) = delete;
    pty_terminal& operator=(const pty_terminal&) = delete;

    bool started() const { return pid_ > 0 && program_pid_ > 0; }
    pid_t pid() const { return program_pid_; }
    // True while the program is stopped (job control).
    bool stopped() const;
    // With as_a_job: the shell takes the terminal's foreground, or gives it
    // back to the program without a SIGCONT.
    void shell_takes_foreground();
    void shell_gives_foreground_back();

    // Bytes to the program, as typed.
    void type(std::string_view bytes);
    // A key as the terminal sends it in the modes the program set (the
    // keypad's application mode, for one).
    void press(int vterm_key);
    // A paste as the terminal sends it: framed where the program asked for
    // bracketed paste.
    void paste(std::string_view text);
    // Reads what the program wrote, for `span`, into the terminal; while
    // the terminal is stalled, only waits.
    void pump(std::chrono::milliseconds span);
    // A terminal that stops reading (its output backs up), and reads again.
    void stall(bool stalled) { stalled_ = stalled; }
    // O_NONBLOCK on the terminal the program has (some tools leave it so).
    void make_non_blocking();
    // Bytes written and not yet read.
    int unread_bytes() const;
    // Pumps until `holds` is true (true) or the bound passes (false).
    bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds bound = 15s * sanitizer_slowdown);

    terminal_cell cell(int row, int column) const;  // 0-based
    std::string row_text(int row) const;            // UTF-8, trailing spaces cut
    int cursor_row() const;
    int cursor_column() const;
    const terminal_modes& modes() const { return modes_; }
    // Asks the terminal what it would send for a paste and for Up; nothing
    // reaches the program.
    terminal_key_modes key_modes();
    // Writes two characters from the last column of row 1 and tells whether
    // the second went on to row 2; this changes the screen, so it comes last.
    bool autowraps();
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // Everything the program wrote so far, and its length.
    const std::string& output() const { return output_; }

    // A new size for the pseudo-terminal (the program gets SIGWINCH) and
    // for the terminal reading it.
    void resize(int columns, int rows);
    void send_signal(int signal_number);
    // The terminal goes away (its window closed): the program's reads and
    // writes on it fail from now on.
    void hang_up();

    // Exit status, or 128 + the signal that ended it; nullopt at the bound
    // (0: whether it has ended now).
    std::optional<int> wait_exit(std::chrono::milliseconds bound = 15s * sanitizer_slowdown);
    // The terminal's modes as the test found them before the program ran,
    // and now.
    const termios& modes_before() const { return before_; }
    termios modes_now() const;
    // What the program wrote on standard error (sanitizer reports).
    std::string error_output() const;

private:
    static int on_termprop(int prop, void* value, void* user);
    void send_keyboard_output();

    pid_t pid_ = -1;  // the child waited for: the program, or the shell of its job
    pid_t program_pid_ = -1;
    bool stalled_ = false;
    int master_ = -1, slave_ = -1;
    int columns_ = 80, rows_ = 25;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    terminal_modes modes_;
    termios before_{};
    std::string output_;
    std::string error_path_;
    std::optional<int> status_;
};

}  // namespace snarkwobble::testing
