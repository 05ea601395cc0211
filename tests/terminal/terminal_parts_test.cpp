// The terminal front-end's parts without a terminal: the character tables,
// the key decoder against the window's own key path, the painter's bytes
// read back through libvterm, and the dialog box.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/input.h"
#include "runtime/host.h"
#include "runtime/key_codes.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "screen/screen.h"
#include "terminal/terminal_internal.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble::terminal_detail {

// A key as a failure message shows it.
void PrintTo(const decoded_key& key, std::ostream* out) {
    // A Break has no key code to show, so the word stands alone and the function returns before
    // the code and modifiers are printed.
    if (key.kind == decoded_key::BREAK) {
        *out << "Break";
        return;
    }
    *out << (key.pasted ? "pasted " : "") << "key " << key.code;
    // Modifiers print as the number their or-ed bits make, and a key without any leaves the word
    // out to keep failure messages short.
    if (key.modifiers != 0) *out << " modifiers " << key.modifiers;
}

namespace {

// Bytes below 32 are expected as pictures and not as control codes: byte 10 is U+25D9, not a line
// feed, and byte 27 is a left arrow, not an Escape. Byte 0xFF is the no-break space, which keeps
// it distinct from the plain space at byte 32.
TEST(code_page_437, control_range_pictures_and_the_upper_half) {
    struct row {
        std::uint8_t byte;
        char32_t unicode;
    };
    for (const auto& [byte, unicode] :
         {row{1, 0x263A}, row{3, 0x2665}, row{7, 0x2022}, row{10, 0x25D9}, row{27, 0x2190}, row{'A', 'A'},
          row{127, 0x2302}, row{0x80, 0x00C7}, row{0xB0, 0x2591}, row{0xC9, 0x2554}, row{0xDB, 0x2588},
          row{0xE1, 0x00DF}, row{0xFE, 0x25A0}, row{0xFF, 0x00A0}, row{0, ' '}})
        EXPECT_EQ(unicode_of_cp437(byte), unicode) << "byte " << int{byte};
    // Every byte but 0 (blank, as the space) has a character of its own.
    std::set<char32_t> seen;
    // The loop starts at 1 because byte 0 shares the space with byte 32. The 255 insertions leave
    // 255 members only if no two bytes map to the same character, so a duplicate anywhere in the
    // table shows as a smaller set.
    for (int b = 1; b < 256; ++b) seen.insert(unicode_of_cp437(static_cast<std::uint8_t>(b)));
    EXPECT_EQ(seen.size(), 255u);
}

// A result of -1 means the character has no byte. U+0081 and U+0090 get it because Windows-1252
// leaves those two positions undefined, while U+20AC moves down to 128 and U+00E9 keeps its
// Latin-1 value 233.
TEST(western_bytes, latin_1_the_1252_upper_half_and_nothing_else) {
    struct row {
        char32_t character;
        std::int32_t byte;
    };
    for (const auto& [character, byte] :
         {row{'a', 'a'}, row{0xE9, 233}, row{0xDF, 223}, row{0x20AC, 128}, row{0x2019, 0x92}, row{0x0178, 0x9F},
          row{0x0081, -1}, row{0x0090, -1}, row{0x2192, -1}, row{0x1F600, -1}, row{0xFF, 0xFF}})
        EXPECT_EQ(western_byte_of(character), byte) << "U+" << std::hex << static_cast<std::uint32_t>(character);
}

// ---------------------------------------------------------------------------
// Keys.

terminal_capabilities common_capabilities() {
    // Only the key tables are filled in, from the built-in sequences, and no terminal description
    // is read. The decoding tests therefore give the same result whatever TERM says.
    terminal_capabilities caps;
    add_keypad_sequences(caps.keys);
    add_common_key_sequences(caps.keys);
    return caps;
}

// The capabilities are built once and shared, but the decoder is new on each call, so bytes held
// back by one case can't leak into the next.
std::vector<decoded_key> decode(const std::string& bytes, bool one_at_a_time = false) {
    static const terminal_capabilities caps = common_capabilities();
    key_decoder decoder(caps);
    std::vector<decoded_key> keys;
    if (one_at_a_time) {
        // The view covers the loop's own char, which is gone after this iteration, so the decoder
        // has to copy what it holds back between calls. A sequence such as ESC [ A arrives here as
        // three separate reads.
        for (const char c : bytes) decoder.feed(std::string_view(&c, 1), keys);
    } else {
        decoder.feed(bytes, keys);
    }
    // Input may end in an Escape that could still begin a sequence. The flush stands in for the
    // escape delay running out: a lone 0x1B gives no key from feed and becomes key 27 here.
    if (decoder.waiting()) decoder.flush(keys);
    return keys;
}

// Short names for the modifier bits, so that the tables below stay readable. They combine with a
// bitwise or, as in ALT | CTRL.
constexpr int SHIFT = MODIFIER_SHIFT, CTRL = MODIFIER_CTRL, ALT = MODIFIER_ALT;
decoded_key key(std::int32_t code, int modifiers = 0) { return {decoded_key::KEY, code, modifiers}; }
// The fourth member marks a key that came from inside a paste. Equality takes it into account as
// far as the tables rely on it, so the paste cases spell out which keys lie before the end marker
// and which after.
decoded_key pasted(std::int32_t code, int modifiers = 0) { return {decoded_key::KEY, code, modifiers, true}; }
// Defined ahead of decoding_cases because that table copies it while it is being initialised, and
// globals in one source file are initialised in the order they are defined.
const decoded_key escape = key(27);

struct decoding_case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A std::string and not a char pointer, since the input may contain a zero byte. The
    // ctrl_punctuation case starts with one and passes its length, 5, for that reason.
    std::string bytes;
    // The keys expected once the input has been fed and any waiting Escape flushed. An empty
    // result isn't the same as a key with code 0, which is why dropped bytes simply have no entry.
    std::vector<decoded_key> keys;
};

