// Fault injection for the allocations that end in a critical error.
#pragma once

namespace snarkwobble {

// Fault injection: each allocation site with a critical error number asks
// here before it allocates, so a test can make exactly that site fail.
enum class allocation_site : int {
    page_slots = 502,
    page_free_stack = 503,
    line_snapshot_page = 516,
    line_scratch_page = 517,
    frame_pixels = 1001,    // a frame slot's pixel storage (composition is dropped)
    previous_cells = 1002,  // the composition's copy of the page (composition is dropped)
};
bool allocation_fails(allocation_site site);
void set_failing_allocation(allocation_site site, bool fail);
void clear_failing_allocations();

}  // namespace snarkwobble
