// Threads and the floating-point unit (called on the thread concerned).
#pragma once

namespace snarkwobble::platform {

void set_normal_priority();
void set_extended_precision();  // x87 precision control: 64-bit significand
void install_float_exception_handler(void (*handler)(int));

}  // namespace snarkwobble::platform
