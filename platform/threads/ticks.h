#pragma once
// The system's millisecond tick count.
#include <cstdint>

namespace harvox::platform {

// Milliseconds since an arbitrary fixed point (the system's start), read from
// the monotonic clock and cut to 32 bits: the count wraps to 0 after 2^32 ms
// (about 49.7 days). Differences of two counts are taken modulo 2^32.
uint32_t tickCount();

// The same count at the resolution of the system's timer tick (a few ms,
// like the Windows tick count itself), never ahead of tickCount(). Much
// cheaper to read where the clock is virtualised: for time stamps taken
// once a message, say.
uint32_t coarseTickCount();

// Tests replace the clock: tickCount then answers source() (null restores
// the system's clock). Process-wide.
using TickSource = uint32_t (*)();
void setTickSourceForTesting(TickSource source);

}  // namespace harvox::platform
