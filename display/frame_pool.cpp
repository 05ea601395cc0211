// The frame pool and its renderer side: which slot a front-end shows, marked
// SHOWN with the older frames freed, in one step under the pool's lock. The
// composer's side (taking a slot, publishing it) is in compose.cpp.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "display/display.h"

namespace snarkwobble {

frame_pool frames;

void frame_pool::reset() {
    std::scoped_lock hold(lock);
    for (auto& slot : slots) {
        slot.frame_state = FREE;
        slot.frame_serial = 0;
        slot.pixels.reset();
        slot.width = slot.height = slot.capacity = 0;
        slot.drawn = {};
    }
    next_serial = 1;
    latest_serial = 0;
    damage = {};
}

void row_span::add(row_span other) {
    if (other.empty()) return;
    if (empty()) {
        *this = other;
        return;
    }
    first = std::min(first, other.first);
    end = std::max(end, other.end);
}

namespace {

std::int32_t shown_slot(const frame_pool& pool) {
    std::int32_t shown = -1;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(pool.slots.size()); ++i)
        if (pool.slots[i].frame_state == SHOWN) shown = i;
    return shown;
}

}  // namespace

std::int32_t newest_frame(const frame_pool& pool) {
    const auto& slots = pool.slots;
    const std::int32_t shown = shown_slot(pool);
    std::int32_t newest = shown;
    std::uint64_t best = shown >= 0 ? slots[shown].frame_serial : 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(slots.size()); ++i) {
        if (slots[i].frame_state == READY && slots[i].frame_serial > best) {
            newest = i;
            best = slots[i].frame_serial;
        }
    }
    return newest;
}

frame_choice choose_frame(frame_pool& pool, bool hold_shown, bool redraw_asked) {
    frame_choice choice;
    std::scoped_lock hold(pool.lock);
    auto& slots = pool.slots;
    choice.shown = shown_slot(pool);
    // A held picture stays; with none shown yet there is nothing to hold.
    choice.chosen = hold_shown && choice.shown >= 0 ? choice.shown : newest_frame(pool);
    if (choice.chosen < 0) return choice;
    software_frame& chosen = slots[choice.chosen];
    if (choice.chosen != choice.shown) {
        for (auto& slot : slots) {
            const bool held = slot.frame_state == READY || slot.frame_state == SHOWN;
            if (held && slot.frame_serial < chosen.frame_serial) slot.frame_state = FREE;
        }
        chosen.frame_state = SHOWN;
        choice.damage = pool.damage;
        pool.damage = {};
    }
    // An unchanged composition publishes nothing, so only a new frame, an
    // exposure, a reshape or a full-screen request is worth a draw.
    choice.draw = choice.chosen != choice.shown || redraw_asked;
    choice.width = chosen.width;
    choice.height = chosen.height;
    choice.pixels = chosen.pixels.get();
    return choice;
}

}  // namespace snarkwobble
