// runtime_string: copies, temporaries and their consumption, the clamps, and
// that a long run of steps does not grow the store.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "tests/support/fresh_state_test.h"

namespace snarkwobble {
namespace {

using testing::fresh_state_test;

// Permanent strings made through permanent() are collected in owned_ and freed in TearDown. A test
// that calls new_string itself must add the result to owned_ or free it, and one that frees an
// owned string early must take it out again, or it is freed twice.
class strings_test : public fresh_state_test {
protected:
    // Assigns a literal to an empty permanent string. The assignment consumes the literal, so the
    // temporary count does not change. Call this before setting pending_error, because
    // assign_string then does nothing and the string would stay empty.
    runtime_string* permanent(std::string_view text) {
        runtime_string* s = new_string(0);
        assign_string(s, new_literal(text));
        owned_.push_back(s);
        return s;
    }
    void TearDown() override {
        for (auto* s : owned_) free_string(s);
        fresh_state_test::TearDown();
    }
    std::vector<runtime_string*> owned_;
};

TEST_F(strings_test, literal_is_a_temporary_view_released_at_step_end) {
    static constexpr char text[] = "You:";
    const std::uint32_t before = live_string_count();
    runtime_string* s = new_literal(text);
    EXPECT_TRUE(s->temporary);
    EXPECT_EQ(s->text(), "You:");
    // Comparing addresses is what proves the view; equal text alone would also pass for a copy.
    EXPECT_EQ(reinterpret_cast<const char*>(s->bytes), text);  // a view, not a copy
    EXPECT_EQ(temporary_count(), 1u);
    release_temporaries();
    EXPECT_EQ(temporary_count(), 0u);
    EXPECT_EQ(live_string_count(), before);
}

TEST_F(strings_test, new_string_is_permanent_spaces_and_negative_length_is_empty) {
    struct row {
        std::int32_t length;
        std::string expected;
    };
    for (const row& r : {row{0, ""}, row{3, "   "}, row{-4, ""}}) {
        runtime_string* s = new_string(r.length);
        owned_.push_back(s);
        EXPECT_FALSE(s->temporary);
        EXPECT_EQ(s->text(), r.expected) << r.length;
    }
    release_temporaries();
    // Only permanent strings remain after the release, so the three lengths give three live
    // strings. This relies on the store being empty when the test starts.
    EXPECT_EQ(live_string_count(), owned_.size());
}

TEST_F(strings_test, assign_copies_so_later_changes_do_not_reach_the_destination) {
    runtime_string* source = permanent("hello");
    runtime_string* destination = permanent("");
    assign_string(destination, source);
    // Writes straight into the source's bytes. With a shared buffer the destination would now read
    // "Jello".
    source->bytes[0] = 'J';
    EXPECT_EQ(destination->text(), "hello");
    EXPECT_NE(destination->bytes, source->bytes);

    // A shorter value after a longer one, and bytes 0 and 255 kept as they are.
    const std::string binary("a\0\xff", 3);
    assign_string(destination, new_literal(binary));
    EXPECT_EQ(destination->text(), binary);
    EXPECT_EQ(temporary_count(), 0u) << "the temporary source is consumed";
}

TEST_F(strings_test, concat_returns_the_non_empty_operand_itself_or_a_new_temporary) {
    runtime_string* ab = permanent("ab");
    runtime_string* empty = permanent("");

    // These compare pointers, so an equal but newly made string would fail. With an empty operand
    // no string is made, hence the zero temporaries below.
    EXPECT_EQ(concat_string(ab, empty), ab);
    EXPECT_EQ(concat_string(empty, ab), ab);
    EXPECT_EQ(concat_string(empty, empty), empty);
    EXPECT_EQ(temporary_count(), 0u);

    runtime_string* joined = concat_string(ab, ab);
    EXPECT_EQ(joined->text(), "abab");
    EXPECT_TRUE(joined->temporary);

    // Temporary operands that are not the result are consumed.
    const std::uint32_t temps = temporary_count();
    // temps is 1 here, as joined is still on the list. Two literals go in and one result comes
    // out, giving 2. Below, kept is returned itself and the empty literal consumed, giving 3.
    runtime_string* prefixed = concat_string(new_literal("You: "), new_literal("hi"));
    EXPECT_EQ(prefixed->text(), "You: hi");
    EXPECT_EQ(temporary_count(), temps + 1);
    runtime_string* kept = new_literal("x");
    EXPECT_EQ(concat_string(kept, new_literal("")), kept);
    EXPECT_EQ(temporary_count(), temps + 2);
}

TEST_F(strings_test, left_string_clamps_its_count) {
    struct row {
        std::int32_t n;
        std::string expected;
    };
    runtime_string* source = permanent("snark");
    for (const row& r : {row{-1, ""}, row{0, ""}, row{4, "snar"}, row{5, "snark"}, row{99, "snark"}}) {
        // The same count is tried on a permanent and on a temporary operand. Lengths run past both
        // ends: -1 gives an empty string and 99 stops at the 5 bytes there are.
        EXPECT_EQ(left_string(source, r.n)->text(), r.expected) << r.n;
        EXPECT_EQ(left_string(new_literal("snark"), r.n)->text(), r.expected) << r.n;
    }
    EXPECT_EQ(source->text(), "snark");
}

// Equal is -1, all bits set, and unequal is 0. The "a\0b" and "a\0c" rows differ only after a zero
// byte, so a comparison that stopped at the zero would wrongly call them equal.
TEST_F(strings_test, strings_equal_compares_lengths_then_bytes) {
    struct row {
        std::string left, right;
        std::int32_t expected;
    };
    const std::vector<row> rows = {
        {"ragequit", "ragequit", -1},
        {"ragequit", "RAGEQUIT", 0},
        {"ragequit", "ragequit ", 0},
        {"", "", -1},
        {"a", "", 0},
        {std::string("a\0b", 3), std::string("a\0c", 3), 0},
        {std::string("a\0b", 3), std::string("a\0b", 3), -1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(strings_equal(new_literal(r.left), new_literal(r.right)), r.expected) << r.left << "|" << r.right;
        EXPECT_EQ(strings_equal(permanent(r.left), permanent(r.right)), r.expected) << r.left << "|" << r.right;
    }
    EXPECT_EQ(temporary_count(), 0u) << "temporary operands are consumed";
}

TEST_F(strings_test, release_above_a_mark_keeps_older_temporaries) {
    runtime_string* older = new_literal("older");
    const std::uint32_t mark = temporary_count();
    new_literal("a");
    // The permanent operands are not temporaries, so only the joined result counts. With "a" that
    // makes two above the mark: 1 + 2 = 3, and the release brings it back to 1.
    concat_string(permanent("b"), permanent("c"));
    EXPECT_EQ(temporary_count(), mark + 2);
    release_temporaries(mark);
    EXPECT_EQ(temporary_count(), mark);
    EXPECT_EQ(older->text(), "older");
    free_string(older);  // freeing a temporary takes it off the list
    EXPECT_EQ(temporary_count(), mark - 1);
}

TEST_F(strings_test, while_an_error_is_pending_the_operations_do_nothing) {
    runtime_string* destination = permanent("kept");
    runtime_string* other = permanent("other");
    // Set only after both strings hold their text. From here concat_string and left_string still
    // return a string that can be read, but of length 0, and strings_equal gives 0 even for a
    // string compared with itself.
    shared_run_state.pending_error = 9;
    assign_string(destination, other);
    EXPECT_EQ(destination->text(), "kept");
    EXPECT_EQ(concat_string(destination, other)->length, 0);
    EXPECT_EQ(left_string(destination, 2)->length, 0);
    EXPECT_EQ(strings_equal(destination, destination), 0);
}

TEST_F(strings_test, a_long_run_of_steps_does_not_grow) {
    runtime_string* line = permanent("");
    const std::uint32_t live = live_string_count();
    for (int step = 0; step < 20000; ++step) {
        // Lengths cycle through 0 to 299. At length 0 concat_string hands back the "You: " literal
        // itself, so the loop covers both ways a result can arise.
        const std::string typed(static_cast<std::size_t>(step % 300), 'x');
        runtime_string* typed_copy = permanent(typed);
        assign_string(line, concat_string(new_literal("You: "), typed_copy));
        strings_equal(left_string(line, 4), new_literal("You:"));
        free_string(typed_copy);
        // The string just freed was the last one pushed, so this drops its dangling pointer before
        // TearDown can free it again.
        owned_.pop_back();
        release_temporaries();
        ASSERT_EQ(live_string_count(), live) << "step " << step;
    }
    // The last step is 19999, and 19999 % 300 is 199, so the line holds 5 + 199 = 204 bytes.
    EXPECT_EQ(line->length, 5 + 19999 % 300);
}

// The store as at start-up: every string of either kind gone (the leak check
// of the sanitizer build sees their bytes freed), and new ones made afresh.
TEST_F(strings_test, reset_frees_every_string_and_the_store_starts_again) {
    // Kept out of owned_ on purpose: reset_strings frees it, and TearDown would free it a second
    // time. The three live strings below are this one, the joined "ab" and the view; "a" and "b"
    // were consumed by the concatenation.
    runtime_string* kept = new_string(300);
    assign_string(kept, new_literal("kept"));
    concat_string(new_literal("a"), new_literal("b"));
    new_literal("view");
    ASSERT_EQ(live_string_count(), 3u);
    ASSERT_EQ(temporary_count(), 2u);
    reset_strings();
    EXPECT_EQ(live_string_count(), 0u);
    EXPECT_EQ(temporary_count(), 0u);
    runtime_string* fresh = new_string(2);
    EXPECT_EQ(fresh->text(), "  ");
    EXPECT_EQ(live_string_count(), 1u);
    free_string(fresh);
    EXPECT_EQ(live_string_count(), 0u);
}

}  // namespace
}  // namespace snarkwobble
