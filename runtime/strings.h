// The string value: length-counted bytes with permanent and temporary
// strings, and the temporaries released at each step's end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace snarkwobble {

// runtime_string
//
// Length-counted bytes 0..255 with no terminator. A string is permanent (made
// by new_string, lives until free_string) or temporary (the result of an
// operation, listed on the temporaries list until the end of the step or until
// an operation consumes it). Program thread only.
struct runtime_string {
    std::int32_t length = 0;
    std::uint8_t* bytes = nullptr;  // null or `capacity` bytes; a literal points at read-only text
    std::int32_t capacity = 0;      // bytes owned; 0 for a literal view
    bool temporary = false;
    bool literal = false;  // read-only view of static bytes, never written or freed

    std::span<const std::uint8_t> view() const { return {bytes, static_cast<std::size_t>(length)}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)}; }
};

// A read-only temporary view of the bytes (they must outlive the step).
runtime_string* new_literal(std::string_view text);
// A permanent string of `length` bytes, each 32 (a space).
runtime_string* new_string(std::int32_t length);
// Gives `destination` its own copy of `source`'s bytes; a temporary source is
// consumed. Does nothing while a runtime error is pending.
void assign_string(runtime_string* destination, runtime_string* source);
// The non-empty operand itself when the other is empty, else a new temporary
// holding left then right. Temporary inputs that are not returned are consumed.
runtime_string* concat_string(runtime_string* left, runtime_string* right);
// The first n bytes, n clamped to 0..length; a temporary input is consumed.
runtime_string* left_string(runtime_string* source, std::int32_t n);
// -1 when lengths and bytes are equal, else 0; temporary inputs are consumed.
std::int32_t strings_equal(runtime_string* left, runtime_string* right);
// Releases a permanent string or a temporary one (which leaves the list).
void free_string(runtime_string* s);

// The count of live temporaries; a mark for release_temporaries.
std::uint32_t temporary_count();
// Frees every temporary made after `mark` was taken (0: all of them). Called
// at the end of every step and by the line editor after each poll.
void release_temporaries(std::uint32_t mark = 0);
// Count of live strings of either kind, for leak checks in tests and soaks.
std::uint32_t live_string_count();
// Frees every string and the store's own lists: the store as at start-up.
// Tests only, while no string is in use.
void reset_strings();

}  // namespace snarkwobble