// clang-format off
const std::vector<decoding_case> decoding_cases = {
    {.name = "letters", .bytes = "aZ", .keys = {key('a'), key('Z')}},
    {.name = "ctrl_letter", .bytes = "\x01\x19", .keys = {key('a', CTRL), key('y', CTRL)}},
    {.name = "ctrl_c_is_break", .bytes = "\x03", .keys = {{.kind = decoded_key::BREAK, .code = 0, .modifiers = 0}}},
    {.name = "ctrl_z_suspends", .bytes = "a\x1a",
     .keys = {key('a'), {.kind = decoded_key::SUSPEND, .code = 0, .modifiers = 0}}},
    {.name = "ctrl_punctuation", .bytes = std::string("\0\x1c\x1d\x1e\x1f", 5),
     .keys = {key('@', CTRL), key('\\', CTRL), key(']', CTRL), key('^', CTRL), key('_', CTRL)}},
    {.name = "enter_tab_backspace", .bytes = "\r\t\x7f", .keys = {key(13), key(9), key(8)}},
    {.name = "ctrl_j_and_ctrl_h", .bytes = "\n\b", .keys = {key('j', CTRL), key('h', CTRL)}},
    {.name = "lone_escape", .bytes = "\x1b", .keys = {key(27)}},
    {.name = "alt_letter", .bytes = "\x1bx", .keys = {key('x', ALT)}},
    {.name = "alt_ctrl_letter", .bytes = "\x1b\x01", .keys = {key('a', ALT | CTRL)}},
    {.name = "alt_backspace", .bytes = "\x1b\x7f", .keys = {key(8, ALT)}},
    {.name = "arrows_both_modes", .bytes = "\x1b[A\x1bOB\x1b[C\x1bOD",
     .keys = {key(key_code_of(named_key::up)), key(key_code_of(named_key::down)), key(key_code_of(named_key::right)),
              key(key_code_of(named_key::left))}},
    {.name = "ctrl_up", .bytes = "\x1b[1;5A", .keys = {key(key_code_of(named_key::up), CTRL)}},
    {.name = "shift_delete", .bytes = "\x1b[3;2~", .keys = {key(key_code_of(named_key::delete_key), SHIFT)}},
    {.name = "alt_f5", .bytes = "\x1b[15;3~", .keys = {key(key_code_of(named_key::f5), ALT)}},
    {.name = "shift_f1", .bytes = "\x1b[1;2P", .keys = {key(key_code_of(named_key::f1), SHIFT)}},
    {.name = "ctrl_shift_f12", .bytes = "\x1b[24;6~", .keys = {key(key_code_of(named_key::f12), CTRL | SHIFT)}},
    {.name = "linux_console_f1", .bytes = "\x1b[[A", .keys = {key(key_code_of(named_key::f1))}},
    {.name = "rxvt_home_end", .bytes = "\x1b[7~\x1b[8~",
     .keys = {key(key_code_of(named_key::home)), key(key_code_of(named_key::end))}},
    {.name = "alt_as_escape_before_a_sequence", .bytes = "\x1b\x1b[A", .keys = {key(key_code_of(named_key::up), ALT)}},
    {.name = "escapes_that_start_nothing_are_keys", .bytes = "\x1b\x1b\x1b", .keys = {escape, escape, escape}},
    {.name = "escape_then_alt_letter", .bytes = "\x1b\x1bx", .keys = {escape, key('x', ALT)}},
    {.name = "escape_before_an_unknown_sequence", .bytes = "\x1b\x1b[99~a", .keys = {escape, key('a')}},
    {.name = "escape_before_a_bad_byte", .bytes = "\x1b\xffx", .keys = {escape, key('x')}},
    {.name = "bracket_introducers_typed_by_hand", .bytes = "\x1b[\x1b[\x1bO",
     .keys = {key('[', ALT), key('[', ALT), key('O', ALT)}},
    {.name = "a_sequence_broken_off_by_escape", .bytes = "\x1b[1;\x1b[A", .keys = {key(key_code_of(named_key::up))}},
    {.name = "an_over_long_sequence_types_nothing", .bytes = "\x1b[" + std::string(40, '1') + ";5Ax",
     .keys = {key('x')}},
    {.name = "over_long_sequences_each_ended_by_what_follows",
     .bytes = "\x1b[" + std::string(17, '1') + "\x1b[" + std::string(17, '1') + "\xce" + "1x",
     .keys = {key('1'), key('x')}},
    {.name = "shift_tab", .bytes = "\x1b[Z", .keys = {key(9, SHIFT)}},
    {.name = "unknown_sequence_types_nothing", .bytes = "\x1b[99~a", .keys = {key('a')}},
    {.name = "utf8_to_western", .bytes = "\xc3\xa9\xe2\x82\xac\xc3\x9f", .keys = {key(233), key(128), key(223)}},
    {.name = "utf8_without_a_western_byte", .bytes = "\xe2\x86\x92x", .keys = {key('x')}},
    {.name = "malformed_utf8_is_dropped", .bytes = "\xff\xc3x", .keys = {key('x')}},
    // Each ill-formed sequence (its maximal subpart) types nothing, and the
    // byte that ends it starts what follows.
    {.name = "overlong_slash_of_three_bytes", .bytes = "\xe0\x80\xafx", .keys = {key('x')}},
    {.name = "overlong_slash_of_two_bytes", .bytes = "\xc0\xafx", .keys = {key('x')}},
    {.name = "overlong_slash_of_four_bytes", .bytes = "\xf0\x80\x80\xafx", .keys = {key('x')}},
    {.name = "overlong_e_acute", .bytes = "\xe0\x83\xa9x", .keys = {key('x')}},
    {.name = "a_surrogate", .bytes = "\xed\xa0\x80x", .keys = {key('x')}},
    {.name = "past_u_10ffff", .bytes = "\xf4\x90\x80\x80x", .keys = {key('x')}},
    {.name = "a_lead_byte_breaks_off_a_character", .bytes = "\xe2\x82\xc3\xa9", .keys = {key(233)}},
    {.name = "a_letter_breaks_off_a_character", .bytes = "\xf0\x9f\x98x", .keys = {key('x')}},
    {.name = "stray_continuation_bytes", .bytes = "\x80\xbf\xc3\xa9", .keys = {key(233)}},
    {.name = "the_edges_of_the_ranges", .bytes = "\xc2\xa0\xe2\x80\x99\xc5\xb8",
     .keys = {key(0xA0), key(0x92), key(0x9F)}},
    {.name = "paste", .bytes = "\x1b[200~a\x01\tb\r\nc\nd\x1b[201~e",
     .keys = {pasted('a'), pasted('a', CTRL), pasted(9), pasted('b'), pasted(13), pasted('c'), pasted(13), pasted('d'),
              key('e')}},
    {.name = "paste_types_ctrl_c_and_escape_as_keys", .bytes = "\x1b[200~\x03x\x1by\x1b[201~",
     .keys = {pasted('c', CTRL), pasted('x'), pasted(27), pasted('y')}},
    {.name = "paste_with_a_character_cut_short", .bytes = "\x1b[200~\xe2" "e\x1b[201~", .keys = {pasted('e')}},
    {.name = "paste_of_western_characters", .bytes = "\x1b[200~\xc3\xa9\xe2\x82\xac\x1b[201~",
     .keys = {pasted(233), pasted(128)}},
    {.name = "paste_with_an_overlong_character", .bytes = "\x1b[200~\xe0\x80\xaf/\x1b[201~", .keys = {pasted('/')}},
    // The keypad in its application mode (DECKPAM), as the window's keypad
    // with Num Lock on.
    {.name = "keypad_digits", .bytes = "\x1bOp\x1bOq\x1bOu\x1bOy",
     .keys = {key(KEY_KEYPAD_0), key(KEY_KEYPAD_0 + 1), key(KEY_KEYPAD_0 + 5), key(KEY_KEYPAD_0 + 9)}},
    {.name = "keypad_enter_and_operators", .bytes = "\x1bOM\x1bOk\x1bOm\x1bOj\x1bOo\x1bOn",
     .keys = {key(KEY_KEYPAD_ENTER), key(KEY_KEYPAD_ADD), key(KEY_KEYPAD_SUBTRACT), key(KEY_KEYPAD_MULTIPLY),
              key(KEY_KEYPAD_DIVIDE), key(KEY_KEYPAD_DECIMAL)}},
    {.name = "keypad_with_modifiers", .bytes = "\x1bO5M\x1bO2p",
     .keys = {key(KEY_KEYPAD_ENTER, CTRL), key(KEY_KEYPAD_0, SHIFT)}},
};
// clang-format on

class decoding : public ::testing::TestWithParam<decoding_case> {};

