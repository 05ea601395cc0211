// The terminal's capabilities from its terminfo description. term.h defines
// a macro for every capability name, so it is included here alone, last.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/key_codes.h"
#include "terminal/terminal_internal.h"

// clang-format off
#include <curses.h>
#include <term.h>
// clang-format on

namespace snarkwobble::terminal_detail {

namespace {

// The string without its padding (`$<5>`, `$<2*/>`): delays for serial
// terminals of old, which no terminal this runs in needs; written raw they
// would show as text.
std::string without_padding(std::string_view value) {
    std::string out;
    for (std::size_t at = 0; at < value.size();) {
        if (value.compare(at, 2, "$<") == 0) {
            std::size_t end = at + 2;
            while (end < value.size() && std::strchr("0123456789.*/", value[end]) != nullptr) ++end;
            if (end < value.size() && value[end] == '>') {
                at = end + 1;
                continue;
            }
        }
        out += value[at++];
    }
    return out;
}

std::string string_capability(const char* name) {
    const char* value = tigetstr(name);
    // (char*)-1: the name is not a string capability.
    if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) return {};
    return without_padding(value);
}

// Terminfo's key capabilities and the keys they stand for; the F-keys with
// modifiers follow xterm's numbering (kf13.. Shift, kf25.. Ctrl, kf49.. Alt).
struct key_capability {
    const char* name;
    named_key key;
};
constexpr key_capability key_capabilities[] = {
    // capability  key
    {"kcub1", named_key::left},       {"kcuu1", named_key::up},    {"kcuf1", named_key::right},
    {"kcud1", named_key::down},       {"kpp", named_key::page_up}, {"knp", named_key::page_down},
    {"khome", named_key::home},       {"kend", named_key::end},    {"kich1", named_key::insert},
    {"kdch1", named_key::delete_key},
};
// The keypad's own capabilities. Where the string is the keypad's
// application sequence, the key that sends it decides (the VT100's
// description names its 1 key ka1); the rest are the keys at those places,
// the corner and centre ones as with Num Lock off (the Linux console's kb2).
struct keypad_capability {
    const char* name;
    std::int32_t code;
};
constexpr keypad_capability keypad_capabilities[] = {
    // capability  key
    {"kent", KEY_KEYPAD_ENTER},
    {"ka1", KEY_KEYPAD_NAVIGATION_FIRST + 7},
    {"ka3", KEY_KEYPAD_NAVIGATION_FIRST + 9},
    {"kb2", KEY_KEYPAD_NAVIGATION_FIRST + 5},
    {"kc1", KEY_KEYPAD_NAVIGATION_FIRST + 1},
    {"kc3", KEY_KEYPAD_NAVIGATION_FIRST + 3},
    {"kpADD", KEY_KEYPAD_ADD},
    {"kpSUB", KEY_KEYPAD_SUBTRACT},
    {"kpMUL", KEY_KEYPAD_MULTIPLY},
    {"kpDIV", KEY_KEYPAD_DIVIDE},
    {"kpDOT", KEY_KEYPAD_DECIMAL},
    {"kpCMA", KEY_KEYPAD_DECIMAL},
    {"kpZRO", KEY_KEYPAD_0},
};
constexpr named_key function_keys[] = {named_key::f1, named_key::f2,  named_key::f3,  named_key::f4,
                                       named_key::f5, named_key::f6,  named_key::f7,  named_key::f8,
                                       named_key::f9, named_key::f10, named_key::f11, named_key::f12};
struct function_key_block {
    int first;  // kfN of F1
    int modifiers;
};
// Each block spans twelve consecutive numbers, so the last one ends at kf60. kf37 to kf48 fall
// between the Ctrl and Alt blocks and are not looked up.
constexpr function_key_block function_key_blocks[] = {
    {1, 0}, {13, MODIFIER_SHIFT}, {25, MODIFIER_CTRL}, {49, MODIFIER_ALT}};

// The comparison is exact and case-sensitive; an unset variable or any other value counts as no.
bool environment_says_direct_colour() {
    const char* said = std::getenv("COLORTERM");
    return said != nullptr && (std::strcmp(said, "truecolor") == 0 || std::strcmp(said, "24bit") == 0);
}

// GNU screen drops 24-bit colour codes (the cell shows no colour at all),
// while COLORTERM is often inherited from the terminal it runs in.
bool known_to_drop_direct_colour() {
    const char* term = std::getenv("TERM");
    return term != nullptr && (std::strcmp(term, "screen") == 0 || std::strncmp(term, "screen-", 7) == 0 ||
                               std::strncmp(term, "screen.", 7) == 0);
}

}  // namespace

std::string with_parameters(const std::string& capability, int p1, int p2, int p3) {
    if (capability.empty()) return {};
    // tiparm's result lives in a buffer that its next call may overwrite, so it is copied into a
    // string at once. Parameters the capability does not mention have no effect on the result.
    const char* result = tiparm(capability.c_str(), p1, p2, p3);
    return result != nullptr ? std::string(result) : std::string();
}

