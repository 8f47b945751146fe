/*
 * Counts milliseconds on a monotonic clock, precise or coarse, unless a test source is set, which
 * replaces both.
 */
#include "platform/threads/ticks.h"

#include <time.h>

#include <atomic>

namespace harvox::platform {

namespace {

std::atomic<TickSource> testSource{nullptr};

uint32_t ticksOf(clockid_t clock)
{
    const TickSource source = testSource.load(std::memory_order_relaxed);
    if (source != nullptr) {
        return source();
    }
    timespec now{};
    clock_gettime(clock, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits: the count wraps to 0 after 2^32 ms, about 49.7 days, and unsigned
    // differences shorter than that stay right.
    return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t tickCount()
{
    return ticksOf(CLOCK_MONOTONIC);
}

uint32_t coarseTickCount()
{
    return ticksOf(CLOCK_MONOTONIC_COARSE);
}

void setTickSourceForTesting(TickSource source)
{
    testSource.store(source, std::memory_order_relaxed);
}

}  // namespace harvox::platform