// The split between reads must not change the outcome. For ESC ESC [99~ a, both ways have to give
// Escape and then a, although byte by byte the decoder can't yet know at the second ESC that an
// unknown sequence will follow.
TEST_P(decoding, at_once_and_byte_by_byte) {
    EXPECT_EQ(decode(GetParam().bytes), GetParam().keys);
    EXPECT_EQ(decode(GetParam().bytes, true), GetParam().keys);
}
// The prefix gives names such as keys/decoding.at_once_and_byte_by_byte/alt_f5. It also keeps this
// suite apart from the plain TEST cases of decoding below, which have a different fixture class;
// GoogleTest refuses two fixtures in one suite.
INSTANTIATE_TEST_SUITE_P(keys, decoding, ::testing::ValuesIn(decoding_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(decoding, an_escape_waits_for_what_follows_until_flushed) {
    const terminal_capabilities caps = common_capabilities();
    key_decoder decoder(caps);
    std::vector<decoded_key> keys;
    decoder.feed("\x1b", keys);
    // Nothing may be typed yet: the byte could be the Escape key, the Alt prefix of a letter or
    // the start of a sequence.
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.waiting());
    decoder.feed("[", keys);
    // ESC [ is still ambiguous, as it is both Alt+[ and the introducer of an arrow key. The A that
    // follows settles it as Up, with no flush needed.
    EXPECT_TRUE(keys.empty());
    decoder.feed("A", keys);
    EXPECT_EQ(keys, std::vector<decoded_key>{key(key_code_of(named_key::up))});
    EXPECT_FALSE(decoder.waiting());
}

// A flood of one byte (a paste without bracketed paste, line noise), read
// as the front end reads it: each Escape that starts nothing is a key, each
// introducer typed alone is Alt+[ or Alt+O, lead bytes without their
// characters type nothing.
TEST(decoding, long_runs_of_one_byte_in_reads_of_4096) {
    struct row {
        const char* name;
        std::string unit;
        // Chosen so that each row makes 61440 bytes, which is 15 reads of 4096: 61440 units of one
        // byte or 30720 of two. As 4096 is even, a two-byte unit is never split between reads.
        std::size_t repeat;
        decoded_key each;  // what one unit types; code 0: nothing
    };
    // clang-format off
    const row rows[] = {
        {.name = "escape", .unit = "\x1b", .repeat = 61440, .each = escape},
        {.name = "csi_introducer", .unit = "\x1b[", .repeat = 30720, .each = key('[', ALT)},
        {.name = "ss3_introducer", .unit = "\x1bO", .repeat = 30720, .each = key('O', ALT)},
        {.name = "three_byte_lead", .unit = "\xe2", .repeat = 61440, .each = {}},
        {.name = "two_byte_lead", .unit = "\xc3", .repeat = 61440, .each = {}},
        {.name = "continuation", .unit = "\x80", .repeat = 61440, .each = {}},
        {.name = "letter", .unit = "a", .repeat = 61440, .each = key('a')},
    };
    // clang-format on
    static const terminal_capabilities caps = common_capabilities();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string bytes;
        for (std::size_t k = 0; k < r.repeat; ++k) bytes += r.unit;
        key_decoder decoder(caps);
        std::vector<decoded_key> keys;
        for (std::size_t at = 0; at < bytes.size(); at += 4096) {
            decoder.feed(std::string_view(bytes).substr(at, 4096), keys);
            // What is held back must stay bounded after each read, however long the flood. Without
            // the bound, memory and the work of rescanning the held bytes could grow with the
            // input.
            ASSERT_LE(decoder.pending_bytes(), key_decoder::MAX_PENDING_BYTES);
        }
        // The end of the input may leave a last Escape or introducer undecided, since no byte
        // follows to show that it starts nothing. The flush settles it, so the count below can be
        // exactly one key for each unit.
        decoder.flush(keys);
        EXPECT_FALSE(decoder.waiting());
        const std::size_t expected = r.each.code == 0 ? 0 : r.repeat;
        // The count is a fatal check and so are the comparisons after it. A failure stops at the
        // first wrong key instead of printing up to 61440 messages.
        ASSERT_EQ(keys.size(), expected);
        for (const decoded_key& k : keys) ASSERT_EQ(k, r.each);
    }
}

// A character cut short waits for its next byte, however late: only an
// Escape waits for the escape delay.
TEST(decoding, only_an_escape_waits_for_the_delay) {
    const terminal_capabilities caps = common_capabilities();
    key_decoder decoder(caps);
    std::vector<decoded_key> keys;
    // The last byte, 0xC3, is the lead of a two-byte character. It is held, yet waiting() stays
    // false, because reporting it as waiting would let the delay cut the character in half.
    decoder.feed("caf\xc3", keys);
    EXPECT_FALSE(decoder.waiting());
    // 0xA9 completes the held 0xC3 to U+00E9, key 233. The Escape after it starts a new wait, so
    // the two kinds of held bytes are told apart within a single read.
    decoder.feed("\xa9\x1b", keys);
    EXPECT_TRUE(decoder.waiting());
    decoder.feed("[", keys);
    EXPECT_TRUE(decoder.waiting());
    // This completes ESC [200~, the start of a paste, and the Escape that follows lies inside the
    // paste. There it may be the first byte of ESC [201~, so no delay applies.
    decoder.feed("200~\x1b", keys);
    EXPECT_FALSE(decoder.waiting()) << "in a paste the end marker is waited for";
    // The end marker is now whole. Neither marker types a key, which leaves just the four
    // characters of the word typed before the paste.
    decoder.feed("[201~", keys);
    EXPECT_EQ(keys, (std::vector<decoded_key>{key('c'), key('a'), key('f'), key(233)}));
}

TEST(decoding, kbs_of_control_h_makes_8_backspace) {
    terminal_capabilities caps = common_capabilities();
    // With the flag off the same byte decodes as Ctrl+H, as the ctrl_j_and_ctrl_h case shows. With
    // it on, byte 8 is the Backspace key and carries no modifier.
    caps.backspace_is_control_h = true;
    key_decoder decoder(caps);
    std::vector<decoded_key> keys;
    decoder.feed("\b", keys);
    EXPECT_EQ(keys, std::vector<decoded_key>{key(8)});
}

// What lands in the key buffer: the terminal's keys give the pairs the
// window's key events give for the same keys.
class key_buffer_pairs : public testing::fresh_state_test {
protected:
    // Empties the key buffer by reading until read_key gives an empty string, and joins what it
    // read. The text is copied into bytes before release_temporaries runs, because the runtime
    // string may not outlive that call.
    std::string take() {
        std::string pairs;
        for (;;) {
            runtime_string* k = read_key();
            const std::string bytes(k->text());
            release_temporaries();
            if (bytes.empty()) return pairs;
            pairs += bytes;
        }
    }
};

