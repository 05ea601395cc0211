// Inside the operating-system part: what the host's sleeping, yielding and
// ending of the process take from each operating system (linux.cpp,
// windows.cpp).
#pragma once

namespace snarkwobble::platform {

void sleep_thread_ms(int milliseconds);  // the calling thread only; a signal does not cut it short
void yield_thread();                     // a sleep of zero length
// Ends the process at once with `status`: no exit handlers, no static
// destructors, no teardown of other threads' libraries.
[[noreturn]] void end_process_now(int status);

}  // namespace snarkwobble::platform
