// The record of connections on the clock of tests: deadlines per limit, a
// request that keeps coming in, the places at the bound and the users'
// shares of them, and a request that wins over the close.
#include "foundation/net/idle_connections.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// A scripted connection whose count of octets received the test sets.
class CountingConnection : public testing::ScriptedConnection {
public:
    uint64_t receivedOctets() const override { return received; }
    uint64_t received = 0;
};

// A connection and its thread's place.
struct Waiter {
    CountingConnection connection;
    IdleConnections::Entry entry;
};

using Admission = IdleConnections::Admission;
using State = IdleConnections::State;

// The whole request is in (its first byte first): busy.
bool serve(IdleConnections& idle, Waiter& waiter)
{
    bool wake = false;
    idle.markReceiving(waiter.entry, -1, &wake);
    return idle.markBusy(waiter.entry);
}

// Takes a place for the user and gives it to the waiter's entry, as a
// server does with its new client's thread; the outcome.
Admission admit(IdleConnections& idle, Waiter& waiter, uint32_t user, size_t bound)
{
    const Admission admission = idle.takePlace(user, bound);
    if (admission == Admission::admitted) {
        idle.givePlace(waiter.entry, user, waiter.connection);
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
    EXPECT_TRUE(serve(*mIdle, later));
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

// A newcomer at the bound of 2 takes the place of his user's connection
// idle longest, then of his oldest receiving one; with neither he is
// refused at once.
TEST_F(IdleConnectionsTest, AtTheBoundANewcomerTakesThePlaceOfTheOneIdleLongest)
{
    constexpr size_t kBound = 2;
    Waiter oldest, younger, first, second, third;
    ASSERT_EQ(Admission::admitted, admit(*mIdle, oldest, 0, kBound));
    ASSERT_EQ(Admission::admitted, admit(*mIdle, younger, 0, kBound));
    mIdle->markIdle(oldest.entry, oldest.connection, -1);
    advance(10);
    mIdle->markIdle(younger.entry, younger.connection, 5000);
    bool wake = false;
    EXPECT_TRUE(mIdle->markReceiving(younger.entry, 1000, &wake));
    EXPECT_TRUE(wake);  // its deadline is the earliest now
    EXPECT_EQ(Admission::admitted, admit(*mIdle, first, 0, kBound));
    EXPECT_TRUE(oldest.connection.stopped);
    EXPECT_FALSE(younger.connection.stopped);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, second, 0, kBound));
    EXPECT_TRUE(younger.connection.stopped);
    EXPECT_EQ(State::closing, mIdle->stateOf(younger.entry));
    // Closed connections' places count until their threads end.
    EXPECT_EQ(Admission::refused, admit(*mIdle, third, 0, kBound));
    mIdle->forget(oldest.entry);
    mIdle->forget(younger.entry);
    EXPECT_EQ(Admission::refused, admit(*mIdle, third, 0, kBound));
    mIdle->forget(first.entry);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, third, 0, kBound));
    mIdle->forget(second.entry);
    mIdle->forget(third.entry);
}

// A receiving connection is cut once its time-out passes with no byte read
// since the last look; one whose bytes keep coming in has another while,
// again and again. An idle connection is closed, never cut.
TEST_F(IdleConnectionsTest, ARequestIsCutOnlyWhenItsBytesStopComingIn)
{
    Waiter flowing, idle;
    EXPECT_TRUE(mIdle->markIdle(flowing.entry, flowing.connection, 30000));
    EXPECT_FALSE(mIdle->markIdle(idle.entry, idle.connection, 30000));
    advance(10);
    bool wake = false;
    ASSERT_TRUE(mIdle->markReceiving(flowing.entry, 1000, &wake));
    EXPECT_TRUE(wake);
    for (int second = 0; second < 5; ++second) {
        flowing.connection.received += 100;
        advance(1000);
        EXPECT_EQ(1000, mIdle->closeExpired());
        EXPECT_FALSE(flowing.connection.stopped) << second;
    }
    advance(1000);
    mIdle->closeExpired();
    EXPECT_TRUE(flowing.connection.stopped);
    EXPECT_EQ(State::closing, mIdle->stateOf(flowing.entry));
    advance(30000);
    mIdle->closeExpired();
    EXPECT_TRUE(idle.connection.stopped);
    for (Waiter* waiter : {&flowing, &idle})
        mIdle->forget(waiter->entry);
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
    EXPECT_TRUE(serve(*mIdle, others[2]));
    EXPECT_TRUE(serve(*mIdle, others[3]));
    EXPECT_EQ(Admission::refused, admit(*mIdle, more[1], kOther, kBound));
    EXPECT_FALSE(page.connection.stopped);
    // Below his share, the page's user takes a place of the other's.
    mIdle->markWriting(others[3].entry);
    mIdle->markIdle(others[3].entry, others[3].connection, -1);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, more[2], kPage, kBound));
    EXPECT_TRUE(others[3].connection.stopped);
    EXPECT_FALSE(page.connection.stopped);
    for (Waiter* waiter : {&others[2], &others[3], &page, &more[0], &more[2]})
        mIdle->forget(waiter->entry);
}