// Each row is played twice into the same key buffer, first through the window's event functions
// and then through the decoder and type_key. For ctrl_a the window reports Ctrl down and character
// 1, while the terminal sends byte 1, decoded as a with Ctrl; both must leave the same bytes.
TEST_F(key_buffer_pairs, terminal_keys_match_the_window_keys) {
    struct row {
        const char* name;
        std::string bytes;                  // what the terminal sends
        std::vector<std::int32_t> presses;  // the window's key codes pressed in order, released in reverse
        std::uint8_t glut_character = 0;    // or a character callback with modifiers
        int glut_modifiers = 0;
    };
    const row rows[] = {
        {"letter", "q", {}, 'q', 0},
        {"capital", "Q", {KEY_LEFT_SHIFT}, 'Q', MODIFIER_SHIFT},
        {"ctrl_a", "\x01", {KEY_LEFT_CTRL}, 1, MODIFIER_CTRL},
        {"enter", "\r", {}, 13, 0},
        {"backspace", "\x7f", {}, 8, 0},
        {"alt_x", "\x1bx", {KEY_LEFT_ALT}, 'x', MODIFIER_ALT},
        {"e_acute", "\xc3\xa9", {}, 233, 0},
        {"up", "\x1b[A", {key_code_of(named_key::up)}},
        {"ctrl_left", "\x1b[1;5D", {KEY_LEFT_CTRL, key_code_of(named_key::left)}},
        {"alt_f4", "\x1b[1;3S", {KEY_LEFT_ALT, key_code_of(named_key::f4)}},
        {"shift_f1", "\x1b[1;2P", {KEY_LEFT_SHIFT, key_code_of(named_key::f1)}},
        {"delete", "\x1b[3~", {key_code_of(named_key::delete_key)}},
        {"shift_tab", "\x1b[Z", {KEY_LEFT_SHIFT}, 9, MODIFIER_SHIFT},
        {"keypad_enter", "\x1bOM", {KEY_KEYPAD_ENTER}},
        {"keypad_0", "\x1bOp", {KEY_KEYPAD_0}},
        {"keypad_7", "\x1bOw", {KEY_KEYPAD_0 + 7}},
        {"keypad_multiply", "\x1bOj", {KEY_KEYPAD_MULTIPLY}},
        {"keypad_minus", "\x1bOm", {KEY_KEYPAD_SUBTRACT}},
        {"keypad_decimal", "\x1bOn", {KEY_KEYPAD_DECIMAL}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The window: modifier and key presses as FreeGLUT reports them.
        for (const std::int32_t code : r.presses) key_down(code);
        // Zero means that the row has no character callback, as with the arrows and keypad keys,
        // whose presses alone fill the buffer.
        if (r.glut_character != 0) {
            on_char_key(r.glut_character, true, r.glut_modifiers);
            on_char_key(r.glut_character, false, r.glut_modifiers);
        }
        // Releasing in reverse keeps the modifier down until the key it belongs to is up. For
        // ctrl_left that means Left first and Ctrl last.
        for (auto it = r.presses.rbegin(); it != r.presses.rend(); ++it) key_up(*it);
        const std::string from_window = take();
        // Without this check a row for which neither path typed anything would pass, as two empty
        // strings are equal.
        ASSERT_FALSE(from_window.empty());
        // The terminal.
        for (const decoded_key& k : decode(r.bytes)) type_key(k.code, k.modifiers);
        EXPECT_EQ(take(), from_window);
        // type_key has to leave no modifier held. One left down would also colour the rows that
        // follow, since the state isn't reset between rows.
        EXPECT_FALSE(is_key_held(KEY_LEFT_CTRL) || is_key_held(KEY_LEFT_SHIFT) || is_key_held(KEY_LEFT_ALT));
    }
}

// ---------------------------------------------------------------------------
// The painter, its bytes read back by libvterm.

class painted_terminal : public ::testing::Test {
protected:
    // Read once: each reading keeps a terminal description for good.
    static const terminal_capabilities& xterm_with_direct_colour() {
        // The lambda runs on first use and its result serves the tests of this fixture. Both
        // variables must be set before the reading, as the description is looked up by TERM and
        // COLORTERM affects the colour depth. ADD_FAILURE is used because a fatal assertion can't
        // stand in a function that returns a value.
        static const terminal_capabilities caps = [] {
            setenv("TERM", "xterm-256color", 1);
            setenv("COLORTERM", "truecolor", 1);
            terminal_capabilities read;
            std::string error;
            if (!read_capabilities(-1, read, error)) ADD_FAILURE() << error;
            return read;
        }();
        return caps;
    }

    // Sets up a painter and an emulator that agree on an empty 80 by 25 screen. The emulator is
    // put in UTF-8 mode and reset before any bytes reach it, and the painter's entering bytes go
    // in before the first update, as on a real terminal.
    void SetUp() override {
        ASSERT_EQ(caps_.depth, colour_depth::direct);
        painter_ = std::make_unique<terminal_painter>(caps_);
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        page_.width = 80;
        page_.height = 25;
        page_.cells.assign(80 * 25, text_cell{});
        for (std::size_t i = 0; i < 16; ++i) page_.palette[i] = standard_text_palette[i];
        feed(painter_->enter());
    }
    void TearDown() override { vterm_free(vt_); }

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    // Feeds the update to the emulator and also returns it, so a test can check both the picture
    // and the bytes. Feeding it without exception matters: the painter sends only differences, and
    // a skipped update would leave the emulator behind.
    std::string paint(std::int32_t phase = 0, const dialog_view* dialog = nullptr, int columns = 80, int rows = 25) {
        const std::string bytes = painter_->update(page_, phase, dialog, columns, rows);
        feed(bytes);
        return bytes;
    }
    // Gives a cell of the page to be written, row by row from the top left: at(10, 10) is index
    // 810. The change shows on the emulated screen only after the next paint.
    text_cell& at(int row, int column) { return page_.cells[static_cast<std::size_t>(row * 80 + column)]; }
    VTermScreenCell seen(int row, int column) {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        return c;
    }
    // The colour is taken by value because libvterm converts it in place. The result is packed as
    // 0xRRGGBB, so it compares directly with a palette entry once that entry's top byte is masked
    // off.
    std::uint32_t rgb(VTermColor c) {
        vterm_screen_convert_color_to_rgb(screen_, &c);
        return (static_cast<std::uint32_t>(c.rgb.red) << 16) | (static_cast<std::uint32_t>(c.rgb.green) << 8) |
               c.rgb.blue;
    }
    // Cells that were never written hold 0 in libvterm and read here as spaces. The count is in
    // cells: a line-drawing character takes one cell but three bytes of the returned UTF-8 text.
    std::string row_text(int row, int from, int count) {
        std::string text;
        for (int c = from; c < from + count; ++c)
            append_utf8(text, seen(row, c).chars[0] ? seen(row, c).chars[0] : ' ');
        return text;
    }

    const terminal_capabilities& caps_ = xterm_with_direct_colour();
    // The same terminal drawn at another colour depth, from a clean screen.
    void paint_at_depth(colour_depth depth) {
        // The changed copy lives in the fixture so that it lasts as long as the painter built from
        // it.
        other_caps_ = caps_;
        other_caps_.depth = depth;
        // A new painter knows nothing of what is on screen, so the emulator is reset too.
        // Otherwise cells painted at the earlier depth could remain behind an update that takes
        // the screen for blank.
        painter_ = std::make_unique<terminal_painter>(other_caps_);
        vterm_screen_reset(screen_, 1);
        feed(painter_->enter());
    }

    // Declared before painter_, so it is destroyed after it.
    terminal_capabilities other_caps_;
    std::unique_ptr<terminal_painter> painter_;
    VTerm* vt_ = nullptr;
    // Belongs to vt_ and goes with it in vterm_free, so it isn't released on its own.
    VTermScreen* screen_ = nullptr;
    display_snapshot page_;
};

TEST_F(painted_terminal, every_colour_pair_exact_and_every_byte_as_its_character) {
    for (int b = 0; b < 256; ++b) {
        // The low four bits are the foreground and bits 4 to 6 the background; bit 7, which means
        // blinking, stays clear. Byte 201 lands in row 2, column 41 with foreground 9 and
        // background 12 % 8 = 4, attribute 0x49. The 256 cells run through the 128 colour pairs
        // twice.
        at(b / 80, b % 80) = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>((b % 16) | ((b / 16) % 8) << 4)};
    }
    paint();
    for (int b = 0; b < 256; ++b) {
        const VTermScreenCell c = seen(b / 80, b % 80);
        const char32_t shown = c.chars[0] == 0 ? U' ' : c.chars[0];
        EXPECT_EQ(shown, unicode_of_cp437(static_cast<std::uint8_t>(b))) << b;
        EXPECT_EQ(rgb(c.fg), standard_text_palette[b % 16] & 0xFFFFFFu) << b;
        EXPECT_EQ(rgb(c.bg), standard_text_palette[(b / 16) % 8] & 0xFFFFFFu) << b;
    }
}

