// The built-in data block of the bot's ten retorts and the reader that takes
// items off a block one at a time.
#include <array>
#include <cassert>
#include <vector>

#include "chat/chat.h"
#include "runtime/errors.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"

namespace snarkwobble {
namespace {

// Ten plain items, each followed by a comma; the array keeps the literal's
// terminating zero after the 207 bytes of the block.
constexpr char reply_text[] =
    "Wow. Groundbreaking.,"
    "Tell me more. Or not.,"
    "Fortune cookies do better.,"
    "That was a sentence.,"
    "Cool story.,"
    "My circuits just sighed.,"
    "Try turning yourself off.,"
    "Noted and forgotten.,"
    "Sure. I am a toaster.,"
    "Riveting.,";
constexpr std::int32_t reply_byte_count = 207;
static_assert(sizeof(reply_text) == reply_byte_count + 1);

template <std::size_t N>
constexpr std::array<std::uint8_t, N> to_bytes(const char (&text)[N]) {
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
    return bytes;
}
constexpr auto reply_bytes = to_bytes(reply_text);

constexpr std::uint8_t comma = 44;
constexpr std::uint8_t quote = 34;

enum quote_state { OUTSIDE = 0, INSIDE = 1, CLOSED = 2 };

}  // namespace

constinit const data_block reply_data{std::span<const std::uint8_t>(reply_bytes.data(), reply_byte_count),
                                      reply_byte_count};

void read_data(runtime_string* target, const data_block& block, std::int32_t& position) {
    if (error_pending()) return;
    assert(position >= 0 && static_cast<std::size_t>(block.byte_count) <= block.bytes.size());

    std::vector<std::uint8_t> item;
    quote_state state = OUTSIDE;
    bool out_of_data = position >= block.byte_count;
    while (!out_of_data && position < block.byte_count) {
        const std::uint8_t byte = block.bytes[static_cast<std::size_t>(position)];
        if (byte == comma && state != INSIDE) {
            ++position;
            break;
        }
        if (state == CLOSED) {  // something other than a comma after the closing quote
            out_of_data = true;
            item.clear();
            break;
        }
        if (byte == quote && (state != OUTSIDE || item.empty()))
            state = state == INSIDE ? CLOSED : INSIDE;
        else
            item.push_back(byte);
        ++position;
    }

    // The target takes the item (empty after a failure) before the error is
    // recorded, because assignment does nothing while an error is pending.
    // The view lives only until assign_string has copied and consumed it.
    assign_string(target, new_literal({reinterpret_cast<const char*>(item.data()), item.size()}));
    if (out_of_data) raise_error(ERROR_OUT_OF_DATA);
}

}  // namespace snarkwobble
