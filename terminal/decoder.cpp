// Terminal input as the window's keys: UTF-8 characters as their Windows
// Western byte, control bytes as Ctrl+letter, escape sequences by terminfo's
// key strings (and the common ones), xterm's modifier parameters, Escape
// before a key as Alt, and bracketed paste as plain typing.
//
// One pass over the bytes, never calling itself: what is kept back between
// reads is at most one unfinished sequence (MAX_PENDING_BYTES), so a flood of
// Escapes or of sequence introducers costs the same per byte as letters.
#include <cstdlib>
#include <cstring>

#include "runtime/key_codes.h"
#include "terminal/terminal_internal.h"

namespace snarkwobble::terminal_detail {

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view PASTE_START = "\x1b[200~";
constexpr std::string_view PASTE_END = "\x1b[201~";

// Sequences of the usual terminals (xterm and its kin in both cursor modes,
// rxvt, the Linux console, screen and tmux), behind terminfo's own.
struct common_sequence {
    const char* bytes;
    named_key key;
};
constexpr common_sequence common_sequences[] = {
    // sequence     key
    {"\x1b[D", named_key::left},     {"\x1bOD", named_key::left},       {"\x1b[A", named_key::up},
    {"\x1bOA", named_key::up},       {"\x1b[C", named_key::right},      {"\x1bOC", named_key::right},
    {"\x1b[B", named_key::down},     {"\x1bOB", named_key::down},       {"\x1b[H", named_key::home},
    {"\x1bOH", named_key::home},     {"\x1b[1~", named_key::home},      {"\x1b[7~", named_key::home},
    {"\x1b[F", named_key::end},      {"\x1bOF", named_key::end},        {"\x1b[4~", named_key::end},
    {"\x1b[8~", named_key::end},     {"\x1b[2~", named_key::insert},    {"\x1b[3~", named_key::delete_key},
    {"\x1b[5~", named_key::page_up}, {"\x1b[6~", named_key::page_down}, {"\x1bOP", named_key::f1},
    {"\x1bOQ", named_key::f2},       {"\x1bOR", named_key::f3},         {"\x1bOS", named_key::f4},
    {"\x1b[11~", named_key::f1},     {"\x1b[12~", named_key::f2},       {"\x1b[13~", named_key::f3},
    {"\x1b[14~", named_key::f4},     {"\x1b[[A", named_key::f1},        {"\x1b[[B", named_key::f2},
    {"\x1b[[C", named_key::f3},      {"\x1b[[D", named_key::f4},        {"\x1b[[E", named_key::f5},
    {"\x1b[15~", named_key::f5},     {"\x1b[17~", named_key::f6},       {"\x1b[18~", named_key::f7},
    {"\x1b[19~", named_key::f8},     {"\x1b[20~", named_key::f9},       {"\x1b[21~", named_key::f10},
    {"\x1b[23~", named_key::f11},    {"\x1b[24~", named_key::f12},
};

// The numeric keypad in its application mode (DECKPAM, which smkx sends in
// xterm's, tmux's, screen's and the VT100's descriptions), the same in every
// terminal: each key types what it types in the window with Num Lock on.
// The separator (VT100 comma) is the window's decimal key, as XK_KP_Separator.
struct keypad_sequence {
    const char* bytes;
    std::int32_t code;
};
constexpr keypad_sequence keypad_sequences[] = {
    // sequence   key
    {"\x1bOp", KEY_KEYPAD_0 + 0},    {"\x1bOq", KEY_KEYPAD_0 + 1},   {"\x1bOr", KEY_KEYPAD_0 + 2},
    {"\x1bOs", KEY_KEYPAD_0 + 3},    {"\x1bOt", KEY_KEYPAD_0 + 4},   {"\x1bOu", KEY_KEYPAD_0 + 5},
    {"\x1bOv", KEY_KEYPAD_0 + 6},    {"\x1bOw", KEY_KEYPAD_0 + 7},   {"\x1bOx", KEY_KEYPAD_0 + 8},
    {"\x1bOy", KEY_KEYPAD_0 + 9},    {"\x1bOn", KEY_KEYPAD_DECIMAL}, {"\x1bOl", KEY_KEYPAD_DECIMAL},
    {"\x1bOM", KEY_KEYPAD_ENTER},    {"\x1bOk", KEY_KEYPAD_ADD},     {"\x1bOm", KEY_KEYPAD_SUBTRACT},
    {"\x1bOj", KEY_KEYPAD_MULTIPLY}, {"\x1bOo", KEY_KEYPAD_DIVIDE},  {"\x1bOX", '='},
};

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
int modifiers_of_parameter(int parameter) {
    const int bits = parameter - 1;
    if (bits <= 0) return 0;
    int modifiers = 0;
    if ((bits & 1) != 0) modifiers |= MODIFIER_SHIFT;
    if ((bits & (2 | 8)) != 0) modifiers |= MODIFIER_ALT;
    if ((bits & 4) != 0) modifiers |= MODIFIER_CTRL;
    return modifiers;
}

bool is_parameter_byte(char b) { return b >= 0x20 && b <= 0x3F; }
bool is_final_byte(char b) { return b >= 0x40 && b <= 0x7E; }

// The well-formed UTF-8 sequences (the Unicode standard's table of them): the
// range of the second byte is what rules out overlong forms, surrogates and
// values past U+10FFFF; every later byte is 80..BF.
struct utf8_lead {
    unsigned char first, last;  // lead bytes
    std::size_t length;
    unsigned char second_low, second_high;
};
constexpr utf8_lead utf8_leads[] = {
    // leads      length second byte
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},  // below A0: overlong
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},  // above 9F: surrogates
    {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},  // below 90: overlong
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},  // above 8F: past U+10FFFF
};

