/*
 * Takes CLOCK_MONOTONIC to whole milliseconds in 64 bits, then keeps the low 32 bits.
 */
#include "platform/ticks.h"

#include <time.h>

namespace harvox::platform {

uint32_t tickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace harvox::platform
