// The frame pool and both halves of its slot protocol: the composer takes a
// slot to draw in and publishes or gives it back; the renderer chooses the
// slot it shows, marked SHOWN with the older frames freed. Every change of a
// state or serial is made under the pool's lock, in one step.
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

// The composer's side.

std::int32_t take_frame_slot(frame_pool& pool) {
    std::scoped_lock hold(pool.lock);
    auto& slots = pool.slots;
    std::int32_t chosen = -1;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(slots.size()); ++i) {
        const auto& slot = slots[i];
        if (slot.frame_state == READY && (chosen < 0 || slot.frame_serial < slots[chosen].frame_serial)) chosen = i;
    }
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(slots.size()); ++i)
        if (slots[i].frame_state == FREE) chosen = i;
    if (chosen < 0) return -1;
    slots[chosen].frame_state = DRAWING;
    slots[chosen].frame_serial = pool.next_serial++;
    return chosen;
}

void finish_frame_slot(frame_pool& pool, software_frame& slot, std::int32_t state, row_span damage) {
    {
        std::scoped_lock hold(pool.lock);
        slot.frame_state = state;
        pool.latest_serial = slot.frame_serial;
        if (state == READY) pool.damage.add(damage);
    }
    if (state == READY) pool.frame_ready.notify();
}

void give_back_frame_slot(frame_pool& pool, software_frame& slot) {
    std::scoped_lock hold(pool.lock);
    slot.frame_state = FREE;
}

// The renderer's side.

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