struct utf8_read {
    enum status_value : std::uint8_t { GOOD, BAD, INCOMPLETE } status = BAD;
    std::size_t length = 1;  // GOOD: the character's; BAD: its maximal subpart's
    char32_t character = 0;
};

// The character at the front of `bytes` (its first byte 80..FF). A bad one
// is its maximal subpart: the bytes up to the first that cannot go on with
// it, so that byte starts what follows. INCOMPLETE: all there is so far is
// good, and `length` bytes of it are there.
utf8_read read_utf8(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const utf8_lead* row = nullptr;
    for (const utf8_lead& r : utf8_leads)
        if (lead >= r.first && lead <= r.last) row = &r;
    if (row == nullptr) return {};
    char32_t c = lead & (0x7Fu >> row->length);
    for (std::size_t k = 1; k < row->length; ++k) {
        if (k >= bytes.size()) return {utf8_read::INCOMPLETE, k, 0};
        const auto b = static_cast<unsigned char>(bytes[k]);
        const unsigned char low = k == 1 ? row->second_low : 0x80, high = k == 1 ? row->second_high : 0xBF;
        if (b < low || b > high) return {utf8_read::BAD, k, 0};
        c = (c << 6) | (b & 0x3Fu);
    }
    return {utf8_read::GOOD, row->length, c};
}

}  // namespace

void add_keypad_sequences(std::vector<key_sequence>& keys) {
    for (const auto& [bytes, code] : keypad_sequences) keys.push_back({bytes, code, 0});
}

void add_common_key_sequences(std::vector<key_sequence>& keys) {
    for (const auto& [bytes, key] : common_sequences) keys.push_back({bytes, key_code_of(key), 0});
    keys.push_back({"\x1b[Z", 9, MODIFIER_SHIFT});  // Shift+Tab
}

key_decoder::key_decoder(const terminal_capabilities& capabilities) : caps_(capabilities) {}

void key_decoder::feed(std::string_view bytes, std::vector<decoded_key>& out) {
    pending_.append(bytes);
    decode(false, out);
}

void key_decoder::flush(std::vector<decoded_key>& out) { decode(true, out); }

bool key_decoder::waiting() const { return !in_paste_ && !pending_.empty() && pending_[0] == ESC; }

