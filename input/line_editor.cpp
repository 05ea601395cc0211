// The line editor: append-at-end and delete-at-end editing of one line at the
// write page's cursor, echoed through the print engine. A Backspace redraws
// the whole line on an off-screen copy of the page as it was at entry and
// reaches the visible page in one cell copy, so the display thread never sees
// a half-erased line.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "input/input.h"
#include "runtime/allocation_faults.h"
#include "runtime/errors.h"
#include "runtime/host.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"

namespace snarkwobble {

input_tables line_input_tables;

namespace {

constexpr std::int32_t MAX_LINE = 255;
// Every key and the stop wake the wait: the bound only limits a missed wake,
// and is long so that the thread sleeps through an idle prompt.
constexpr int KEY_WAIT_BOUND_MS = 2000;

// One call's state. On a stop request the call returns without its finishing
// steps and this is left as it stands: the thread is about to park.
struct editor {
    std::int32_t count = 0;
    bool whole_line = false;
    runtime_string* line = nullptr;
    runtime_string* accepted = nullptr;
    runtime_string* key = nullptr;
    runtime_string* one_character = nullptr;
    std::array<runtime_string*, 16> fields{};
    std::int32_t pending_spaces = 0;
    cursor_fields start;
    std::int32_t snapshot_page = 0, scratch_page = 0;
    std::uint32_t mark = 0;
    // Restored at the end of the line.
    std::int32_t saved_auto_display = 0;
    std::int32_t saved_read_page = 0;
    std::uint8_t saved_cursor_visible = 0;
};

void append_byte(runtime_string* s, std::uint8_t b) {
    const char c = static_cast<char>(b);
    assign_string(s, concat_string(s, new_literal(std::string_view(&c, 1))));
}

// Prints one byte as its own one-byte text, so the print engine's rules for
// the right edge and the bottom row apply to each character.
void echo(editor& e, std::uint8_t b) {
    e.one_character->length = 1;
    e.one_character->bytes[0] = b;
    print_text(e.one_character, 0);
}

// ---------------------------------------------------------------------------
// Validation of the comma-separated form: strings and integers of up to 32
// bits. Floating and 64-bit targets accept nothing here.
struct field_value {
    bool valid = true;
    std::int64_t number = 0;
};

bool is_integer_type(std::uint32_t type) {
    const std::uint32_t size = type & INPUT_SIZE_MASK;
    return (type & (INPUT_STRING | INPUT_FLOAT)) == 0 && (size == 8 || size == 16 || size == 32);
}

field_value parse_integer(std::string_view text, std::uint32_t type) {
    const std::uint32_t bits = type & INPUT_SIZE_MASK;
    const bool is_unsigned = (type & INPUT_UNSIGNED) != 0;
    const std::int64_t max_unsigned = (std::int64_t{1} << bits) - 1;
    if (!text.empty() && text[0] == '&') {  // &H hexadecimal, &O octal: the bits of the size
        if (text.size() == 1) return {};
        const char radix_letter = static_cast<char>(text[1] | 0x20);
        const int radix = radix_letter == 'h' ? 16 : radix_letter == 'o' ? 8 : 0;
        if (radix == 0) return {false};
        std::string_view digits = text.substr(2);
        std::uint64_t value = 0;
        for (const char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                digit = (c | 0x20) - 'a' + 10;
            if (digit < 0 || digit >= radix) return {false};
            value = value * radix + digit;
            if (value > static_cast<std::uint64_t>(max_unsigned)) return {false};
        }
        std::int64_t number = static_cast<std::int64_t>(value);
        if (!is_unsigned && number > max_unsigned / 2) number -= max_unsigned + 1;
        return {true, number};
    }
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return {false};
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > max_unsigned + 1) return {false};
    }
    const std::int64_t number = negative ? -magnitude : magnitude;
    const std::int64_t low = is_unsigned ? 0 : -(max_unsigned + 1) / 2;
    const std::int64_t high = is_unsigned ? max_unsigned : max_unsigned / 2;
    if (number < low || number > high) return {false};
    return {true, number};
}

bool store_field(editor& e, std::int32_t index, bool quoted) {
    const std::uint32_t type = line_input_tables.input_types[index];
    void* target = line_input_tables.input_targets[index];
    runtime_string* text = e.fields[index];
    if ((type & INPUT_STRING) != 0) {
        assign_string(static_cast<runtime_string*>(target), text);
        return true;
    }
    if (quoted || !is_integer_type(type)) return false;
    const field_value value = parse_integer(text->text(), type);
    if (!value.valid) return false;
    if ((type & INPUT_NOT_BYTEWISE) == 0 && target != nullptr) {
        const std::uint32_t bits = type & INPUT_SIZE_MASK;
        const auto low_bits = static_cast<std::uint32_t>(value.number);
        std::memcpy(target, &low_bits, bits / 8);  // little-endian: the low bytes first
    }
    return true;
}

