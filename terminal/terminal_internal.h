// What the files of the terminal front-end share, and what its tests reach:
// the capabilities read from terminfo, the painter that turns the display
// page into the bytes of one update, the key decoder, and the dialog box.
// Nothing here names a terminfo or POSIX type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"
#include "platform/dialog.h"
#include "screen/screen.h"

namespace snarkwobble::terminal_detail {

// ---------------------------------------------------------------------------
// Capabilities.

enum class colour_depth : std::uint8_t {
    eight,    // setaf 0..7; the bright foregrounds as bold
    sixteen,  // setaf 0..15
    direct,   // the exact palette value as 24-bit colour
};

// A key's escape sequence and what it stands for.
struct key_sequence {
    std::string bytes;
    std::int32_t code = 0;  // a key code, as key_down takes it
    int modifiers = 0;      // MODIFIER_* bits
};

// The strings of one terminal. Parameterised ones (move, colours, cursor
// style) are terminfo strings given to tiparm; the rest are sent as they are.
// An empty string: the terminal lacks it.
struct terminal_capabilities {
    std::string enter_alternate, exit_alternate;   // smcup, rmcup
    std::string keypad_on, keypad_off;             // smkx, rmkx
    std::string hide_cursor, show_cursor;          // civis, cnorm
    std::string cursor_style, cursor_style_reset;  // Ss (DECSCUSR), Se
    std::string autowrap_off, autowrap_on;         // rmam, smam
    std::string paste_on, paste_off;               // BE, BD: bracketed paste (asked of every CSI terminal)
    std::string meta_escape_on, meta_escape_off;   // Alt as Escape before the key (mode 1036), saved and restored
    std::string clear, reset_attributes, bold;     // clear, sgr0, bold
    std::string move;                              // cup: row, column from 0
    std::string foreground, background;            // setaf, setab
    std::string rgb_foreground, rgb_background;    // 24-bit: three parameters each
    bool rgb_in_setaf = false;                     // setaf takes 0xRRGGBB (terminfo's RGB flag)
    colour_depth depth = colour_depth::eight;
    bool backspace_is_control_h = false;  // kbs is ^H, so 8 is Backspace rather than Ctrl+H
    std::vector<key_sequence> keys;       // the keypad's, terminfo's, the common ones; the first match wins
};

// Reads the description of TERM (setupterm on `fd`) and the environment's
// word on 24-bit colour (COLORTERM truecolor or 24bit, terminfo's RGB or Tc).
// False with `error` set when there is no usable description.
bool read_capabilities(int fd, terminal_capabilities& out, std::string& error);
// The common sequences of the usual terminals, for keys terminfo leaves out.
void add_common_key_sequences(std::vector<key_sequence>& keys);
// The numeric keypad's application sequences (ESC O p .. ESC O y and the
// rest), which name the keys that send them in every terminal: before
// terminfo's strings, as the VT100's description gives some of them to F5..F10.
void add_keypad_sequences(std::vector<key_sequence>& keys);
// tiparm with one to three integer parameters.
std::string with_parameters(const std::string& capability, int p1, int p2 = 0, int p3 = 0);

// ---------------------------------------------------------------------------
// Characters.

// Code page 437 byte -> Unicode, the standard mapping with the graphic
// characters of the control range (1 -> U+263A, 127 -> U+2302); 0 shows as a
// space and 255 as a no-break space, as the glyphs are blank.
char32_t unicode_of_cp437(std::uint8_t byte);
void append_utf8(std::string& out, char32_t character);

// ---------------------------------------------------------------------------
// The dialog box drawn over the page, and what the user chose.
using dialog_button = platform::message_box_button;
struct dialog_view {
    std::string caption;
    std::vector<std::string> text_lines;
    std::vector<dialog_button> buttons;
    std::size_t focused = 0;  // index into buttons; starts at the Return default
    int escape_answer = 0;    // what Escape gives
};
// Cells of the box over an 80 x 25 page (code page 437 bytes and attributes):
// a double frame with the caption in its top edge, the text, the buttons.
void draw_dialog(const dialog_view& dialog, std::vector<text_cell>& cells, int width, int height);
// The answer a key (a key code as typed) gives in the box, or nullopt when it
// gives none: Enter the focused button, Escape the escape answer, a button's
// first letter that button; Tab and the arrows move `focused`.
std::optional<int> answer_dialog_key(dialog_view& dialog, std::int32_t code);

// ---------------------------------------------------------------------------
// The painter: the bytes of one update, holding what the terminal shows.
class terminal_painter {
public:
    explicit terminal_painter(const terminal_capabilities& capabilities) : caps_(capabilities) {}

    // The entering sequence: alternate screen, keypad transmit, no autowrap,
    // bracketed paste, Alt as Escape, cursor hidden and shaped, screen cleared.
    std::string enter() const;
    // The leaving sequence, which gives back what enter() took.
    std::string leave() const;