TEST_F(painted_terminal, nothing_changed_writes_nothing_and_one_cell_a_few_bytes) {
    paint();
    // The page is the same as the one just painted, so the painter must find no difference and
    // send not even a cursor move or a colour.
    EXPECT_EQ(paint(), "");
    at(10, 10) = {'x', 0x07};
    const std::string one = paint();
    EXPECT_EQ(row_text(10, 10, 1), "x");
    // A move such as ESC [11;11H takes 8 bytes, since terminals count from 1, and the x makes 9.
    // The limit of 12 leaves little room for a needless colour sequence.
    EXPECT_LE(one.size(), 12u) << one;  // a move and the character: the pen is already grey on black
    EXPECT_EQ(paint(), "");
}

TEST_F(painted_terminal, eight_colours_give_the_bright_foregrounds_as_bold) {
    paint_at_depth(colour_depth::eight);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);  // as such a terminal shows bold
    // Bright after dark and dark after bright: bold goes on and off again.
    const text_cell cells[] = {{'a', 0x02}, {'b', 0x0A}, {'c', 0x02}, {'d', 0x1F}, {'e', 0x07}};
    // Expected values in the terminal's numbering, where red and blue trade places with the
    // page's. Attribute 0x1F is foreground 15 on background 1, and blue is 4 on the terminal.
    // Foreground 10 is sent as colour 2 with bold, which libvterm shows as 2 + 8 because of the
    // setting above.
    const int foregrounds[] = {2, 10, 2, 15, 7}, backgrounds[] = {0, 0, 0, 4, 0};
    for (int x = 0; x < 5; ++x) at(0, x) = cells[x];
    paint();
    EXPECT_EQ(row_text(0, 0, 5), "abcde");
    for (int x = 0; x < 5; ++x) {
        SCOPED_TRACE(x);
        const VTermScreenCell c = seen(0, x);
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.fg) && VTERM_COLOR_IS_INDEXED(&c.bg));
        EXPECT_EQ(c.fg.indexed.idx, foregrounds[x]);
        EXPECT_EQ(c.bg.indexed.idx, backgrounds[x]);
        // Bold must be off again for c and e, which follow bright cells. If it stayed on, their
        // colours 2 and 7 would show as 10 and 15.
        EXPECT_EQ(c.attrs.bold != 0, foregrounds[x] >= 8);
    }
}

TEST_F(painted_terminal, sixteen_colours_are_the_terminals_own_numbers) {
    paint_at_depth(colour_depth::sixteen);
    // The numbers 0 to 127 are the attributes without the blink bit, so the 16 foregrounds meet
    // the 8 backgrounds once each.
    for (int b = 0; b < 128; ++b) at(b / 80, b % 80) = {'x', static_cast<std::uint8_t>(b)};
    paint();
    // Maps the page's colour number to the terminal's by swapping bit 0 with bit 2, blue with red,
    // and keeping the bright bit: 1 becomes 4, 3 becomes 6 and 9 becomes 12. Attribute 0x1E is
    // thus expected as foreground 11 on background 4.
    constexpr int ansi[] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int b = 0; b < 128; ++b) {
        const VTermScreenCell c = seen(b / 80, b % 80);
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.fg) && VTERM_COLOR_IS_INDEXED(&c.bg)) << b;
        EXPECT_EQ(c.fg.indexed.idx, ansi[b % 16]) << b;
        EXPECT_EQ(c.bg.indexed.idx, ansi[b / 16]) << b;
        // Bright colours have numbers of their own at this depth, so bold isn't needed and would
        // only thicken the letters.
        EXPECT_FALSE(c.attrs.bold) << b;
    }
}

TEST_F(painted_terminal, a_blinking_character_shows_in_its_background_in_phase_1) {
    // Bit 7 of the attribute is the blink flag; the rest, 0x0A, is foreground 10 on background 0.
    // In phase 1 the foreground is therefore expected to turn black, the background's colour, and
    // in phase 0 to return.
    at(3, 5) = {'B', 0x8A};  // light green on black, blinking
    paint(0);
    EXPECT_EQ(row_text(3, 5, 1), "B");
    EXPECT_EQ(rgb(seen(3, 5).fg), 0x55FF55u);
    const std::string blink = paint(1);
    EXPECT_EQ(rgb(seen(3, 5).fg), 0x000000u);
    EXPECT_FALSE(blink.empty());
    // The phase is the one already on screen, so repeating it costs no bytes. Output depends on
    // what would look different and not on how often the loop calls.
    EXPECT_EQ(paint(1), "");
    paint(0);
    EXPECT_EQ(rgb(seen(3, 5).fg), 0x55FF55u);
}

// What the display loop may sleep through: nothing changes with the blink
// phase while the terminal blinks its own cursor and nothing blinks.
TEST_F(painted_terminal, the_phase_shows_only_in_blinking_cells_or_a_cursor_the_terminal_cannot_blink) {
    // The first half of the test relies on a terminal that can blink its cursor itself. Without
    // that capability the expectation after the first paint would not hold.
    ASSERT_FALSE(caps_.cursor_style.empty());
    page_.cursor_visible = 1;
    page_.cursor_row = 24;
    page_.cursor_col = 2;
    page_.cursor_start = 14;
    page_.cursor_stop = 15;
    paint();
    EXPECT_FALSE(painter_->shows_phase());
    at(3, 5) = {'B', 0x8A};
    paint();
    EXPECT_TRUE(painter_->shows_phase());
    // The same cell with the blink bit cleared, 0x8A to 0x0A. The answer has to follow the page as
    // last painted and not remember that something blinked earlier.
    at(3, 5) = {'B', 0x0A};
    paint(0, nullptr, 40, 10);  // the notice blinks nothing
    EXPECT_FALSE(painter_->shows_phase());
    other_caps_ = caps_;
    other_caps_.cursor_style.clear();  // as screen: the display blinks the cursor
    painter_ = std::make_unique<terminal_painter>(other_caps_);
    paint();
    EXPECT_TRUE(painter_->shows_phase());
    // With the cursor hidden and no blinking cell left, the phase has nothing to show in, even on
    // a terminal that can't blink the cursor.
    page_.cursor_visible = 0;
    paint();
    EXPECT_FALSE(painter_->shows_phase());
}