// Another user whose connections are all busy (waiting for a lock, or for
// their clients to read) holds every place: a newcomer below his share is
// admitted at once, and that user's oldest busy connection is closed (it
// ends once answered); that user's own newcomers are refused at once, and
// nobody ever waits. Idle and receiving connections are given up before
// busy ones.
TEST_F(IdleConnectionsTest, BelowHisShareANewcomerIsAdmittedAtOnceWhateverTheOthersDo)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 0, kOther = 65534;
    Waiter busy[3], receiving, page[2], refused;
    for (Waiter& other : busy)
        ASSERT_EQ(Admission::admitted, admit(*mIdle, other, kOther, kBound));
    ASSERT_EQ(Admission::admitted, admit(*mIdle, receiving, kOther, kBound));
    EXPECT_EQ(Admission::refused, admit(*mIdle, refused, kOther, kBound));
    mIdle->markIdle(receiving.entry, receiving.connection, -1);
    bool wake = false;
    mIdle->markReceiving(receiving.entry, -1, &wake);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, page[0], kPage, kBound));
    EXPECT_TRUE(receiving.connection.stopped);
    EXPECT_FALSE(busy[0].connection.stopped);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, page[1], kPage, kBound));
    EXPECT_TRUE(busy[0].connection.stopped);
    EXPECT_FALSE(busy[1].connection.stopped);
    // Answered, the closed busy one takes no further request.
    EXPECT_FALSE(mIdle->markIdle(busy[0].entry, busy[0].connection, -1));
    EXPECT_TRUE(mIdle->isClosing(busy[0].entry));
    EXPECT_EQ(Admission::refused, admit(*mIdle, refused, kOther, kBound));
    mIdle->stopAdmitting();
    EXPECT_EQ(Admission::stopped, admit(*mIdle, refused, kPage, kBound));
    for (Waiter* waiter : {&busy[0], &busy[1], &busy[2], &receiving, &page[0], &page[1]})
        mIdle->forget(waiter->entry);
}

// Connections whose user is not known have no share at the bound: a
// newcomer of theirs is refused, and theirs are the first places given up
// for a known user's newcomer, before those of a user over his share.
TEST_F(IdleConnectionsTest, ConnectionsOfAnUnknownUserHoldNoShare)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 0, kOther = 65534;
    Waiter others[3], unknown, page, more;
    for (Waiter& other : others) {
        ASSERT_EQ(Admission::admitted, admit(*mIdle, other, kOther, kBound));
        mIdle->markIdle(other.entry, other.connection, -1);
    }
    ASSERT_EQ(Admission::admitted, admit(*mIdle, unknown, IdleConnections::kUnknownUser, kBound));
    EXPECT_EQ(Admission::refused, admit(*mIdle, more, IdleConnections::kUnknownUser, kBound));
    EXPECT_EQ(Admission::admitted, admit(*mIdle, page, kPage, kBound));
    EXPECT_TRUE(unknown.connection.stopped);
    for (Waiter& other : others)
        EXPECT_FALSE(other.connection.stopped);
    for (Waiter* waiter : {&others[0], &others[1], &others[2], &unknown, &page})
        mIdle->forget(waiter->entry);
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
// report ends it. Once resumed (its bytes are coming in) it is receiving,
// closed at its limit on its thread. A watch that fails
// leaves it to its thread.
TEST_F(IdleConnectionsTest, AParkedConnectionIsEndedOnItsReportOrResumedNeverBoth)
{
    constexpr size_t kBound = 2;
    const auto armed = [] { return true; };
    SocketConnection parkedSocket;
    Waiter parked, resumed, first, failing;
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
    bool wake = false;
    EXPECT_FALSE(mIdle->markReceiving(waiter.entry, 1000, &wake));
    EXPECT_FALSE(mIdle->markBusy(waiter.entry));
    EXPECT_FALSE(mIdle->isClosing(waiter.entry));
    // Waiting again, it is closing at once: its wait ends on the closed
    // connection.
    EXPECT_FALSE(mIdle->markIdle(waiter.entry, waiter.connection, 1000));
    EXPECT_TRUE(mIdle->isClosing(waiter.entry));
    mIdle->forget(waiter.entry);
}

