// The record of idle connections on the clock of tests: deadlines per limit,
// the places at the bound and the users' shares of them, and a request that
// wins over the close.
#include "foundation/net/idle_connections.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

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

using Admission = IdleConnections::Admission;

// Takes a place for the user and gives it to the waiter's entry, as a
// server does with its new client's thread; the outcome.
Admission admit(IdleConnections& idle, Waiter& waiter, uint32_t user, size_t bound, bool mayWait = false)
{
    const Admission admission = idle.takePlace(user, bound, mayWait);
    if (admission == Admission::admitted) {
        idle.givePlace(waiter.entry, user);
    }
    return admission;
}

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

// A newcomer at the bound of 2 takes the place of the connection idle
// longest: one for each newcomer, never one that receives a request.
TEST_F(IdleConnectionsTest, AtTheBoundANewcomerTakesThePlaceOfTheOneIdleLongest)
{
    constexpr size_t kBound = 2;
    Waiter oldest, younger, first, second;
    ASSERT_EQ(Admission::admitted, admit(*mIdle, oldest, 0, kBound));
    ASSERT_EQ(Admission::admitted, admit(*mIdle, younger, 0, kBound));
    mIdle->markIdle(oldest.entry, oldest.connection, -1);
    advance(10);
    mIdle->markIdle(younger.entry, younger.connection, 5000);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, first, 0, kBound));
    EXPECT_TRUE(oldest.connection.stopped);
    EXPECT_FALSE(younger.connection.stopped);
    // Its first byte in, the younger one keeps its place.
    EXPECT_TRUE(mIdle->markReceiving(younger.entry));
    EXPECT_EQ(Admission::full, admit(*mIdle, second, 0, kBound));
    EXPECT_FALSE(younger.connection.stopped);
    // A place that comes free admits one: the closed one's is taken already.
    mIdle->forget(oldest.entry);
    EXPECT_EQ(Admission::full, admit(*mIdle, second, 0, kBound));
    mIdle->forget(first.entry);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, second, 0, kBound));
    // The time limit of its wait still holds for one that receives.
    advance(5000);
    mIdle->closeExpired();
    EXPECT_TRUE(younger.connection.stopped);
    mIdle->forget(younger.entry);
    mIdle->forget(second.entry);
}

// Another user who holds every place: a newcomer takes the place of his
// oldest idle connection; his own newcomers then take the places of his
// own idle ones, and are refused once he has none, never closing the
// first user's idle connection.
TEST_F(IdleConnectionsTest, AUserAtHisShareIsServedFromHisOwnPlacesOrRefused)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 0, kOther = 65534;
    Waiter others[4], page, more[3];
    for (Waiter& other : others) {
        ASSERT_EQ(Admission::admitted, admit(*mIdle, other, kOther, kBound));
        mIdle->markIdle(other.entry, other.connection, -1);
        advance(1);
    }
    ASSERT_EQ(Admission::admitted, admit(*mIdle, page, kPage, kBound));
    EXPECT_TRUE(others[0].connection.stopped);
    mIdle->forget(others[0].entry);
    mIdle->markIdle(page.entry, page.connection, -1);  // idle longest now but one
    // Three of the other user's places against a share of two.
    EXPECT_EQ(Admission::admitted, admit(*mIdle, more[0], kOther, kBound));
    EXPECT_TRUE(others[1].connection.stopped);
    mIdle->forget(others[1].entry);
    EXPECT_TRUE(mIdle->markBusy(others[2].entry));
    EXPECT_TRUE(mIdle->markBusy(others[3].entry));
    EXPECT_EQ(Admission::refused, admit(*mIdle, more[1], kOther, kBound, true));
    EXPECT_FALSE(page.connection.stopped);
    // Below his share, the page's user takes a place of the other's.
    mIdle->markIdle(others[3].entry, others[3].connection, -1);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, more[2], kPage, kBound));
    EXPECT_TRUE(others[3].connection.stopped);
    EXPECT_FALSE(page.connection.stopped);
    for (Waiter* waiter : {&others[2], &others[3], &page, &more[0], &more[2]})
        mIdle->forget(waiter->entry);
}

