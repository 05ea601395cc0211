// The section the window thread holds inside the GL driver.
#pragma once

namespace snarkwobble::platform {

// Held by the window thread while it calls into the GL driver (opening the
// window, each frame); sections may nest. Under AddressSanitizer the leak
// check at exit first waits for the section to be free (5 s at most) and
// keeps it: inside a call the driver may hold memory only through a pointer
// the check does not count (its memory contexts are referred to just past
// their block), which would read as a leak.
class driver_section {
public:
    driver_section();
    ~driver_section();
    driver_section(const driver_section&) = delete;
    driver_section& operator=(const driver_section&) = delete;
};

}  // namespace snarkwobble::platform
