// Every owner of global state back to its start, so that a test (or a fuzz
// input) begins as the program does. Adding a piece of global state means
// adding its reset here, once. No GoogleTest here: the fuzz targets use it
// too; the fixture is in fresh_state_test.h.
#pragma once

namespace snarkwobble::testing {

class scripted_host;

// Run state, strings, random numbers and the seed prompt, failing
// allocations, window title, keyboard, line editor tables, pages (text mode
// afresh), frame pool and composition memory. With a host, that host is
// reset and installed; without, the default host is back. Only while no
// other thread runs and no string is in use.
void fresh_state();
void fresh_state(scripted_host& host);

// The display's part alone, frame pool and composition memory, for a test
// that composes case after case.
void fresh_composition();

}  // namespace snarkwobble::testing
