#include "tests/support/fresh_state.h"

#include "display/display.h"
#include "input/input.h"
#include "runtime/allocation_faults.h"
#include "runtime/random.h"
#include "runtime/run_state.h"
#include "runtime/strings.h"
#include "runtime/window_title.h"
#include "screen/screen.h"
#include "tests/support/scripted_host.h"

namespace snarkwobble::testing {
namespace {

// The host is in place first, so that whatever a reset reports reaches it;
// allocation faults go before anything allocates.
void reset_owners() {
    clear_failing_allocations();
    shared_run_state.reset();
    reset_strings();
    random_numbers = random_generator{};
    set_seed_prompt(nullptr);
    reset_window_title();
    keyboard.reset();
    line_input_tables = input_tables{};
    set_text_mode();
    fresh_composition();
}

}  // namespace

void fresh_composition() {
    frames.reset();
    composition.reset();
}

void fresh_state() {
    restore_default_host();
    reset_owners();
}

void fresh_state(scripted_host& host) {
    host.reset();
    install_host(host);
    reset_owners();
}

}  // namespace snarkwobble::testing
