// The fault-injection switches, one per allocation site.
#include <array>
#include <atomic>
#include <cstddef>

#include "runtime/allocation_faults.h"

namespace snarkwobble {
namespace {

// List every site here: one left out gets index 0 from site_index and shares the page_slots
// switch.
constexpr std::array<allocation_site, 6> all_sites = {
    allocation_site::page_slots,        allocation_site::page_free_stack, allocation_site::line_snapshot_page,
    allocation_site::line_scratch_page, allocation_site::frame_pixels,    allocation_site::previous_cells,
};
// Parallel to all_sites by position, because the enum values are sparse: frame_pixels is 1001 but
// uses slot 4.
std::array<std::atomic<bool>, all_sites.size()> failing{};

std::size_t site_index(allocation_site site) {
    for (std::size_t i = 0; i < all_sites.size(); ++i)
        if (all_sites[i] == site) return i;
    return 0;
}

}  // namespace

// Relaxed order is enough, as the flag publishes no other data.
bool allocation_fails(allocation_site site) { return failing[site_index(site)].load(std::memory_order_relaxed); }
void set_failing_allocation(allocation_site site, bool fail) { failing[site_index(site)] = fail; }
void clear_failing_allocations() {
    for (auto& f : failing) f = false;
}

}  // namespace snarkwobble