// The changes of state that the table allows, and no others: (from, to,
// only of a connection closed already).
struct Change {
    State from;
    State to;
    bool closedOnly;
};
const Change kAllowed[] = {
    {State::accepted, State::idle, false},     {State::idle, State::parked, false},
    {State::idle, State::receiving, false},    {State::parked, State::receiving, false},
    {State::receiving, State::receiving, false}, {State::receiving, State::busy, false},
    {State::receiving, State::writing, false}, {State::busy, State::writing, false},
    {State::writing, State::idle, false},      {State::idle, State::closing, false},
    {State::parked, State::closing, false},    {State::receiving, State::closing, false},
    {State::closing, State::busy, false},      {State::accepted, State::closing, true},
    {State::busy, State::closing, true},       {State::writing, State::closing, true},
};

TEST(IdleConnectionStates, OnlyTheChangesOfTheTableAreAllowed)
{
    const State all[] = {State::accepted, State::idle,    State::parked, State::receiving,
                         State::busy,     State::writing, State::closing};
    for (State from : all) {
        for (State to : all) {
            for (bool closed : {false, true}) {
                bool expected = false;
                for (const Change& change : kAllowed) {
                    expected = expected || (change.from == from && change.to == to && (closed || !change.closedOnly));
                }
                EXPECT_EQ(expected, IdleConnections::allowed(from, to, closed))
                    << int(from) << " -> " << int(to) << (closed ? " closed" : "");
            }
        }
    }
}

// Every change of the table, made as a server makes it, with the state
// after each step.
TEST_F(IdleConnectionsTest, EveryChangeOfTheTableIsTakenAsAServerMakesIt)
{
    const auto armed = [] { return true; };
    bool wake = false;
    Waiter served;
    ASSERT_EQ(Admission::admitted, admit(*mIdle, served, 0, 0));
    EXPECT_EQ(State::accepted, mIdle->stateOf(served.entry));
    mIdle->markIdle(served.entry, served.connection, 1000);
    EXPECT_EQ(State::idle, mIdle->stateOf(served.entry));
    ASSERT_TRUE(mIdle->park(served.entry, armed));
    EXPECT_EQ(State::parked, mIdle->stateOf(served.entry));
    ASSERT_TRUE(mIdle->resume(served.entry));
    EXPECT_EQ(State::receiving, mIdle->stateOf(served.entry));
    EXPECT_TRUE(mIdle->markReceiving(served.entry, 1000, &wake));
    EXPECT_EQ(State::receiving, mIdle->stateOf(served.entry));
    EXPECT_TRUE(mIdle->markBusy(served.entry));
    EXPECT_EQ(State::busy, mIdle->stateOf(served.entry));
    mIdle->markWriting(served.entry);
    EXPECT_EQ(State::writing, mIdle->stateOf(served.entry));
    mIdle->markIdle(served.entry, served.connection, 1000);
    EXPECT_EQ(State::idle, mIdle->stateOf(served.entry));
    EXPECT_TRUE(mIdle->markReceiving(served.entry, 1000, &wake));
    EXPECT_EQ(State::receiving, mIdle->stateOf(served.entry));
    // Refused before it was all in: answered, and it ends.
    mIdle->markWriting(served.entry);
    EXPECT_EQ(State::writing, mIdle->stateOf(served.entry));
    mIdle->forget(served.entry);

    // Closed at their limits: idle, parked and receiving ones are closing
    // at once; a closing one whose request was in is served (busy) and
    // closing at its next wait.
    Waiter idle, parked, receiving;
    for (Waiter* waiter : {&idle, &parked, &receiving})
        mIdle->markIdle(waiter->entry, waiter->connection, 1000);
    ASSERT_TRUE(mIdle->park(parked.entry, armed));
    EXPECT_TRUE(mIdle->markReceiving(receiving.entry, 1000, &wake));
    advance(1000);
    mIdle->closeExpired();
    for (Waiter* waiter : {&idle, &parked, &receiving})
        EXPECT_EQ(State::closing, mIdle->stateOf(waiter->entry));
    EXPECT_FALSE(mIdle->markReceiving(idle.entry, 1000, &wake));
    EXPECT_EQ(State::closing, mIdle->stateOf(idle.entry));
    EXPECT_FALSE(mIdle->markBusy(idle.entry));
    EXPECT_EQ(State::busy, mIdle->stateOf(idle.entry));
    mIdle->markWriting(idle.entry);
    EXPECT_EQ(State::writing, mIdle->stateOf(idle.entry));
    EXPECT_FALSE(mIdle->markIdle(idle.entry, idle.connection, 1000));
    EXPECT_EQ(State::closing, mIdle->stateOf(idle.entry));
    // A cut request's refusal leaves it closing.
    mIdle->markWriting(receiving.entry);
    EXPECT_EQ(State::closing, mIdle->stateOf(receiving.entry));
    for (Waiter* waiter : {&idle, &parked, &receiving})
        mIdle->forget(waiter->entry);
}

