// runtime_string storage. Each string is its own small record with a byte
// buffer that only grows; freed records go on a free list and are reused, so a
// long run settles at a fixed footprint. Temporaries are kept in creation
// order so that everything made after a mark can be released in one call.
//
// Storage that cannot be had is the critical "Out of memory" 257: the box,
// then the end of the process. Every list has its room taken before anything
// changes, and the free list always has room for every record, so freeing
// never allocates.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/strings.h"
#include "runtime/errors.h"
#include "runtime/run_state.h"

namespace snarkwobble {
namespace {

struct string_store {
    std::vector<std::unique_ptr<runtime_string>> records;  // every record ever made
    std::vector<runtime_string*> free_records;
    std::vector<runtime_string*> temporaries;  // live temporaries, oldest first
    std::uint32_t live = 0;
};
string_store& store() {
    // Never destroyed: the process ends without tearing anything down, and a
    // thread may still hold strings while static destructors run. Made in
    // static storage, so that making it allocates nothing.
    alignas(string_store) static unsigned char storage[sizeof(string_store)];
    static string_store& instance = *new (storage) string_store;
    return instance;
}

[[noreturn]] void out_of_storage() {
    raise_error(ERROR_OUT_OF_MEMORY_STRINGS);
    std::abort();  // raise_error ends the process on a critical number
}

// Room for `count` entries, grown by doubling. False when it cannot be had.
template <typename T>
bool make_room(std::vector<T>& list, std::size_t count) {
    if (count <= list.capacity()) return true;
    try {
        list.reserve(std::max(count, 2 * list.capacity()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A record that no list holds yet, or null when it cannot be made.
runtime_string* make_record(string_store& s) {
    const std::size_t count = s.records.size() + 1;
    if (!make_room(s.records, count) || !make_room(s.free_records, count)) return nullptr;
    auto* record = new (std::nothrow) runtime_string;
    if (record == nullptr) return nullptr;
    s.records.emplace_back(record);  // has room: cannot throw
    return record;
}

runtime_string* take_record(bool temporary) {
    string_store& s = store();
    if (temporary && !make_room(s.temporaries, s.temporaries.size() + 1)) out_of_storage();
    runtime_string* record;
    if (!s.free_records.empty()) {
        record = s.free_records.back();
        s.free_records.pop_back();
    } else {
        record = make_record(s);
        if (record == nullptr) out_of_storage();
    }
    record->length = 0;
    record->temporary = temporary;
    record->literal = false;
    if (temporary) s.temporaries.push_back(record);
    ++s.live;
    return record;
}

// Makes room for `length` bytes; storage only grows.
void reserve_bytes(runtime_string* s, std::int32_t length) {
    assert(!s->literal);
    if (length <= s->capacity) return;
    auto* bytes = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)];
    if (bytes == nullptr) out_of_storage();
    if (s->length > 0) std::memcpy(bytes, s->bytes, static_cast<std::size_t>(s->length));
    delete[] s->bytes;
    s->bytes = bytes;
    s->capacity = length;
}

runtime_string* new_temporary(std::int32_t length) {
    runtime_string* s = take_record(true);
    reserve_bytes(s, length);
    s->length = length;
    return s;
}

void consume(runtime_string* s) {
    if (s != nullptr && s->temporary) free_string(s);
}

}  // namespace

runtime_string* new_literal(std::string_view text) {
    runtime_string* s = take_record(true);
    if (s->capacity > 0) {  // a reused record gives its buffer up rather than hold it as a view
        delete[] s->bytes;
        s->capacity = 0;
    }
    s->literal = true;
    s->bytes = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
    s->length = static_cast<std::int32_t>(text.size());
    return s;
}

runtime_string* new_string(std::int32_t length) {
    runtime_string* s = take_record(false);
    length = std::max(length, 0);
    reserve_bytes(s, length);
    if (length > 0) std::memset(s->bytes, ' ', static_cast<std::size_t>(length));
    s->length = length;
    return s;
}

void assign_string(runtime_string* destination, runtime_string* source) {
    if (error_pending() || destination == source) return;
    assert(!destination->literal);
    const std::int32_t length = source->length;
    if (length > destination->capacity) {
        destination->length = 0;  // nothing to keep while growing
        reserve_bytes(destination, length);
    }
    if (length > 0) std::memmove(destination->bytes, source->bytes, static_cast<std::size_t>(length));
    destination->length = length;
    consume(source);
}

runtime_string* concat_string(runtime_string* left, runtime_string* right) {
    if (error_pending()) return new_literal({});
    if (right->length == 0) {
        if (right != left) consume(right);
        return left;
    }
    if (left->length == 0) {
        consume(left);
        return right;
    }
    runtime_string* joined = new_temporary(left->length + right->length);
    std::memcpy(joined->bytes, left->bytes, static_cast<std::size_t>(left->length));
    std::memcpy(joined->bytes + left->length, right->bytes, static_cast<std::size_t>(right->length));
    if (right != left) consume(right);
    consume(left);
    return joined;
}

runtime_string* left_string(runtime_string* source, std::int32_t n) {
    if (error_pending()) return new_literal({});
    n = std::clamp(n, 0, source->length);
    if (source->temporary) {  // a temporary (or a literal view) can simply be cut
        source->length = n;
        return source;
    }
    runtime_string* head = new_temporary(n);
    if (n > 0) std::memcpy(head->bytes, source->bytes, static_cast<std::size_t>(n));
    return head;
}

std::int32_t strings_equal(runtime_string* left, runtime_string* right) {
    std::int32_t equal = 0;
    if (!error_pending()) {
        equal =
            (left->length == right->length &&
             (left->length == 0 || std::memcmp(left->bytes, right->bytes, static_cast<std::size_t>(left->length)) == 0))
                ? -1
                : 0;
    }
    if (right != left) consume(right);
    consume(left);
    return equal;
}

void free_string(runtime_string* s) {
    if (s == nullptr) return;
    string_store& st = store();
    if (s->temporary) {
        // Usually the newest temporary, so search from the back.
        auto it = std::find(st.temporaries.rbegin(), st.temporaries.rend(), s);
        assert(it != st.temporaries.rend() && "temporary freed twice");
        st.temporaries.erase(std::next(it).base());
    }
    if (s->literal) {
        s->bytes = nullptr;
        s->literal = false;
    }
    s->length = 0;
    s->temporary = false;
    --st.live;
    assert(st.free_records.size() < st.free_records.capacity());  // room was made with the record
    st.free_records.push_back(s);
}

std::uint32_t temporary_count() { return static_cast<std::uint32_t>(store().temporaries.size()); }

void release_temporaries(std::uint32_t mark) {
    string_store& st = store();
    while (st.temporaries.size() > mark) free_string(st.temporaries.back());
}

std::uint32_t live_string_count() { return store().live; }

void reset_strings() {
    string_store& st = store();
    for (const auto& record : st.records)
        if (record->capacity > 0) delete[] record->bytes;
    st = string_store{};  // the records go with their list
}

}  // namespace snarkwobble