// One that waits at the bound is admitted by the place that comes free,
// and a stop ends the wait.
TEST_F(IdleConnectionsTest, AWaitAtTheBoundEndsWithAFreePlaceOrTheStop)
{
    Waiter busy, waiting, last;
    ASSERT_EQ(Admission::admitted, admit(*mIdle, busy, 0, 1, true));
    std::atomic<int> outcome{-1};
    std::thread waiter([&] { outcome = static_cast<int>(admit(*mIdle, waiting, 0, 1, true)); });
    mIdle->forget(busy.entry);
    waiter.join();
    EXPECT_EQ(static_cast<int>(Admission::admitted), outcome.load());
    std::thread stopped([&] { outcome = static_cast<int>(admit(*mIdle, last, 0, 1, true)); });
    mIdle->stopAdmitting();
    stopped.join();
    EXPECT_EQ(static_cast<int>(Admission::stopped), outcome.load());
    mIdle->forget(waiting.entry);
}

// A scripted connection on one end of a socket pair, as a parked one
// waits on its socket.
class SocketConnection : public testing::ScriptedConnection {
public:
    SocketConnection() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mPair); }
    ~SocketConnection() override
    {
        ::close(mPair[0]);
        ::close(mPair[1]);
    }
    int pollDescriptor() const override { return mPair[0]; }
    // Whether its socket reads its end (it stopped receiving).
    bool readsItsEnd() const
    {
        char byte;
        return recv(mPair[0], &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int mPair[2] = {-1, -1};
};

// A parked connection has no thread: closed for a newcomer at the bound,
// its socket stops receiving (which the readiness set reports), it is
// never stopped, and it cannot be resumed after: the thread that takes the
// report ends it. Once resumed (its bytes are coming in) it is never closed
// for a newcomer, only at its limit, on its thread. A watch that fails
// leaves it to its thread.
TEST_F(IdleConnectionsTest, AParkedConnectionIsEndedOnItsReportOrResumedNeverBoth)
{
    constexpr size_t kBound = 2;
    const auto armed = [] { return true; };
    SocketConnection parkedSocket;
    Waiter parked, resumed, first, second, failing;
    ASSERT_EQ(Admission::admitted, admit(*mIdle, parked, 0, kBound));
    ASSERT_EQ(Admission::admitted, admit(*mIdle, resumed, 0, kBound));
    mIdle->markIdle(parked.entry, parkedSocket, -1);
    ASSERT_TRUE(mIdle->park(parked.entry, armed));
    EXPECT_FALSE(parkedSocket.readsItsEnd());
    advance(1);
    mIdle->markIdle(resumed.entry, resumed.connection, 1000);
    ASSERT_TRUE(mIdle->park(resumed.entry, armed));
    EXPECT_TRUE(mIdle->resume(resumed.entry));

    EXPECT_EQ(Admission::admitted, admit(*mIdle, first, 0, kBound));
    EXPECT_FALSE(parkedSocket.stopped);
    EXPECT_TRUE(parkedSocket.readsItsEnd());
    EXPECT_FALSE(mIdle->resume(parked.entry));
    EXPECT_EQ(Admission::full, admit(*mIdle, second, 0, kBound));
    EXPECT_FALSE(resumed.connection.stopped);

    advance(1000);
    mIdle->closeExpired();
    EXPECT_TRUE(resumed.connection.stopped);

    mIdle->markIdle(failing.entry, failing.connection, -1);
    EXPECT_FALSE(mIdle->park(failing.entry, [] { return false; }));
    EXPECT_FALSE(mIdle->resume(failing.entry));
    for (Waiter* waiter : {&parked, &resumed, &first, &failing})
        mIdle->forget(waiter->entry);
}

TEST_F(IdleConnectionsTest, ARequestThatIsInWinsOverTheClose)
{
    Waiter waiter;
    mIdle->markIdle(waiter.entry, waiter.connection, 1000);
    advance(1000);
    mIdle->closeExpired();
    ASSERT_TRUE(waiter.connection.stopped);
    EXPECT_TRUE(mIdle->isClosing(waiter.entry));
    // The request that was in is served; the connection takes no other.
    EXPECT_FALSE(mIdle->markReceiving(waiter.entry));
    EXPECT_FALSE(mIdle->markBusy(waiter.entry));
    EXPECT_FALSE(mIdle->isClosing(waiter.entry));
    // Waiting again, it is closing at once: its wait ends on the closed
    // connection.
    EXPECT_FALSE(mIdle->markIdle(waiter.entry, waiter.connection, 1000));
    EXPECT_TRUE(mIdle->isClosing(waiter.entry));
    mIdle->forget(waiter.entry);
}

}  // namespace
}  // namespace de::quorvel::nubex