// Splits line into fields and stores them; false when the line is refused.
// Without targets there is nothing to store and nothing to refuse.
bool validate(editor& e) {
    if (e.count == 0) return true;
    for (std::int32_t k = 1; k <= e.count; ++k) e.fields[k]->length = 0;
    if (e.whole_line) {
        assign_string(e.fields[1], e.line);
        return store_field(e, 1, false);
    }
    std::int32_t field = 1;
    int quote_state = 0;  // 0 plain, 1 inside quotes, 2 after the closing quote
    bool quoted = false;
    for (const std::uint8_t b : e.line->view()) {
        if (b == ',' && quote_state != 1) {
            if (!store_field(e, field, quoted)) return false;
            if (++field > e.count) return false;  // more fields than targets
            quote_state = 0;
            quoted = false;
            continue;
        }
        if (quote_state == 2) return false;
        const bool opens = quote_state == 0 && !quoted && e.fields[field]->length == 0;
        if (b == '"' && (opens || quote_state == 1)) {
            quote_state = quote_state == 1 ? 2 : 1;
            quoted = true;
            continue;
        }
        append_byte(e.fields[field], b);
    }
    for (std::int32_t k = field; k <= e.count; ++k)
        if (!store_field(e, k, k == field && quoted)) return false;
    return true;
}

// ---------------------------------------------------------------------------
void backspace(editor& e) {
    if (e.line->length == 0) return;
    e.line->length -= 1;
    const std::int32_t visible_page = get_write_page();
    copy_page_cells(e.snapshot_page, e.scratch_page);
    select_write_page(e.scratch_page);
    set_write_cursor({e.start.cursor_col, e.start.cursor_row, e.start.deferred_newline, 1});
    for (std::int32_t k = 0; k < e.line->length; ++k) echo(e, e.line->bytes[k]);
    const cursor_fields redrawn = get_write_cursor();
    select_write_page(visible_page);
    copy_page_cells(e.scratch_page, visible_page);
    set_write_cursor({redrawn.cursor_col, redrawn.cursor_row, redrawn.deferred_newline, 1});
}

// Validates, removing refused bytes through the Backspace path until the line
// is accepted; then the accepted line is the line. A refused empty line has
// nothing left to remove: as after Backspace on an empty line, the wait for a
// key follows (a target that refuses even an empty field would otherwise spin
// here for ever).
void settle(editor& e) {
    while (!validate(e) && e.line->length > 0) backspace(e);
    assign_string(e.accepted, e.line);
}

// False when a stop request ended the wait. Every waiting key is taken
// before the thread sleeps, and a stored key or the stop wakes it, so the
// editor keeps up with the fastest typing and the ring never fills; the
// bound only limits the cost of a missed wake.
bool wait_for_key(editor& e) {
    do {
        if (e.pending_spaces > 0) {
            --e.pending_spaces;
            assign_string(e.key, new_literal(" "));
        } else {
            const std::uint64_t seen = shared_run_state.program_wake.value();
            assign_string(e.key, read_key());
            release_temporaries(e.mark);
            if (e.key->length == 0 && shared_run_state.stop_requested.load() == 0) {
                set_program_waiting(true);
                host().wait_for(shared_run_state.program_wake, seen, KEY_WAIT_BOUND_MS);
            }
        }
        if (shared_run_state.stop_requested.load() != 0) return false;
    } while (e.key->length != 1);
    set_program_waiting(false);
    return true;
}

void clear_targets(std::int32_t count) {
    for (std::int32_t k = 1; k <= count; ++k) {
        const std::uint32_t type = line_input_tables.input_types[k];
        void* target = line_input_tables.input_targets[k];
        if (target == nullptr) continue;
        if ((type & INPUT_STRING) != 0) {
            static_cast<runtime_string*>(target)->length = 0;
        } else if ((type & INPUT_NOT_BYTEWISE) == 0) {
            std::memset(target, 0, (type & INPUT_SIZE_MASK) / 8);
        }
    }
}

// The keys of the line. Any byte not named here is typed into the line.
enum class key_action : std::uint8_t { type, ring, tab, backspace, accept, ignore };
struct control_key {
    std::uint8_t key;
    key_action action;
};
constexpr control_key control_keys[] = {
    {BELL, key_action::ring},
    {TAB, key_action::tab},
    {BACKSPACE, key_action::backspace},
    {CARRIAGE_RETURN, key_action::accept},
    // Line ends, Home, form feed and the cursor keys do nothing in a line.
    {LINE_FEED, key_action::ignore},
    {HOME, key_action::ignore},
    {FORM_FEED, key_action::ignore},
    {CURSOR_RIGHT, key_action::ignore},
    {CURSOR_LEFT, key_action::ignore},
    {CURSOR_UP, key_action::ignore},
    {CURSOR_DOWN, key_action::ignore},
};
constexpr std::array<key_action, 256> key_actions = [] {
    std::array<key_action, 256> table{};  // key_action::type
    for (const control_key& k : control_keys) table[k.key] = k.action;
    return table;
}();