// Places given up at the bound by connections in hand, for another user's
// newcomer: one accepted (before its first wait), one busy and one writing
// stay in their states, stopped receiving, and are closing at their next
// wait; the accepted one is given up like the busy ones, after idle and
// receiving ones.
TEST_F(IdleConnectionsTest, ConnectionsInHandAreGivenUpAtTheBoundAndCloseAtTheirNextWait)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 0, kThird = 1000, kOther = 65534;
    Waiter accepted, busy, writing, receiving, page[3];
    ASSERT_EQ(Admission::admitted, admit(*mIdle, accepted, kOther, kBound));
    for (Waiter* waiter : {&busy, &writing, &receiving}) {
        ASSERT_EQ(Admission::admitted, admit(*mIdle, *waiter, kOther, kBound));
        mIdle->markIdle(waiter->entry, waiter->connection, -1);
    }
    ASSERT_TRUE(serve(*mIdle, busy));
    ASSERT_TRUE(serve(*mIdle, writing));
    mIdle->markWriting(writing.entry);
    bool wake = false;
    ASSERT_TRUE(mIdle->markReceiving(receiving.entry, -1, &wake));
    // The receiving one first, then the accepted one (its oldest in hand).
    ASSERT_EQ(Admission::admitted, admit(*mIdle, page[0], kPage, kBound));
    EXPECT_TRUE(receiving.connection.stopped);
    EXPECT_FALSE(accepted.connection.stopped);
    ASSERT_EQ(Admission::admitted, admit(*mIdle, page[1], kPage, kBound));
    EXPECT_TRUE(accepted.connection.stopped);
    EXPECT_EQ(State::accepted, mIdle->stateOf(accepted.entry));
    EXPECT_FALSE(mIdle->markIdle(accepted.entry, accepted.connection, -1));
    EXPECT_EQ(State::closing, mIdle->stateOf(accepted.entry));
    // A third user's newcomer: the busy one, the oldest left in hand.
    ASSERT_EQ(Admission::admitted, admit(*mIdle, page[2], kThird, kBound));
    EXPECT_TRUE(busy.connection.stopped);
    EXPECT_FALSE(writing.connection.stopped);
    // The busy one answers (writing), then closes at its wait.
    mIdle->markWriting(busy.entry);
    EXPECT_EQ(State::writing, mIdle->stateOf(busy.entry));
    EXPECT_FALSE(mIdle->markIdle(busy.entry, busy.connection, -1));
    EXPECT_EQ(State::closing, mIdle->stateOf(busy.entry));
    for (Waiter* waiter : {&accepted, &busy, &writing, &receiving, &page[0], &page[1], &page[2]})
        mIdle->forget(waiter->entry);
}

#ifndef NDEBUG
// A change outside the table is a fault of the server: asserted.
TEST_F(IdleConnectionsTest, AChangeOutsideTheTableIsAsserted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Waiter waiter;
    // Busy before its first wait, with no request in.
    EXPECT_DEATH(mIdle->markBusy(waiter.entry), "allowed");
    mIdle->forget(waiter.entry);
}
#endif

}  // namespace
}  // namespace de::quorvel::nubex
