// The stored form of the built-in retorts and read_data's quote states.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::fresh_state_test;

// Checks the comma-separated block of built-in retorts byte by byte, then drives read_data over
// that block and over small hand-made ones. The caller owns the read position: read_data takes the
// item starting there, stores it in the target string and moves the position on. Errors come back
// through shared_run_state.pending_error, which read_data also consults before it starts. The
// fixture supplies one target string per test, so a value left by an earlier read is still there
// when the next one begins.
class data_test : public fresh_state_test {
protected:
    void SetUp() override {
        fresh_state_test::SetUp();
        target_ = new_string(0);
    }
    // Mirrors SetUp in reverse: the string goes first, while the base fixture's state is still up.
    void TearDown() override {
        free_string(target_);
        fresh_state_test::TearDown();
    }
    runtime_string* target_ = nullptr;
};

TEST(reply_data, stored_form_is_ten_plain_items_each_followed_by_a_comma) {
    ASSERT_EQ(reply_data.byte_count, 207);
    ASSERT_EQ(reply_data.bytes.size(), 207u);
    // Goes through data() because index 207 is one past the 207 counted bytes, outside the range
    // that bytes itself covers.
    EXPECT_EQ(reply_data.bytes.data()[207], 0) << "a zero byte follows the block in storage";
    EXPECT_EQ(reply_data.bytes.back(), ',');

    // Starts with one empty item so the first byte has somewhere to go. Each comma opens another,
    // so ten commas leave eleven entries, the last one empty until it is popped.
    std::vector<std::string> items(1);
    for (std::uint8_t byte : reply_data.bytes) {
        if (byte == ',')
            items.emplace_back();
        else
            items.back().push_back(static_cast<char>(byte));
    }
    EXPECT_TRUE(items.back().empty()) << "nothing after the last comma";
    items.pop_back();
    ASSERT_EQ(items.size(), 10u);

    std::size_t text_bytes = 0;
    for (const std::string& item : items) {
        text_bytes += item.size();
        EXPECT_GE(item.size(), 7u) << item;
        EXPECT_LE(item.size(), 39u) << item;
        EXPECT_LE(13 + item.size(), 80u) << "with the prefix it fits one row: " << item;
        EXPECT_NE(item.front(), ' ') << item;
        EXPECT_NE(item.back(), ' ') << item;
        for (char c : item) {
            EXPECT_TRUE(c >= 32 && c <= 126) << item;
            // A plain split at commas matches read_data only while no item starts with a quote,
            // since a quoted item may hold commas.
            EXPECT_NE(c, '"') << item;
        }
    }
    // 197 text bytes plus ten commas make the 207 of byte_count.
    EXPECT_EQ(text_bytes, 197u);
}

TEST_F(data_test, ten_reads_give_the_ten_items_and_end_on_the_byte_count) {
    std::int32_t position = 0;
    std::int32_t item_start = 0;
    for (int k = 1; k <= 10; ++k) {
        read_data(target_, reply_data, position);
        const std::string_view block(reinterpret_cast<const char*>(reply_data.bytes.data()), 207);
        // The expected item is found by a separate search for the next comma, so position is
        // compared with a value read_data had no part in.
        const std::size_t comma = block.find(',', static_cast<std::size_t>(item_start));
        EXPECT_EQ(target_->text(), block.substr(static_cast<std::size_t>(item_start), comma - item_start)) << k;
        item_start = static_cast<std::int32_t>(comma + 1);
        EXPECT_EQ(position, item_start) << k;
    }
    EXPECT_EQ(position, reply_data.byte_count);
    EXPECT_EQ(shared_run_state.pending_error.load(), 0u);

    // The position is already 207, the end of the block. The failed read empties the target and
    // leaves the position there.
    read_data(target_, reply_data, position);
    EXPECT_EQ(shared_run_state.pending_error.load(), 4u) << "an eleventh read is out of data";
    EXPECT_EQ(target_->length, 0);
    EXPECT_EQ(position, 207);
}

