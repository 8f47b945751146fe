#include "foundation/base/stopwatch.h"

#include <gtest/gtest.h>

#include "foundation/base/thread.h"

namespace nubex = de::quorvel::nubex;

TEST(Stopwatch, StoppedUntilStarted)
{
    nubex::Stopwatch watch(false);
    nubex::Thread::sleep(20);
    EXPECT_EQ(0, watch.getElapsed());
    EXPECT_TRUE(watch.reset());
    EXPECT_EQ(0, watch.getElapsed());
    EXPECT_TRUE(watch.start());
    nubex::Thread::sleep(20);
    EXPECT_GE(watch.getElapsed(), 20);
}

TEST(Stopwatch, StartOnARunningWatchKeepsItsInterval)
{
    nubex::Stopwatch watch(true);
    nubex::Thread::sleep(30);
    EXPECT_TRUE(watch.start());
    EXPECT_GE(watch.getElapsed(), 30);
}

TEST(Stopwatch, ResetOfARunningWatchCountsFromTheReset)
{
    nubex::Stopwatch watch(true);
    nubex::Thread::sleep(200);
    EXPECT_GE(watch.getElapsed(), 200);
    nubex::Stopwatch earlier(true);  // started just before the reset
    EXPECT_TRUE(watch.reset());
    nubex::Stopwatch later(true);  // started just after it
    nubex::Thread::sleep(10);
    const int sinceLater = later.getElapsed();
    const int sinceReset = watch.getElapsed();
    const int sinceEarlier = earlier.getElapsed();
    // The reset lies between the two starts, however long a loaded machine
    // takes for each step.
    EXPECT_GE(sinceReset, sinceLater);
    EXPECT_LE(sinceReset, sinceEarlier);
}
