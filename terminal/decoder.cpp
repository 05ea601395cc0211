// Terminal input as the window's keys: UTF-8 characters as their Windows
// Western byte, control bytes as Ctrl+letter, escape sequences by terminfo's
// key strings (and the common ones), xterm's modifier parameters, Escape
// before a key as Alt, and bracketed paste as plain typing.
#include <cstring>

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

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;  // a continuation byte or an invalid lead
}

// The character at the front of `bytes`; 0 bytes used when it is not all
// there yet, and U+FFFD for a malformed one (its first byte used).
char32_t utf8_character(std::string_view bytes, std::size_t& used) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t n = utf8_length(lead);
    if (n == 0) {
        used = 1;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if (k >= bytes.size()) {  // all there so far is good: wait for the rest
            used = 0;
            return 0;
        }
        const auto b = static_cast<unsigned char>(bytes[k]);
        if ((b & 0xC0) != 0x80) {
            used = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    used = n;
    return c;
}

}  // namespace

void add_common_key_sequences(std::vector<key_sequence>& keys) {
    for (const auto& [bytes, key] : common_sequences) keys.push_back({bytes, key_code_of(key), 0});
    keys.push_back({"\x1b[Z", 9, MODIFIER_SHIFT});  // Shift+Tab
}

key_decoder::key_decoder(const terminal_capabilities& capabilities) : caps_(capabilities) {}

void key_decoder::feed(std::string_view bytes, std::vector<decoded_key>& out) {
    pending_.append(bytes);
    std::size_t start = 0;
    while (start < pending_.size()) {
        std::size_t length = 0;
        if (decode_one(std::string_view(pending_).substr(start), false, out, length) == step::incomplete) break;
        start += length;
    }
    pending_.erase(0, start);
}

void key_decoder::flush(std::vector<decoded_key>& out) {
    std::size_t start = 0;
    while (start < pending_.size()) {
        std::size_t length = 0;
        decode_one(std::string_view(pending_).substr(start), true, out, length);
        start += length > 0 ? length : 1;
    }
    pending_.clear();
}

bool key_decoder::lookup(std::string_view sequence, int extra_modifiers, std::vector<decoded_key>& out) const {
    for (const auto& key : caps_.keys) {
        if (key.bytes != sequence) continue;
        out.push_back({decoded_key::KEY, key.code, key.modifiers | extra_modifiers});
        return true;
    }
    return false;
}

void key_decoder::paste_text(std::string_view text, std::vector<decoded_key>& out) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t used = 0;
        const char32_t c = utf8_character(text.substr(at), used);
        at += used > 0 ? used : text.size() - at;
        if (used == 0) break;
        const bool after_return = paste_after_return_;
        paste_after_return_ = c == '\r';
        if (c == '\r' || (c == '\n' && !after_return)) {
            out.push_back({decoded_key::KEY, 13, 0});
        } else if (c == '\t') {
            out.push_back({decoded_key::KEY, 9, 0});
        } else if (c >= 0x20 && c != 0x7F) {
            const std::int32_t byte = western_byte_of(c);
            if (byte > 0) out.push_back({decoded_key::KEY, byte, 0});
        }
    }
}

