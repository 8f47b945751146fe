// The record of idle connections on the clock of tests: deadlines per limit,
// the one idle longest, and a request that wins over the close.
#include "foundation/net/idle_connections.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/net/scripted_connection.h"
#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {
namespace {

std::atomic<uint32_t> gTicks{0};

uint32_t testTicks()
{
    return gTicks.load();
}

// A connection and its thread's place.
struct Waiter {
    testing::ScriptedConnection connection;
    IdleConnections::Entry entry;
};

class IdleConnectionsTest : public ::testing::Test {
protected:
    IdleConnectionsTest()
    {
        // Near the wrap of the 32-bit count, which the deadlines cross.
        gTicks = 0xFFFFFF00u;
        harvox::platform::setTickSourceForTesting(testTicks);
        mIdle = std::make_unique<IdleConnections>();
    }
    ~IdleConnectionsTest() override { harvox::platform::setTickSourceForTesting(nullptr); }

    void advance(uint32_t ms) { gTicks += ms; }

    std::unique_ptr<IdleConnections> mIdle;
};

TEST_F(IdleConnectionsTest, ClosedAtTheirLimitsEarliestDeadlineFirst)
{
    Waiter longLimit, shortLimit, later, unlimited;
    // Each new earliest deadline wakes the watcher; a later one does not.
    EXPECT_TRUE(mIdle->markIdle(longLimit.entry, longLimit.connection, 3000));
    EXPECT_TRUE(mIdle->markIdle(shortLimit.entry, shortLimit.connection, 1000));
    advance(100);
    EXPECT_FALSE(mIdle->markIdle(later.entry, later.connection, 1000));
    EXPECT_FALSE(mIdle->markIdle(unlimited.entry, unlimited.connection, -1));
    EXPECT_EQ(900, mIdle->closeExpired());

    advance(899);
    EXPECT_EQ(1, mIdle->closeExpired());
    EXPECT_FALSE(shortLimit.connection.stopped);
    advance(1);
    EXPECT_EQ(100, mIdle->closeExpired());
    EXPECT_TRUE(shortLimit.connection.stopped);
    EXPECT_TRUE(mIdle->isClosing(shortLimit.entry));
    EXPECT_FALSE(later.connection.stopped);

    // Busy again before its limit: not closed.
    EXPECT_TRUE(mIdle->markBusy(later.entry));
    advance(100);
    EXPECT_EQ(1900, mIdle->closeExpired());
    EXPECT_FALSE(later.connection.stopped);
    advance(1900);
    EXPECT_EQ(-1, mIdle->closeExpired());
    EXPECT_TRUE(longLimit.connection.stopped);
    EXPECT_FALSE(unlimited.connection.stopped);
    for (Waiter* waiter : {&longLimit, &shortLimit, &later, &unlimited})
        mIdle->forget(waiter->entry);
}

TEST_F(IdleConnectionsTest, AClockSetBackHoldsTimeStill)
{
    Waiter waiter;
    mIdle->markIdle(waiter.entry, waiter.connection, 1000);
    gTicks -= 5000;
    EXPECT_EQ(1000, mIdle->closeExpired());
    advance(5999);
    EXPECT_EQ(1, mIdle->closeExpired());
    EXPECT_FALSE(waiter.connection.stopped);
    mIdle->forget(waiter.entry);
}

TEST_F(IdleConnectionsTest, AtTheBoundTheOneIdleLongestIsClosedOneAtATime)
{
    Waiter oldest, limited, younger;
    mIdle->markIdle(oldest.entry, oldest.connection, -1);
    advance(10);
    mIdle->markIdle(limited.entry, limited.connection, 5000);
    advance(10);
    mIdle->markIdle(younger.entry, younger.connection, -1);
    mIdle->closeOldest();
    EXPECT_TRUE(oldest.connection.stopped);
    // Not another while the closed one is not back from its wait.
    mIdle->closeOldest();
    EXPECT_FALSE(limited.connection.stopped);
    mIdle->forget(oldest.entry);
    mIdle->closeOldest();
    EXPECT_TRUE(limited.connection.stopped);
    EXPECT_FALSE(younger.connection.stopped);
    mIdle->forget(limited.entry);
    mIdle->forget(younger.entry);
}

TEST_F(IdleConnectionsTest, ARequestThatIsInWinsOverTheClose)
{
    Waiter waiter;
    mIdle->markIdle(waiter.entry, waiter.connection, 1000);
    advance(1000);
    mIdle->closeExpired();
    ASSERT_TRUE(waiter.connection.stopped);
    // The request that was in is served; the connection takes no other.
    EXPECT_FALSE(mIdle->markBusy(waiter.entry));
    EXPECT_FALSE(mIdle->isClosing(waiter.entry));
    // Waiting again, it is closing at once: its wait ends on the closed
    // connection, and no other connection is closed for the bound meanwhile.
    Waiter other;
    mIdle->markIdle(other.entry, other.connection, -1);
    EXPECT_FALSE(mIdle->markIdle(waiter.entry, waiter.connection, 1000));
    EXPECT_TRUE(mIdle->isClosing(waiter.entry));
    mIdle->closeOldest();
    EXPECT_FALSE(other.connection.stopped);
    mIdle->forget(waiter.entry);
    mIdle->forget(other.entry);
}

}  // namespace
}  // namespace de::quorvel::nubex