bool read_capabilities(int fd, terminal_capabilities& out, std::string& error) {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        error = std::string("TERM is ") + (term == nullptr ? "not set" : "empty") +
                ", so the terminal's kind is unknown (set it, e.g. TERM=xterm-256color)";
        return false;
    }
    int status = 0;
    // A reading before this one (tests read many) is given back once this
    // one is in place; everything kept was copied out of it.
    TERMINAL* const previous = cur_term;
    const int set_up = setupterm(nullptr, fd, &status);
    if (previous != nullptr && cur_term != previous) del_curterm(previous);
    if (set_up != OK) {
        error = status == 0 ? "the terminal \"" + std::string(term) + "\" has no terminfo description"
                            : "no terminfo database could be read";
        return false;
    }
    out = {};
    out.enter_alternate = string_capability("smcup");
    out.exit_alternate = string_capability("rmcup");
    out.keypad_on = string_capability("smkx");
    out.keypad_off = string_capability("rmkx");
    out.hide_cursor = string_capability("civis");
    out.show_cursor = string_capability("cnorm");
    out.cursor_style = string_capability("Ss");
    out.cursor_style_reset = string_capability("Se");
    out.autowrap_off = string_capability("rmam");
    out.autowrap_on = string_capability("smam");
    out.paste_on = string_capability("BE");
    out.paste_off = string_capability("BD");
    out.clear = string_capability("clear");
    out.reset_attributes = string_capability("sgr0");
    out.bold = string_capability("bold");
    out.move = string_capability("cup");
    out.foreground = string_capability("setaf");
    out.background = string_capability("setab");
    if (out.move.empty()) {
        error = "the terminal cannot move its cursor (its description has no cup)";
        return false;
    }

    const int colours = tigetnum("colors");
    const bool rgb_flag = tigetflag("RGB") > 0 || tigetflag("Tc") > 0;
    out.rgb_foreground = string_capability("setrgbf");
    out.rgb_background = string_capability("setrgbb");
    if (rgb_flag || (colours >= 8 && !out.foreground.empty() && environment_says_direct_colour() &&
                     !known_to_drop_direct_colour())) {
        // setaf takes 0xRRGGBB where the description says so; the ISO 8613-6
        // form every such terminal takes otherwise, and for the values that
        // setaf reads as palette numbers there.
        out.rgb_in_setaf = rgb_flag && colours >= 0x1000000 && !out.foreground.empty();
        if (out.rgb_foreground.empty()) out.rgb_foreground = "\x1b[38;2;%p1%d;%p2%d;%p3%dm";
        if (out.rgb_background.empty()) out.rgb_background = "\x1b[48;2;%p1%d;%p2%d;%p3%dm";
        out.depth = colour_depth::direct;
    } else {
        out.depth = colours >= 16 ? colour_depth::sixteen : colour_depth::eight;
    }

    const std::string backspace = string_capability("kbs");
    out.backspace_is_control_h = backspace == "\b";
    add_keypad_sequences(out.keys);
    for (const auto& [name, key] : key_capabilities) {
        std::string bytes = string_capability(name);
        if (!bytes.empty()) out.keys.push_back({std::move(bytes), key_code_of(key), 0});
    }
    for (const auto& block : function_key_blocks) {
        for (int k = 0; k < 12; ++k) {
            const std::string name = "kf" + std::to_string(block.first + k);
            std::string bytes = string_capability(name.c_str());
            if (!bytes.empty()) out.keys.push_back({std::move(bytes), key_code_of(function_keys[k]), block.modifiers});
        }
    }
    add_common_key_sequences(out.keys);
    // Last: a keypad string that is one of the keypad's application
    // sequences is the key that sends it.
    for (const auto& [name, code] : keypad_capabilities) {
        std::string bytes = string_capability(name);
        if (!bytes.empty()) out.keys.push_back({std::move(bytes), code, 0});
    }

    // A terminal that takes CSI sequences ignores a private mode it lacks,
    // so bracketed paste is asked of all of them (tmux and most emulators
    // honour it under descriptions without BE), and so is Escape before
    // the key for Alt rather than the eighth bit (xterm's default), its
    // setting saved and restored (XTSAVE, XTRESTORE).
    if (out.move.rfind("\x1b[", 0) == 0) {
        if (out.paste_on.empty()) out.paste_on = "\x1b[?2004h";
        if (out.paste_off.empty()) out.paste_off = "\x1b[?2004l";
        out.meta_escape_on = "\x1b[?1036s\x1b[?1036h";
        out.meta_escape_off = "\x1b[?1036r";
    }
    return true;
}

}  // namespace snarkwobble::terminal_detail