TEST_F(painted_terminal, a_small_terminal_shows_the_notice_then_the_page_again) {
    at(0, 0) = {'A', 0x07};
    paint();
    paint(0, nullptr, 40, 10);
    // Wrapped at spaces, so the size it gives (at its end) is shown too.
    std::string shown;
    for (int row = 0; row < 10; ++row) {
        std::string text = row_text(row, 0, 40);
        // Trims the blanks on the right. On a blank row find_last_not_of gives npos, and npos + 1
        // wraps to 0, so the whole row is erased and then skipped. Joining the others with one
        // space undoes the wrapping, which lets the text be compared with the unwrapped notice.
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty()) shown += (shown.empty() ? "" : " ") + text;
    }
    EXPECT_EQ(shown, size_notice(80, 25, 40, 10));
    EXPECT_EQ(paint(0, nullptr, 40, 10), "");  // said once
    paint();
    // The two blanks after the A matter as much as the letter: they show that the notice was wiped
    // and not just overwritten where the page has text.
    EXPECT_EQ(row_text(0, 0, 3), "A  ");
}

TEST_F(painted_terminal, the_dialog_box_lies_over_the_page_and_goes_with_it) {
    // Fills the middle row of the 25, where the box lies, so that anything left of it later would
    // stand out among the dots.
    for (int x = 0; x < 80; ++x) at(12, x) = {'.', 0x07};
    dialog_view box;
    box.caption = "Unhandled Error #9";
    box.text_lines = {"Line: 20 (in main module)", "Subscript out of range", "Continue?"};
    box.buttons = {{IDYES, "Yes"}, {IDNO, "No"}};
    paint(0, &box);
    std::string all;
    for (int row = 0; row < 25; ++row) all += row_text(row, 0, 80) + "\n";
    EXPECT_NE(all.find("\u2554\u2550 Unhandled Error #9 \u2550"), std::string::npos) << all;
    EXPECT_NE(all.find("Subscript out of range"), std::string::npos) << all;
    EXPECT_NE(all.find("[ Yes ]  [ No ]"), std::string::npos) << all;
    // The page itself hasn't changed since the box was drawn. The painter has to compare with what
    // is on screen, box included, or it would see no difference and leave the box standing.
    paint();
    EXPECT_EQ(row_text(12, 0, 80), std::string(80, '.'));
}

// Every kind of terminal through its own description, read through the real
// terminfo database: with COLORTERM inherited from an outer terminal or not,
// no padding reaches the screen, the colours are those the description
// allows, and leaving ends on a clean screen also where the alternate screen
// is missing or ignored; with libvterm as the terminal that answers the modes
// entering sets, the keypad as smkx leaves it, pastes framed, Alt as Escape.
enum class shown_colours : std::uint8_t { none, eight, sixteen, direct };
struct described_terminal {
    // Put into TERM as it stands, and used for the test names with hyphens turned into
    // underscores.
    const char* term;
    // The depth expected with COLORTERM set to truecolor and with it unset. For xterm-256color
    // that is direct and sixteen, while vt100, which has no colours, stays at none either way.
    shown_colours with_colorterm, without_colorterm;
    bool application_keypad;    // its smkx sends DECKPAM: the keypad sends ESC O sequences
    std::string own_sequence;   // a keypad key's string from the description; empty: none
    std::int32_t own_code = 0;  // the key it types
};
using enum shown_colours;
const described_terminal described_terminals[] = {
    // TERM             COLORTERM=truecolor, none  DECKPAM  a keypad string of its own, and its key
    {"tmux-256color", direct, sixteen, true, "", 0},
    {"screen", eight, eight, true, "", 0},
    {"screen-256color", sixteen, sixteen, true, "", 0},
    {"linux", direct, eight, false, "\x1b[G", KEY_KEYPAD_NAVIGATION_FIRST + 5},  // kb2: the centre key, Num Lock off
    {"vt100", none, none, true, "\x1bOq", KEY_KEYPAD_0 + 1},                     // its ka1 is the 1 key's sequence
    {"vt220", none, none, false, "", 0},
    {"ansi", direct, eight, false, "", 0},
    {"xterm", direct, eight, true, "\x1bOw", KEY_KEYPAD_0 + 7},             // ka1
    {"xterm-256color", direct, sixteen, true, "\x1bOM", KEY_KEYPAD_ENTER},  // kent
    {"xterm-mono", none, none, true, "", 0},
    {"xterm-direct", direct, direct, true, "\x1bOs", KEY_KEYPAD_0 + 3},  // kc3
};

// GoogleTest finds this through the argument's namespace, so it has to stand in the same unnamed
// namespace as described_terminal.
void PrintTo(const described_terminal& t, std::ostream* out) { *out << t.term; }

class every_terminal : public ::testing::TestWithParam<described_terminal> {};