key_decoder::step key_decoder::decode_one(std::string_view bytes, bool final, std::vector<decoded_key>& out,
                                          std::size_t& length) {
    if (in_paste_) {
        const std::size_t end = bytes.find(PASTE_END);
        if (end != std::string_view::npos) {
            paste_text(bytes.substr(0, end), out);
            in_paste_ = false;
            length = end + PASTE_END.size();
            return step::done;
        }
        // Keep back what may be the start of the end marker or of a character.
        std::size_t safe = bytes.size();
        if (!final) {
            const std::size_t escape = bytes.rfind(ESC);
            if (escape != std::string_view::npos && bytes.size() - escape < PASTE_END.size()) safe = escape;
            std::size_t lead = safe;
            while (lead > 0 && safe - lead < 4 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
            if (lead > 0 && utf8_length(static_cast<unsigned char>(bytes[lead - 1])) > safe - lead + 1) safe = lead - 1;
        }
        if (safe == 0) return step::incomplete;
        paste_text(bytes.substr(0, safe), out);
        length = safe;
        return step::done;
    }

    const auto b = static_cast<unsigned char>(bytes[0]);
    if (b == static_cast<unsigned char>(ESC)) return decode_escape(bytes, final, out, length);
    length = 1;
    if (b == 0x03) {
        out.push_back({decoded_key::BREAK, 0, 0});
    } else if (b == 0x1A) {
        out.push_back({decoded_key::SUSPEND, 0, 0});
    } else if (b == 0x7F || (b == 0x08 && caps_.backspace_is_control_h)) {
        out.push_back({decoded_key::KEY, 8, 0});      // Backspace
    } else if (b < 0x20 && b != 0x0D && b != 0x09) {  // Enter and Tab are keys of their own
        // Ctrl with a letter, or with @ \ ] ^ _ (0, 28..31).
        const char base = b == 0 ? '@' : b <= 26 ? static_cast<char>('a' + b - 1) : "\\]^_"[b - 28];
        out.push_back({decoded_key::KEY, static_cast<unsigned char>(base), MODIFIER_CTRL});
    } else if (b < 0x80) {
        out.push_back({decoded_key::KEY, b, 0});
    } else {
        std::size_t used = 0;
        const char32_t c = utf8_character(bytes, used);
        if (used == 0) {
            if (!final) return step::incomplete;
            used = bytes.size();  // cut short for good
        } else if (const std::int32_t byte = western_byte_of(c); byte > 0) {
            out.push_back({decoded_key::KEY, byte, 0});
        }
        length = used;
    }
    return step::done;
}

key_decoder::step key_decoder::decode_escape(std::string_view bytes, bool final, std::vector<decoded_key>& out,
                                             std::size_t& length) {
    if (bytes.size() == 1) {
        if (!final) return step::incomplete;
        out.push_back({decoded_key::KEY, 27, 0});
        length = 1;
        return step::done;
    }
    const char second = bytes[1];
    if (second == '[' || second == 'O') {
        // CSI: parameters and intermediates, then a final byte; the Linux
        // console's F1..F5 put a second '[' first. SS3: digits, then a final.
        std::size_t end = 2;
        if (second == '[' && bytes.size() > 2 && bytes[2] == '[') {
            end = 3;
        } else {
            while (end < bytes.size() && ((bytes[end] >= 0x20 && bytes[end] <= 0x3F))) ++end;
        }
        if (end >= bytes.size()) {
            if (!final) return step::incomplete;
            // Escape and a bracket typed by hand: Alt+[ (or Alt+O).
            out.push_back({decoded_key::KEY, static_cast<unsigned char>(second), MODIFIER_ALT});
            length = 2;
            return step::done;
        }
        length = end + 1;
        const std::string_view sequence = bytes.substr(0, length);
        if (sequence == PASTE_START) {
            in_paste_ = true;
            paste_after_return_ = false;
            return step::done;
        }
        if (lookup(sequence, 0, out)) return step::done;
        // xterm's modified forms: CSI 1 ; m X, CSI n ; m ~, SS3 m X.
        const std::string parameters(bytes.substr(2, end - 2));
        const char last = bytes[end];
        const std::size_t semicolon = parameters.find(';');
        const std::string first = parameters.substr(0, semicolon);
        const int modifier_parameter = semicolon != std::string::npos ? std::atoi(parameters.c_str() + semicolon + 1)
                                       : second == 'O'                ? std::atoi(parameters.c_str())
                                                                      : 1;
        const int modifiers = modifiers_of_parameter(modifier_parameter);
        if (last == '~') {
            lookup("\x1b[" + first + "~", modifiers, out);
        } else if (!lookup(std::string("\x1b[") + last, modifiers, out)) {
            lookup(std::string("\x1bO") + last, modifiers, out);
        }
        return step::done;  // an unknown sequence types nothing
    }
    // Escape before a key: that key with Alt.
    std::vector<decoded_key> inner;
    std::size_t inner_length = 0;
    const step s = second == ESC ? decode_escape(bytes.substr(1), final, inner, inner_length)
                                 : decode_one(bytes.substr(1), final, inner, inner_length);
    if (s == step::incomplete) return s;
    for (decoded_key key : inner) {
        if (key.kind == decoded_key::KEY) key.modifiers |= MODIFIER_ALT;
        out.push_back(key);
    }
    length = 1 + inner_length;
    return step::done;
}

}  // namespace snarkwobble::terminal_detail