TEST_F(data_test, blocks_with_quotes_empty_items_and_missing_commas) {
    struct read {
        std::string item;
        // The value of pending_error straight after this read, 0 for success.
        std::uint32_t error;
    };
    struct row {
        std::string block;
        std::vector<read> reads;
        // Where the position stands after all the row's reads, failed ones included. In "ab"c,d,
        // the first read fails at offset 4, just past the closing quote, and the second takes c
        // from there and ends at 6.
        std::int32_t final_position;
    };
    // clang-format off
    const std::vector<row> rows = {
        // an extra read: out of data
        {.block = "ab,", .reads = {{.item = "ab", .error = 0}, {.item = "", .error = 4}}, .final_position = 3},
        // quoted, with a comma inside
        {.block = "\"a,b\",c,", .reads = {{.item = "a,b", .error = 0}, {.item = "c", .error = 0}}, .final_position = 8},
        // quotes inside a plain item
        {.block = "ab\"c,d\"\",", .reads = {{.item = "ab\"c", .error = 0}, {.item = "d\"\"", .error = 0}},
         .final_position = 9},
        // never closed: to the end
        {.block = "\"a,b,c", .reads = {{.item = "a,b,c", .error = 0}, {.item = "", .error = 4}}, .final_position = 6},
        // no final comma
        {.block = "a,b", .reads = {{.item = "a", .error = 0}, {.item = "b", .error = 0}, {.item = "", .error = 4}},
         .final_position = 3},
        // a byte after the closing quote
        {.block = "\"ab\"c,d,", .reads = {{.item = "", .error = 4}, {.item = "c", .error = 0}}, .final_position = 6},
        // empty items
        {.block = ",,x,", .reads = {{.item = "", .error = 0}, {.item = "", .error = 0}, {.item = "x", .error = 0}},
         .final_position = 4},
        // bytes taken as they are
        {.block = " a ,\xff\x01,", .reads = {{.item = " a ", .error = 0}, {.item = "\xff\x01", .error = 0}},
         .final_position = 7},
        // an empty quoted item
        {.block = "\"\",\"\"\"", .reads = {{.item = "", .error = 0}, {.item = "", .error = 4}}, .final_position = 5},
        // an empty block
        {.block = "", .reads = {{.item = "", .error = 4}}, .final_position = 0},
    };
    // clang-format on
    for (const row& r : rows) {
        std::vector<std::uint8_t> bytes(r.block.begin(), r.block.end());
        // Gives the block the same trailing zero as reply_data, outside the counted size. It must
        // come before the span is made, because push_back may move the storage.
        bytes.push_back(0);
        const data_block block{std::span<const std::uint8_t>(bytes.data(), r.block.size()),
                               static_cast<std::int32_t>(r.block.size())};
        std::int32_t position = 0;
        // Without old text in the target, a read that never stored its empty result would still
        // pass.
        assign_string(target_, new_literal("stale"));
        for (std::size_t i = 0; i < r.reads.size(); ++i) {
            read_data(target_, block, position);
            EXPECT_EQ(target_->text(), r.reads[i].item) << r.block << " read " << i;
            EXPECT_EQ(shared_run_state.pending_error.load(), r.reads[i].error) << r.block << " read " << i;
            // A pending error would make the next read do nothing, so rows that go on after an
            // error 4 need it cleared.
            shared_run_state.pending_error = 0;
        }
        EXPECT_EQ(position, r.final_position) << r.block;
    }
}

TEST_F(data_test, while_an_error_is_pending_nothing_is_read) {
    assign_string(target_, new_literal("kept"));
    std::int32_t position = 0;
    // 9 differs from the out-of-data code 4, so an overwritten error would show.
    shared_run_state.pending_error = 9;
    read_data(target_, reply_data, position);
    EXPECT_EQ(target_->text(), "kept");
    EXPECT_EQ(position, 0);
    EXPECT_EQ(shared_run_state.pending_error.load(), 9u);
}

}  // namespace
}  // namespace snarkwobble
