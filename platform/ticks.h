#pragma once
// The system's millisecond tick count.
#include <cstdint>

namespace harvox::platform {

// Milliseconds since an arbitrary fixed point (the system's start), read from
// the monotonic clock and cut to 32 bits: the count wraps to 0 after 2^32 ms
// (about 49.7 days). Differences of two counts are taken modulo 2^32.
uint32_t tickCount();

// Tests replace the clock: tickCount then answers source() (null restores
// the system's clock). Process-wide.
using TickSource = uint32_t (*)();
void setTickSourceForTesting(TickSource source);

}  // namespace harvox::platform
