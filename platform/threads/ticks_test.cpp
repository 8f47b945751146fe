#include "platform/threads/ticks.h"

#include <gtest/gtest.h>

#include <time.h>

namespace platform = harvox::platform;

TEST(Ticks, MillisecondsOfTheMonotonicClockModulo2To32)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint32_t expected =
        static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
    // Read right after the clock: the same millisecond or a few later.
    EXPECT_LT(platform::tickCount() - expected, 1000u);
    // The coarse count lags by at most a timer tick, never leads.
    const uint32_t coarse = platform::coarseTickCount();
    EXPECT_LT(platform::tickCount() - coarse, 1000u);
}

namespace {
uint32_t fixedTicks()
{
    return 0xFFFFFFF0u;
}
}  // namespace

TEST(Ticks, TestSourceReplacesTheClockUntilRestored)
{
    platform::setTickSourceForTesting(fixedTicks);
    EXPECT_EQ(platform::tickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(platform::coarseTickCount(), 0xFFFFFFF0u);
    platform::setTickSourceForTesting(nullptr);
    EXPECT_NE(platform::tickCount(), 0xFFFFFFF0u);
}
