#pragma once
// The system's millisecond tick count.
#include <cstdint>

namespace harvox::platform {

// Milliseconds since an arbitrary fixed point (the system's start), read from
// the monotonic clock and cut to 32 bits: the count wraps to 0 after 2^32 ms
// (about 49.7 days). Differences of two counts are taken modulo 2^32.
uint32_t tickCount();

}  // namespace harvox::platform