// A typed byte joins the line when there is room for it.
void type_byte(editor& e, std::uint8_t b) {
    if (e.accepted->length >= MAX_LINE) return;
    append_byte(e.accepted, b);
    echo(e, b);
    assign_string(e.line, e.accepted);
}

// One key; false for Enter, which ends the line.
bool take_key(editor& e, std::uint8_t b) {
    switch (key_actions[b]) {
        case key_action::type: type_byte(e, b); break;
        case key_action::ring: echo(e, BELL); break;  // the print engine rings it as a 250 ms pause
        case key_action::tab: e.pending_spaces = TAB_WIDTH - e.accepted->length % TAB_WIDTH; break;
        case key_action::backspace: backspace(e); break;
        case key_action::accept: return false;
        case key_action::ignore: break;
    }
    return true;
}

// The start of a line: the display kept up to date, the write page read, the
// two page copies made, the cursor shown, the strings made and the targets
// cleared. False when a page copy failed.
bool open_line(editor& e, std::int32_t count) {
    // No targets (a count of 0 or less) means the line is read and nothing
    // is written, slot 1 included.
    count = count < 1 ? 0 : std::min(count, static_cast<std::int32_t>(line_input_tables.input_types.size()) - 1);
    e.saved_auto_display = shared_run_state.auto_display.exchange(1);
    e.saved_read_page = get_read_page();
    select_read_page(get_write_page());

    e.count = count;
    e.snapshot_page = allocation_fails(allocation_site::line_snapshot_page) ? -1 : copy_page(get_write_page());
    if (e.snapshot_page == -1) raise_error(ERROR_OUT_OF_MEMORY_LINE_SNAPSHOT);
    e.scratch_page = allocation_fails(allocation_site::line_scratch_page) ? -1 : copy_page(get_write_page());
    if (e.scratch_page == -1) raise_error(ERROR_OUT_OF_MEMORY_LINE_SCRATCH);
    // Both are critical and end the process; should one return instead, the
    // editor must not draw through a page it does not have.
    if (error_pending()) return false;

    e.start = get_write_cursor();
    e.mark = temporary_count();
    std::uint32_t& first_type = line_input_tables.input_types[1];
    e.whole_line = count >= 1 && (first_type & INPUT_STRING) != 0 && (first_type & INPUT_WHOLE_LINE) != 0;
    if (e.whole_line) first_type = INPUT_WHOLE_LINE_REWRITTEN;

    e.saved_cursor_visible = e.start.cursor_visible;
    cursor_fields shown = e.start;
    shown.cursor_visible = 1;
    set_write_cursor(shown);

    e.line = new_string(0);
    e.accepted = new_string(0);
    e.key = new_string(0);
    e.one_character = new_string(1);
    for (std::int32_t k = 1; k <= count; ++k) e.fields[k] = new_string(0);
    clear_targets(count);
    return true;
}

// Asks the display thread for one more frame and waits until it is out. A
// display thread that is stopping composes no more frames, so a stop ends
// the wait too (the caller then parks).
void wait_for_one_frame() {
    shared_run_state.auto_display.store(-1);
    shared_run_state.display_wake.notify();  // composed at once, not at the display thread's next tick
    while (shared_run_state.auto_display.load() != 0 && shared_run_state.stop_requested.load() == 0) host().sleep_ms(1);
}

// The end of an accepted line: the line end printed when asked for, the
// strings and pages freed, the cursor's visibility, the display and the read
// page as they were.
void close_line(editor& e, std::uint8_t newline) {
    for (std::int32_t k = 1; k <= e.count; ++k) free_string(e.fields[k]);
    if (newline != 0) {
        e.one_character->length = 0;
        print_text(e.one_character, 1);
    }
    free_string(e.line);
    free_string(e.accepted);
    free_string(e.key);
    free_string(e.one_character);
    cursor_fields finished = get_write_cursor();
    finished.cursor_visible = e.saved_cursor_visible;
    set_write_cursor(finished);
    free_page(e.snapshot_page);
    free_page(e.scratch_page);
    if (e.saved_auto_display == 0) wait_for_one_frame();
    select_read_page(e.saved_read_page);
}

}  // namespace

void line_input(std::int32_t count, std::uint8_t newline) {
    if (error_pending()) return;
    editor e;
    if (!open_line(e, count)) return;
    for (;;) {
        settle(e);
        if (!wait_for_key(e)) return;  // shutting down: the thread parks next
        if (!take_key(e, e.key->bytes[0])) break;
    }
    close_line(e, newline);
}

std::int32_t ask_random_seed() {
    if (error_pending()) return 0;
    runtime_string* prompt = new_literal("Random-number seed (-32768 to 32767)? ");
    print_text(prompt, 0);
    free_string(prompt);
    std::int16_t seed = 0;
    line_input_tables.input_types[1] = 16;  // a signed 16-bit integer, stored byte by byte
    line_input_tables.input_targets[1] = &seed;
    line_input(1, 1);
    return seed;
}

}  // namespace snarkwobble