void key_decoder::decode(bool final, std::vector<decoded_key>& out) {
    const std::string_view bytes(pending_);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::string_view rest = bytes.substr(at);
        std::size_t used = 0;
        if (skipping_sequence_) {
            // The rest of an over-long sequence, through its final byte; any
            // other byte ends it too, and starts what follows.
            while (used < rest.size() && is_parameter_byte(rest[used])) ++used;
            if (used < rest.size()) {
                skipping_sequence_ = false;
                if (is_final_byte(rest[used])) ++used;
            }
            at += used;
            continue;
        }
        if (in_paste_) {
            used = decode_pasted(rest, final, out);
        } else if (rest[0] == ESC) {
            used = decode_escape(rest, final, out);
        } else {
            used = decode_plain(rest, final, 0, false, out);
        }
        if (used == 0) break;  // the start of something longer: wait for the rest
        at += used;
    }
    pending_.erase(0, at);
}

std::optional<decoded_key> key_decoder::key_of_sequence(std::string_view sequence) const {
    const auto lookup = [this](std::string_view bytes, int extra_modifiers) -> std::optional<decoded_key> {
        for (const auto& key : caps_.keys)
            if (key.bytes == bytes) return decoded_key{decoded_key::KEY, key.code, key.modifiers | extra_modifiers};
        return std::nullopt;
    };
    if (auto key = lookup(sequence, 0)) return key;
    // xterm's modified forms: CSI 1 ; m X, CSI n ; m ~, SS3 m X.
    const bool ss3 = sequence[1] == 'O';
    const std::string parameters(sequence.substr(2, sequence.size() - 3));
    const char last = sequence.back();
    const std::size_t semicolon = parameters.find(';');
    const std::string first = parameters.substr(0, semicolon);
    const int modifier_parameter = semicolon != std::string::npos ? std::atoi(parameters.c_str() + semicolon + 1)
                                   : ss3                          ? std::atoi(parameters.c_str())
                                                                  : 1;
    const int modifiers = modifiers_of_parameter(modifier_parameter);
    if (last == '~') return lookup("\x1b[" + first + "~", modifiers);
    if (auto key = lookup(std::string("\x1b[") + last, modifiers)) return key;
    return lookup(std::string("\x1bO") + last, modifiers);
}

key_decoder::sequence_read key_decoder::read_sequence(std::string_view bytes, bool final) const {
    // CSI: parameters and intermediates, then a final byte; the Linux
    // console's F1..F5 put a second '[' first. SS3: digits, then a final.
    std::size_t end = 2;
    if (bytes[1] == '[' && bytes.size() > 2 && bytes[2] == '[') {
        end = 3;
    } else {
        while (end < bytes.size() && is_parameter_byte(bytes[end]) && end - 2 <= MAX_PARAMETER_BYTES) ++end;
        if (end - 2 > MAX_PARAMETER_BYTES) return {sequence_read::TOO_LONG, end, {}};
    }
    if (end >= bytes.size()) return {final ? sequence_read::CUT : sequence_read::INCOMPLETE, end, {}};
    if (!is_final_byte(bytes[end])) return {sequence_read::CUT, end, {}};  // broken off by a control or Escape
    const std::string_view sequence = bytes.substr(0, end + 1);
    if (sequence == PASTE_START) return {sequence_read::PASTE_START, end + 1, {}};
    if (const auto key = key_of_sequence(sequence)) return {sequence_read::KEY, end + 1, *key};
    return {sequence_read::NOTHING, end + 1, {}};  // an unknown sequence types nothing
}