TEST_P(every_terminal, no_padding_allowed_colours_and_a_clean_screen_after) {
    for (const bool colorterm : {true, false}) {
        SCOPED_TRACE(colorterm ? "COLORTERM=truecolor" : "no COLORTERM");
        setenv("TERM", GetParam().term, 1);
        if (colorterm) {
            setenv("COLORTERM", "truecolor", 1);
        } else {
            // Removed explicitly, because the environment may still hold the value from the pass
            // before, from another test or from the shell that started the run.
            unsetenv("COLORTERM");
        }
        terminal_capabilities caps;
        std::string error;
        ASSERT_TRUE(read_capabilities(-1, caps, error)) << error;
        terminal_painter painter(caps);
        display_snapshot page;
        page.width = 80;
        page.height = 25;
        // Dots fill the page so that a cell which leaving fails to clear is seen by the check at
        // the end; a blank page would hide it.
        page.cells.assign(80 * 25, text_cell{'.', 0x07});
        for (std::size_t i = 0; i < 16; ++i) page.palette[i] = standard_text_palette[i];
        page.cells[0] = {'Y', 0x1E};  // yellow on blue
        page.cells[1] = {'g', 0x02};  // green on black
        page.cursor_visible = 1;
        page.cursor_row = 24;
        page.cursor_col = 2;
        page.cursor_start = 14;
        page.cursor_stop = 15;
        // The three initialisers run from left to right, which is the order in which a session
        // sends them. They are collected before any emulator exists, so the raw bytes can be
        // searched first.
        const std::string enter = painter.enter(), shown = painter.update(page, 1, nullptr, 80, 25),
                          leave = painter.leave();
        // Terminfo writes a delay as $<5> within its strings. Sent as it is, the terminal would
        // print those characters, so no trace of the marker may be left in any of the three.
        for (const std::string* bytes : {&enter, &shown, &leave})
            EXPECT_EQ(bytes->find("$<"), std::string::npos) << *bytes;

        // As GNU screen with its alternate screen off and every terminal
        // without one shows them.
        VTerm* vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        vterm_input_write(vt, enter.data(), enter.size());
        vterm_input_write(vt, shown.data(), shown.size());
        const auto cell = [&](int column) {
            VTermScreenCell c{};
            vterm_screen_get_cell(screen, VTermPos{0, column}, &c);
            return c;
        };
        // Read before the leaving bytes go in, as those clear the screen. VTermScreenCell is a
        // copy, so the values stay valid afterwards.
        const VTermScreenCell yellow = cell(0), green = cell(1);
        EXPECT_EQ(yellow.chars[0], U'Y');
        const shown_colours want = colorterm ? GetParam().with_colorterm : GetParam().without_colorterm;
        const auto rgb = [&](VTermColor c) {
            vterm_screen_convert_color_to_rgb(screen, &c);
            return (static_cast<std::uint32_t>(c.rgb.red) << 16) | (static_cast<std::uint32_t>(c.rgb.green) << 8) |
                   c.rgb.blue;
        };
        switch (want) {
            case shown_colours::none:
                // Without colours both cells must keep the terminal's defaults. An indexed black
                // background would look similar but is still a colour sequence that such a
                // terminal doesn't understand.
                for (const VTermScreenCell& c : {yellow, green}) {
                    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
                    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
                }
                break;
            case shown_colours::eight:
            case shown_colours::sixteen:
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&yellow.fg) && VTERM_COLOR_IS_INDEXED(&yellow.bg));
                // Attribute 0x1E has foreground 14, yellow. With eight colours it is sent as
                // colour 3 and bold, with sixteen as colour 11. Bold isn't set to brighten colours
                // in this emulator, so the index stays 3 here, unlike in the eight-colour test
                // above.
                EXPECT_EQ(yellow.fg.indexed.idx, want == shown_colours::eight ? 3 : 11);
                EXPECT_EQ(yellow.attrs.bold != 0, want == shown_colours::eight);
                EXPECT_EQ(yellow.bg.indexed.idx, 4);
                // Black on the page must arrive as colour 0 and not as the terminal's default
                // background, which the user may have set to something else.
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&green.bg));
                EXPECT_EQ(green.bg.indexed.idx, 0);
                break;
            case shown_colours::direct:
                if (caps.rgb_in_setaf) {
                    // setaf's own form, which libvterm does not read; black
                    // as the exact colour, never the terminal's colour 0.
                    EXPECT_NE(shown.find("\x1b[38:2::255:255:85m\x1b[48:2::0:0:170m"), std::string::npos) << shown;
                    EXPECT_NE(shown.find("\x1b[48;2;0;0;0m"), std::string::npos) << shown;
                    EXPECT_EQ(shown.find("\x1b[40m"), std::string::npos) << shown;
                    break;
                }
                // Black too as the exact colour, never the terminal's colour 0.
                for (const VTermScreenCell& c : {yellow, green}) {
                    EXPECT_TRUE(VTERM_COLOR_IS_RGB(&c.fg));
                    EXPECT_TRUE(VTERM_COLOR_IS_RGB(&c.bg));
                }
                EXPECT_EQ(rgb(yellow.fg), 0xFFFF55u);
                EXPECT_EQ(rgb(yellow.bg), 0x0000AAu);
                EXPECT_EQ(rgb(green.fg), 0x00AA00u);
                EXPECT_EQ(rgb(green.bg), 0x000000u);
                break;
        }
        vterm_input_write(vt, leave.data(), leave.size());
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
        // Only the column is checked, since the row depends on how the description leaves the
        // screen. At column 0 the shell's prompt starts at the left edge.
        EXPECT_EQ(cursor.col, 0);
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < 80; ++column) {
                VTermScreenCell c{};
                vterm_screen_get_cell(screen, VTermPos{row, column}, &c);
                // Where no alternate screen hides the page, the dots lie on the main screen, so
                // leaving has to erase them itself. The message counts rows and columns from 1, as
                // terminals do.
                ASSERT_TRUE(c.chars[0] == 0 || c.chars[0] == U' ') << "row " << row + 1 << " column " << column + 1;
            }
        }
        vterm_free(vt);
    }
}
INSTANTIATE_TEST_SUITE_P(descriptions, every_terminal, ::testing::ValuesIn(described_terminals), [](const auto& info) {
    std::string name = info.param.term;
    // GoogleTest doesn't accept hyphens in a parameter's name, so xterm-256color becomes
    // xterm_256color.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

class by_terminal : public ::testing::TestWithParam<described_terminal> {
protected:
    // Each description read once.
    static const terminal_capabilities& capabilities_of(const std::string& term) {
        // Lives for the whole run and hands out references. Adding to a std::map doesn't move its
        // entries, so a reference kept by a fixture stays valid when another terminal is read
        // later.
        static std::map<std::string, terminal_capabilities> read;
        auto found = read.find(term);
        if (found == read.end()) {
            setenv("TERM", term.c_str(), 1);
            // Removed so that the result depends on TERM alone. The cached entry is reused by
            // later tests and must not vary with the test that happened to run first.
            unsetenv("COLORTERM");
            terminal_capabilities caps;
            std::string error;
            EXPECT_TRUE(read_capabilities(-1, caps, error)) << term << ": " << error;
            found = read.emplace(term, std::move(caps)).first;
        }
        return found->second;
    }

    void SetUp() override {
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        vterm_screen_reset(vterm_obtain_screen(vt_), 1);
    }
    void TearDown() override { vterm_free(vt_); }

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    // What the terminal sent to the program since the last call.
    std::string sent() {
        std::string bytes;
        char buffer[64];
        // Reads in pieces of at most 64 bytes until libvterm has none left. This also empties its
        // output buffer, so calling it and ignoring the result discards old output.
        for (std::size_t n; (n = vterm_output_read(vt_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
        return bytes;
    }
    // Asks the emulator to paste nothing. libvterm sends the start and end markers only while
    // bracketed paste is on, so any output means that the mode is set. The first call to sent()
    // drops earlier bytes that would give a false yes.
    bool pastes_framed() {
        sent();
        vterm_keyboard_start_paste(vt_);
        vterm_keyboard_end_paste(vt_);
        return !sent().empty();
    }

    const terminal_capabilities& caps_ = capabilities_of(GetParam().term);
    VTerm* vt_ = nullptr;
};

TEST_P(by_terminal, the_keypad_types_what_it_types_in_the_window) {
    struct keypad_row {
        VTermKey key;
        std::int32_t application;  // the window's keypad key, Num Lock on
        std::int32_t numeric;      // the character a numeric keypad sends; 0: not looked at
    };
    // clang-format off
    const keypad_row rows[] = {
        {.key = VTERM_KEY_KP_0, .application = KEY_KEYPAD_0, .numeric = '0'},
        {.key = VTERM_KEY_KP_1, .application = KEY_KEYPAD_0 + 1, .numeric = '1'},
        {.key = VTERM_KEY_KP_2, .application = KEY_KEYPAD_0 + 2, .numeric = '2'},
        {.key = VTERM_KEY_KP_3, .application = KEY_KEYPAD_0 + 3, .numeric = '3'},
        {.key = VTERM_KEY_KP_4, .application = KEY_KEYPAD_0 + 4, .numeric = '4'},
        {.key = VTERM_KEY_KP_5, .application = KEY_KEYPAD_0 + 5, .numeric = '5'},
        {.key = VTERM_KEY_KP_6, .application = KEY_KEYPAD_0 + 6, .numeric = '6'},
        {.key = VTERM_KEY_KP_7, .application = KEY_KEYPAD_0 + 7, .numeric = '7'},
        {.key = VTERM_KEY_KP_8, .application = KEY_KEYPAD_0 + 8, .numeric = '8'},
        {.key = VTERM_KEY_KP_9, .application = KEY_KEYPAD_0 + 9, .numeric = '9'},
        {.key = VTERM_KEY_KP_PERIOD, .application = KEY_KEYPAD_DECIMAL, .numeric = '.'},
        // libvterm's numeric keypad Enter sends LF, terminals CR
        {.key = VTERM_KEY_KP_ENTER, .application = KEY_KEYPAD_ENTER, .numeric = 0},
        {.key = VTERM_KEY_KP_PLUS, .application = KEY_KEYPAD_ADD, .numeric = '+'},
        {.key = VTERM_KEY_KP_MINUS, .application = KEY_KEYPAD_SUBTRACT, .numeric = '-'},
        {.key = VTERM_KEY_KP_MULT, .application = KEY_KEYPAD_MULTIPLY, .numeric = '*'},
        {.key = VTERM_KEY_KP_DIVIDE, .application = KEY_KEYPAD_DIVIDE, .numeric = '/'},
    };
    // clang-format on
    feed(terminal_painter(caps_).enter());
    // One decoder serves the whole table, so a key that left bytes behind would spoil the next
    // row's result.
    key_decoder decoder(caps_);
    for (const keypad_row& row : rows) {
        sent();
        vterm_keyboard_key(vt_, row.key, VTERM_MOD_NONE);
        const std::string bytes = sent();
        SCOPED_TRACE(::testing::PrintToString(bytes));
        // Skips Enter on terminals whose keypad stays numeric; where the application mode is used
        // the row is still checked.
        if (!GetParam().application_keypad && row.numeric == 0) continue;
        // Shows which mode entering left the keypad in. The 0 key sends ESC O p in application
        // mode and a plain 0 in numeric mode, and these decode to KEY_KEYPAD_0 and to the
        // character 0.
        EXPECT_EQ(bytes[0] == '\x1b', GetParam().application_keypad);
        std::vector<decoded_key> keys;
        decoder.feed(bytes, keys);
        decoder.flush(keys);
        EXPECT_EQ(keys, std::vector<decoded_key>{key(GetParam().application_keypad ? row.application : row.numeric)});
    }
    if (!GetParam().own_sequence.empty()) {
        std::vector<decoded_key> keys;
        // No flush follows, so the sequence has to be complete in itself. For vt100, ESC O q must
        // type the keypad's 1 although the description names it as another key's string.
        decoder.feed(GetParam().own_sequence, keys);
        EXPECT_EQ(keys, std::vector<decoded_key>{key(GetParam().own_code)});
    }
}

TEST_P(by_terminal, pastes_are_framed_and_alt_is_escape_while_it_runs) {
    const terminal_painter painter(caps_);
    // The starting point is checked as well: if pastes were framed from the outset, the check
    // after entering would prove nothing.
    EXPECT_FALSE(pastes_framed());
    const std::string enter = painter.enter();
    feed(enter);
    EXPECT_TRUE(pastes_framed());
    // xterm's setting saved, then Escape before the key for Alt; restored on leaving.
    EXPECT_NE(enter.find("\x1b[?1036s\x1b[?1036h"), std::string::npos);
    const std::string leave = painter.leave();
    feed(leave);
    // The mode has to be off again after leaving, or the program that runs next would receive the
    // markers as typed text.
    EXPECT_FALSE(pastes_framed());
    EXPECT_NE(leave.find("\x1b[?1036r"), std::string::npos);
}

// Runs over the same table as every_terminal, so a new row there is tested for its colours, its
// keypad and its paste mode at once.
INSTANTIATE_TEST_SUITE_P(terminals, by_terminal, ::testing::ValuesIn(described_terminals), [](const auto& info) {
    std::string name = info.param.term;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(terminal_description, an_unset_or_empty_term_is_named_as_such) {
    const char* const saved = std::getenv("TERM");
    // Copied at once, because setenv and unsetenv may invalidate the storage that getenv points
    // to. Afterwards the pointer is only compared with null.
    const std::string kept = saved != nullptr ? saved : "";
    terminal_capabilities caps;
    std::string error;
    unsetenv("TERM");
    EXPECT_FALSE(read_capabilities(-1, caps, error));
    EXPECT_NE(error.find("TERM is not set"), std::string::npos) << error;
    // Set but empty is a different case from unset, and the message has to say which one it is so
    // that the user knows what to mend.
    setenv("TERM", "", 1);
    EXPECT_FALSE(read_capabilities(-1, caps, error));
    EXPECT_NE(error.find("TERM is empty"), std::string::npos) << error;
    setenv("TERM", "no-such-terminal-kind", 1);
    EXPECT_FALSE(read_capabilities(-1, caps, error));
    EXPECT_NE(error.find("\"no-such-terminal-kind\" has no terminfo description"), std::string::npos) << error;
    if (saved != nullptr) setenv("TERM", kept.c_str(), 1);
}

// The box carries the focus from one call to the next, so the order of these calls matters.
// Letters, Enter and Escape return an answer and leave the focus alone; Tab and the arrows move it
// and return nothing.
TEST(dialog_keys, letters_enter_escape_and_focus) {
    dialog_view box;
    box.buttons = {{IDYES, "Yes"}, {IDNO, "No"}};
    // Escape gives this answer whatever button has the focus: the focus is still on Yes when key
    // 27 returns IDNO below.
    box.escape_answer = IDNO;
    // A button is chosen by its letter in either case, small y for Yes and capital N for No,
    // without moving the focus there first.
    EXPECT_EQ(answer_dialog_key(box, 'y'), IDYES);
    EXPECT_EQ(answer_dialog_key(box, 'N'), IDNO);
    EXPECT_EQ(answer_dialog_key(box, 13), IDYES);
    EXPECT_EQ(answer_dialog_key(box, 27), IDNO);
    // A key that means nothing to the box gives no answer, which is distinct from any button's
    // number, so the box can stay open.
    EXPECT_EQ(answer_dialog_key(box, 'q'), std::nullopt);
    // Tab itself answers nothing but moves the focus from Yes to No, which is why the same Enter
    // that gave IDYES before gives IDNO next.
    EXPECT_EQ(answer_dialog_key(box, 9), std::nullopt);
    EXPECT_EQ(answer_dialog_key(box, 13), IDNO);
    EXPECT_EQ(answer_dialog_key(box, key_code_of(named_key::left)), std::nullopt);
    EXPECT_EQ(answer_dialog_key(box, 13), IDYES);
    // Space presses the focused button too; Up and Down move as Left and Right.
    EXPECT_EQ(answer_dialog_key(box, ' '), IDYES);
    EXPECT_EQ(answer_dialog_key(box, key_code_of(named_key::down)), std::nullopt);
    EXPECT_EQ(answer_dialog_key(box, ' '), IDNO);
    EXPECT_EQ(answer_dialog_key(box, key_code_of(named_key::up)), std::nullopt);
    EXPECT_EQ(answer_dialog_key(box, 13), IDYES);
    EXPECT_EQ(answer_dialog_key(box, KEY_KEYPAD_ENTER), IDYES);  // keypad Enter is Enter
}

}  // namespace
}  // namespace snarkwobble::terminal_detail
