// Fault injection for the allocations that end in a critical error.
#pragma once

#include "runtime/errors.h"

namespace snarkwobble {

// Fault injection: each allocation site with a critical error number asks
// here before it allocates, so a test can make exactly that site fail. The
// sites whose failure raises no error have numbers above every error's.
enum class allocation_site : int {
    page_slots = ERROR_OUT_OF_MEMORY_PAGE_SLOTS,
    page_free_stack = ERROR_OUT_OF_MEMORY_PAGE_FREE_STACK,
    line_snapshot_page = ERROR_OUT_OF_MEMORY_LINE_SNAPSHOT,
    line_scratch_page = ERROR_OUT_OF_MEMORY_LINE_SCRATCH,
    frame_pixels = 1001,    // a frame slot's pixel storage (composition is dropped)
    previous_cells = 1002,  // the composition's copy of the page (composition is dropped)
};
bool allocation_fails(allocation_site site);
void set_failing_allocation(allocation_site site, bool fail);
void clear_failing_allocations();

}  // namespace snarkwobble