std::size_t key_decoder::decode_escape(std::string_view bytes, bool final, std::vector<decoded_key>& out) {
    const decoded_key escape{decoded_key::KEY, 27, 0};
    if (bytes.size() == 1) {
        if (!final) return 0;
        out.push_back(escape);
        return 1;
    }
    const char second = bytes[1];
    if (second == '[' || second == 'O') {
        const sequence_read read = read_sequence(bytes, final);
        switch (read.kind) {
            case sequence_read::INCOMPLETE: return 0;
            case sequence_read::KEY: out.push_back(read.key); break;
            case sequence_read::PASTE_START:
                in_paste_ = true;
                paste_after_return_ = false;
                break;
            case sequence_read::NOTHING: break;
            case sequence_read::TOO_LONG: skipping_sequence_ = true; break;
            case sequence_read::CUT:
                // Escape and a bracket typed by hand: Alt+[ (or Alt+O).
                if (read.length == 2)
                    out.push_back({decoded_key::KEY, static_cast<unsigned char>(second), MODIFIER_ALT});
                break;
        }
        return read.length;
    }
    if (second == ESC) {
        // Alt before a key's sequence: ESC ESC [ A is Alt+Up. Otherwise the
        // first Escape starts nothing and is the Esc key.
        if (bytes.size() == 2 && !final) return 0;
        if (bytes.size() > 2 && (bytes[2] == '[' || bytes[2] == 'O')) {
            const sequence_read read = read_sequence(bytes.substr(1), final);
            if (read.kind == sequence_read::INCOMPLETE) return 0;
            if (read.kind == sequence_read::KEY) {
                decoded_key key = read.key;
                key.modifiers |= MODIFIER_ALT;
                out.push_back(key);
                return 1 + read.length;
            }
        }
        out.push_back(escape);
        return 1;
    }
    // Escape before a key: that key with Alt. Before a malformed character
    // the Escape is a key of its own.
    if (static_cast<unsigned char>(second) >= 0x80) {
        const utf8_read read = read_utf8(bytes.substr(1));
        if (read.status == utf8_read::INCOMPLETE && !final) return 0;
        if (read.status != utf8_read::GOOD) {
            out.push_back(escape);
            return 1;
        }
    }
    return 1 + decode_plain(bytes.substr(1), final, MODIFIER_ALT, false, out);
}

std::size_t key_decoder::decode_plain(std::string_view bytes, bool final, int modifiers, bool pasted,
                                      std::vector<decoded_key>& out) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    const auto key = [&](std::int32_t code, int with) { out.push_back({decoded_key::KEY, code, with, pasted}); };
    if (b < 0x80) {
        if (b == 0x03 && !pasted) {
            out.push_back({decoded_key::BREAK, 0, 0});
        } else if (b == 0x1A && !pasted) {
            out.push_back({decoded_key::SUSPEND, 0, 0});
        } else if (b == 0x7F || (b == 0x08 && caps_.backspace_is_control_h)) {
            key(8, modifiers);                                         // Backspace
        } else if (b < 0x20 && b != 0x0D && b != 0x09 && b != 0x1B) {  // Enter, Tab and Esc are keys of their own
            // Ctrl with a letter, or with @ \ ] ^ _ (0, 28..31).
            const char base = b == 0 ? '@' : b <= 26 ? static_cast<char>('a' + b - 1) : "\\]^_"[b - 28];
            key(static_cast<unsigned char>(base), modifiers | MODIFIER_CTRL);
        } else {
            key(b, modifiers);
        }
        return 1;
    }
    const utf8_read read = read_utf8(bytes);
    if (read.status == utf8_read::INCOMPLETE && !final) return 0;
    if (read.status == utf8_read::GOOD) {
        if (const std::int32_t byte = western_byte_of(read.character); byte > 0) key(byte, modifiers);
    }
    return read.length;  // a malformed one, or one cut short for good, types nothing
}

std::size_t key_decoder::decode_pasted(std::string_view bytes, bool final, std::vector<decoded_key>& out) {
    const bool after_return = paste_after_return_;
    paste_after_return_ = false;
    if (bytes[0] == ESC) {
        if (bytes.substr(0, PASTE_END.size()) == PASTE_END) {
            in_paste_ = false;
            return PASTE_END.size();
        }
        if (!final && bytes.size() < PASTE_END.size() && PASTE_END.substr(0, bytes.size()) == bytes) {
            paste_after_return_ = after_return;
            return 0;  // perhaps the end marker
        }
        out.push_back({decoded_key::KEY, 27, 0, true});
        return 1;
    }
    // CR LF and a lone LF are each one line end, as the Enter key.
    if (bytes[0] == '\n') {
        if (!after_return) out.push_back({decoded_key::KEY, 13, 0, true});
        return 1;
    }
    const std::size_t used = decode_plain(bytes, final, 0, true, out);
    paste_after_return_ = used == 0 ? after_return : bytes[0] == '\r';
    return used;
}

}  // namespace snarkwobble::terminal_detail
