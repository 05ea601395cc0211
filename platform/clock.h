// The wall clock and the local time of day.
#pragma once

#include <cstdint>
#include <optional>

namespace snarkwobble::platform {

std::optional<std::int64_t> wall_clock_seconds();
// Milliseconds until the wall clock's next second has begun as
// wall_clock_seconds sees it: 1 to 1000 and one tick of that clock.
int ms_to_next_wall_second();
// Local time of day of a wall-clock second, in milliseconds; nullopt on failure.
std::optional<std::int64_t> local_day_offset_ms(std::int64_t wall_seconds);

}  // namespace snarkwobble::platform