    // The bytes that bring the terminal (`columns` x `rows` cells) from what
    // it shows to `page` in blink `phase`, with `dialog` over it when given;
    // empty when nothing changed. A terminal below the page's size gets a
    // one-line notice instead.
    std::string update(const display_snapshot& page, std::int32_t phase, const dialog_view* dialog, int columns,
                       int rows);
    // What the terminal shows is unknown (it was given back meanwhile): the
    // next update draws everything.
    void forget_shown();
    // The last update drew something that changes with the blink phase: a
    // blinking character, or the cursor where the terminal cannot blink it.
    bool shows_phase() const { return phase_shown_; }

private:
    struct shown_cell {
        char32_t character = 0;
        std::uint32_t foreground = 0, background = 0;  // palette values, or indices below direct colour
        bool operator==(const shown_cell&) const = default;
    };
    void set_pen(std::string& out, std::uint32_t foreground, std::uint32_t background, std::uint8_t fg_index,
                 std::uint8_t bg_index);
    void move_to(std::string& out, int row, int column);

    const terminal_capabilities& caps_;
    std::vector<shown_cell> shown_;  // what the terminal holds; empty: unknown, redraw all
    int shown_columns_ = 0, shown_rows_ = 0;
    int page_width_ = 0, page_height_ = 0;
    bool notice_shown_ = false;
    bool pen_known_ = false;
    std::uint32_t pen_foreground_ = 0, pen_background_ = 0;
    bool pen_bold_ = false;
    int cursor_row_ = -1, cursor_column_ = -1;  // where the terminal's cursor is; -1 unknown
    int cursor_visible_ = -1;                   // -1 unknown
    int cursor_style_ = -1;                     // DECSCUSR value sent last; -1 none
    bool phase_shown_ = true;
};

// The notice for a terminal too small for the page.
std::string size_notice(int page_width, int page_height, int columns, int rows);

// ---------------------------------------------------------------------------
// The key decoder: terminal input bytes -> keys, as the window would type them.
struct decoded_key {
    enum kind_value : std::uint8_t { KEY, BREAK, SUSPEND } kind = KEY;  // SUSPEND: Ctrl+Z, the job's stop
    std::int32_t code = 0;  // for KEY: the key code (a character byte, or an extended code)
    int modifiers = 0;      // MODIFIER_* bits
    bool pasted = false;    // from a bracketed paste: typed, never an answer to a dialog
    bool operator==(const decoded_key&) const = default;
};

class key_decoder {
public:
    // Parameter and intermediate bytes a key's sequence may hold; a longer
    // run is no key and is skipped through its final byte.
    static constexpr std::size_t MAX_PARAMETER_BYTES = 16;
    // What feed() keeps back at most: one unfinished sequence, after an
    // Escape that may make it Alt.
    static constexpr std::size_t MAX_PENDING_BYTES = MAX_PARAMETER_BYTES + 3;

    explicit key_decoder(const terminal_capabilities& capabilities);
    // Takes the bytes read; keys complete so far are appended to `out`.
    void feed(std::string_view bytes, std::vector<decoded_key>& out);
    // True when an Escape waits that may begin a longer sequence: the
    // escape delay decides. A character cut short waits for its next byte
    // instead, and a paste for its end.
    bool waiting() const;
    // What waits is taken as typed: a lone Escape is the Esc key; a
    // character cut short types nothing.
    void flush(std::vector<decoded_key>& out);
    // The bytes kept back since the last feed: MAX_PENDING_BYTES at most.
    std::size_t pending_bytes() const { return pending_.size(); }

private:
    struct sequence_read {
        enum kind_value : std::uint8_t {
            INCOMPLETE,   // no final byte yet
            KEY,          // a key's sequence
            NOTHING,      // complete, of no key
            CUT,          // broken off (or given up on) before its final byte
            TOO_LONG,     // more parameter bytes than a key has
            PASTE_START,  // ESC [ 200 ~
        } kind = INCOMPLETE;
        std::size_t length = 0;  // bytes it takes
        decoded_key key;
    };
    // Each decodes the front of `bytes` and returns the bytes used; 0 when
    // they may begin something longer and `final` is false.
    void decode(bool final, std::vector<decoded_key>& out);
    std::size_t decode_escape(std::string_view bytes, bool final, std::vector<decoded_key>& out);
    std::size_t decode_plain(std::string_view bytes, bool final, int modifiers, bool pasted,
                             std::vector<decoded_key>& out);
    std::size_t decode_pasted(std::string_view bytes, bool final, std::vector<decoded_key>& out);
    // A CSI or SS3 sequence at the front of `bytes` (ESC, then [ or O).
    sequence_read read_sequence(std::string_view bytes, bool final) const;
    std::optional<decoded_key> key_of_sequence(std::string_view sequence) const;

    const terminal_capabilities& caps_;
    std::string pending_;  // bytes read and not decoded yet; MAX_PENDING_BYTES at most
    bool in_paste_ = false;
    bool paste_after_return_ = false;  // the last pasted byte was CR, so an LF after it is the same line end
    bool skipping_sequence_ = false;   // inside a sequence too long for a key, until its final byte
};

}  // namespace snarkwobble::terminal_detail
