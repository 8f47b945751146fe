// The record of connections on the clock of tests: deadlines per limit, a
// request that keeps coming in, the places at the bound as a policy sees
// them and its decisions carried out, and a request that wins over the
// close.
#include "foundation/net/idle_connections.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "foundation/net/scripted_connection.h"
#include "foundation/net/scripted_policy.h"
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
    bool hasUnreadInput() const override { return unread; }
    uint64_t received = 0;
    bool unread = false;  // bytes wait that no receive has taken
};

// A connection and its thread's place.
struct Waiter {
    CountingConnection connection;
    IdleConnections::Entry entry;
};

using Admission = IdleConnections::Admission;
using Decision = AdmissionDecision;
using testing::ScriptedPolicy;

// A newcomer at the bound takes the place of his own idle or receiving
// connection.
const ScriptedPolicy kOwnPlaces([](uint32_t user) { return Decision::inPlaceOf(user, Decision::kIdle | Decision::kReceiving); });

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
Admission admit(IdleConnections& idle, Waiter& waiter, uint32_t user, size_t bound,
                const AdmissionPolicy* policy = &kOwnPlaces)
{
    const Admission admission = idle.takePlace(user, bound, policy);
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

    // Busy again before its limit: not closed. While connections wait with
    // limits, the watcher looks again within the shortest limit in use (here
    // 1000, before longLimit's deadline), so a connection stamped meanwhile
    // never wakes it.
    EXPECT_TRUE(serve(*mIdle, later));
    advance(100);
    EXPECT_EQ(1000, mIdle->closeExpired());
    EXPECT_FALSE(later.connection.stopped);
    Waiter meanwhile;
    EXPECT_FALSE(mIdle->markIdle(meanwhile.entry, meanwhile.connection, 1000));
    mIdle->forget(meanwhile.entry);
    advance(1000);
    EXPECT_EQ(900, mIdle->closeExpired());
    advance(900);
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

// Bytes that wait unread wait for the server: neither an idle connection
// nor a receiving one is closed at its limit then (a loaded server whose
// threads have not got to them would otherwise reset requests that are
// whole), and both are once nothing waits and the limit passes again.
TEST_F(IdleConnectionsTest, AConnectionWhoseBytesWaitForTheServerIsNotClosed)
{
    Waiter idle, receiving;
    mIdle->markIdle(idle.entry, idle.connection, 1000);
    mIdle->markIdle(receiving.entry, receiving.connection, 30000);
    bool wake = false;
    ASSERT_TRUE(mIdle->markReceiving(receiving.entry, 1000, &wake));
    idle.connection.unread = receiving.connection.unread = true;
    for (int second = 0; second < 3; ++second) {
        advance(1000);
        EXPECT_EQ(1000, mIdle->closeExpired());
        EXPECT_FALSE(idle.connection.stopped) << second;
        EXPECT_FALSE(receiving.connection.stopped) << second;
    }
    idle.connection.unread = receiving.connection.unread = false;
    advance(1000);
    mIdle->closeExpired();
    for (Waiter* waiter : {&idle, &receiving}) {
        EXPECT_TRUE(waiter->connection.stopped);
        EXPECT_EQ(State::closing, mIdle->stateOf(waiter->entry));
    }
    for (Waiter* waiter : {&idle, &receiving})
        mIdle->forget(waiter->entry);
}

// With no policy the bound is plain: below it every client is admitted,
// at it every one is refused, and nothing is closed.
TEST_F(IdleConnectionsTest, WithoutAPolicyEveryClientAtTheBoundIsRefused)
{
    constexpr size_t kBound = 2;
    Waiter idle[2], more;
    for (Waiter& waiter : idle) {
        ASSERT_EQ(Admission::admitted, admit(*mIdle, waiter, 0, kBound, nullptr));
        mIdle->markIdle(waiter.entry, waiter.connection, -1);
    }
    EXPECT_EQ(Admission::refused, admit(*mIdle, more, 0, kBound, nullptr));
    EXPECT_FALSE(idle[0].connection.stopped);
    mIdle->forget(idle[0].entry);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, more, 0, kBound, nullptr));
    for (Waiter* waiter : {&idle[1], &more})
        mIdle->forget(waiter->entry);
}

// The policy sees each user who holds places once, in the order of their
// numbers: how many he holds (a closed one's too, until its thread ends),
// how many of them are on their way out, and whether he has open
// connections idle (parked ones too), receiving or busy. Connections
// without a place are not shown.
TEST_F(IdleConnectionsTest, ThePolicySeesEachUsersPlacesAndWhatHisConnectionsDo)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 1000, kOther = 65534;  // the connection without a place: user 0
    const auto armed = [] { return true; };
    ScriptedPolicy policy([](uint32_t) { return Decision::refuse(); });
    Waiter other[2], page[2], unplaced, refused;
    for (Waiter& waiter : other)
        ASSERT_EQ(Admission::admitted, admit(*mIdle, waiter, kOther, kBound, &policy));
    for (Waiter& waiter : page)
        ASSERT_EQ(Admission::admitted, admit(*mIdle, waiter, kPage, kBound, &policy));
    mIdle->markIdle(unplaced.entry, unplaced.connection, -1);
    mIdle->markIdle(other[0].entry, other[0].connection, 1000);
    bool wake = false;
    ASSERT_TRUE(mIdle->park(page[0].entry, page[0].connection, -1, &wake, armed));
    mIdle->markIdle(page[1].entry, page[1].connection, -1);
    ASSERT_TRUE(mIdle->markReceiving(page[1].entry, -1, &wake));
    advance(1000);
    mIdle->closeExpired();  // other[0] closed as it waited

    EXPECT_EQ(Admission::refused, admit(*mIdle, refused, kPage, kBound, &policy));
    EXPECT_EQ(kBound, policy.lastBound());
    const std::vector<PlaceHolder> holders = policy.lastHolders();
    ASSERT_EQ(2u, holders.size());
    EXPECT_EQ("1000: 2 places, 0 closing, idle receiving", testing::describe(holders[0]));
    EXPECT_EQ("65534: 2 places, 1 closing, busy", testing::describe(holders[1]));

    // Its thread ended, the closed one's place is free: below the bound
    // the policy is not asked.
    mIdle->forget(other[0].entry);
    ASSERT_EQ(Admission::admitted, admit(*mIdle, refused, kOther, kBound, nullptr));
    EXPECT_FALSE(page[0].connection.stopped);
    for (Waiter* waiter : {&other[1], &page[0], &page[1], &unplaced, &refused})
        mIdle->forget(waiter->entry);
}

// A client admitted in the place of another user's connection: his oldest
// idle one is closed first, then his oldest receiving one, then his
// oldest busy one (which then takes no further request); of the kinds the
// policy allows only. When that user has none of them, the client is
// refused and nothing is closed; once admission stops, every client is.
TEST_F(IdleConnectionsTest, InThePlaceOfAnotherUsersConnectionIdleFirstBusyLast)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 0, kOther = 65534;
    unsigned kinds = Decision::kIdle | Decision::kReceiving | Decision::kBusy;
    ScriptedPolicy policy([&](uint32_t user) {
        return user == kPage ? Decision::inPlaceOf(kOther, kinds) : Decision::refuse();
    });
    Waiter busy[2], receiving, idle, page[4], refused;
    for (Waiter* waiter : {&busy[0], &receiving, &busy[1], &idle})
        ASSERT_EQ(Admission::admitted, admit(*mIdle, *waiter, kOther, kBound, &policy));
    mIdle->markIdle(receiving.entry, receiving.connection, -1);
    bool wake = false;
    mIdle->markReceiving(receiving.entry, -1, &wake);
    mIdle->markIdle(idle.entry, idle.connection, -1);
    EXPECT_EQ(Admission::refused, admit(*mIdle, refused, kOther, kBound, &policy));

    EXPECT_EQ(Admission::admitted, admit(*mIdle, page[0], kPage, kBound, &policy));
    EXPECT_TRUE(idle.connection.stopped);
    EXPECT_FALSE(receiving.connection.stopped);
    EXPECT_EQ(Admission::admitted, admit(*mIdle, page[1], kPage, kBound, &policy));
    EXPECT_TRUE(receiving.connection.stopped);
    EXPECT_EQ(State::closing, mIdle->stateOf(receiving.entry));
    kinds = Decision::kIdle | Decision::kReceiving;
    EXPECT_EQ(Admission::refused, admit(*mIdle, refused, kPage, kBound, &policy));
    EXPECT_FALSE(busy[0].connection.stopped);
    kinds = Decision::kBusy;
    EXPECT_EQ(Admission::admitted, admit(*mIdle, page[2], kPage, kBound, &policy));
    EXPECT_TRUE(busy[0].connection.stopped);
    EXPECT_FALSE(busy[1].connection.stopped);
    // Answered, the closed busy one takes no further request.
    EXPECT_FALSE(mIdle->markIdle(busy[0].entry, busy[0].connection, -1));
    EXPECT_TRUE(mIdle->isClosing(busy[0].entry));
    mIdle->stopAdmitting();
    EXPECT_EQ(Admission::stopped, admit(*mIdle, page[3], kPage, kBound, &policy));
    EXPECT_FALSE(busy[1].connection.stopped);
    for (Waiter* waiter : {&busy[0], &busy[1], &receiving, &idle, &page[0], &page[1], &page[2]})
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
    bool wake = false;
    ASSERT_TRUE(mIdle->park(parked.entry, parkedSocket, -1, &wake, armed));
    EXPECT_FALSE(parkedSocket.readsItsEnd());
    advance(1);
    ASSERT_TRUE(mIdle->park(resumed.entry, resumed.connection, 1000, &wake, armed));
    EXPECT_TRUE(mIdle->resume(resumed.entry, 1000, &wake));

    EXPECT_EQ(Admission::admitted, admit(*mIdle, first, 0, kBound));
    EXPECT_FALSE(parkedSocket.stopped);
    EXPECT_TRUE(parkedSocket.readsItsEnd());
    EXPECT_FALSE(mIdle->resume(parked.entry, 1000, &wake));
    EXPECT_FALSE(resumed.connection.stopped);

    advance(1000);
    mIdle->closeExpired();
    EXPECT_TRUE(resumed.connection.stopped);

    EXPECT_FALSE(mIdle->park(failing.entry, failing.connection, -1, &wake, [] { return false; }));
    EXPECT_FALSE(mIdle->resume(failing.entry, 1000, &wake));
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
// A parked connection resumed by its bytes is receiving from then on: late
// in its wait, its request still has its whole limit from the resumption,
// not what was left of the wait's.
TEST_F(IdleConnectionsTest, AResumedConnectionHasItsRequestsLimitFromItsResumption)
{
    const auto armed = [] { return true; };
    bool wake = false;
    Waiter late;
    ASSERT_EQ(Admission::admitted, admit(*mIdle, late, 0, 0));
    ASSERT_TRUE(mIdle->park(late.entry, late.connection, 1000, &wake, armed));
    advance(900);
    ASSERT_TRUE(mIdle->resume(late.entry, 500, &wake));
    advance(200);
    mIdle->closeExpired();
    EXPECT_FALSE(late.connection.stopped);
    advance(400);
    mIdle->closeExpired();
    EXPECT_TRUE(late.connection.stopped);
    mIdle->forget(late.entry);
}

TEST_F(IdleConnectionsTest, EveryChangeOfTheTableIsTakenAsAServerMakesIt)
{
    const auto armed = [] { return true; };
    bool wake = false;
    Waiter served;
    ASSERT_EQ(Admission::admitted, admit(*mIdle, served, 0, 0));
    EXPECT_EQ(State::accepted, mIdle->stateOf(served.entry));
    // Parked: idle, then parked, in one step.
    ASSERT_TRUE(mIdle->park(served.entry, served.connection, 1000, &wake, armed));
    EXPECT_EQ(State::parked, mIdle->stateOf(served.entry));
    ASSERT_TRUE(mIdle->resume(served.entry, 1000, &wake));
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
    for (Waiter* waiter : {&idle, &receiving})
        mIdle->markIdle(waiter->entry, waiter->connection, 1000);
    ASSERT_TRUE(mIdle->park(parked.entry, parked.connection, 1000, &wake, armed));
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
    // Closed, it is not parked: its thread ends it, never armed.
    bool armedOnce = false;
    EXPECT_FALSE(mIdle->park(receiving.entry, receiving.connection, 1000, &wake, [&] { return armedOnce = true; }));
    EXPECT_FALSE(armedOnce);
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
    // Every newcomer of another user takes a place of the first's.
    const ScriptedPolicy policy([](uint32_t user) {
        return user == kOther ? Decision::refuse()
                              : Decision::inPlaceOf(kOther, Decision::kIdle | Decision::kReceiving | Decision::kBusy);
    });
    const auto place = [&](Waiter& waiter, uint32_t user) { return admit(*mIdle, waiter, user, kBound, &policy); };
    Waiter accepted, busy, writing, receiving, page[3];
    ASSERT_EQ(Admission::admitted, place(accepted, kOther));
    for (Waiter* waiter : {&busy, &writing, &receiving}) {
        ASSERT_EQ(Admission::admitted, place(*waiter, kOther));
        mIdle->markIdle(waiter->entry, waiter->connection, -1);
    }
    ASSERT_TRUE(serve(*mIdle, busy));
    ASSERT_TRUE(serve(*mIdle, writing));
    mIdle->markWriting(writing.entry);
    bool wake = false;
    ASSERT_TRUE(mIdle->markReceiving(receiving.entry, -1, &wake));
    // The receiving one first, then the accepted one (its oldest in hand).
    ASSERT_EQ(Admission::admitted, place(page[0], kPage));
    EXPECT_TRUE(receiving.connection.stopped);
    EXPECT_FALSE(accepted.connection.stopped);
    ASSERT_EQ(Admission::admitted, place(page[1], kPage));
    EXPECT_TRUE(accepted.connection.stopped);
    EXPECT_EQ(State::accepted, mIdle->stateOf(accepted.entry));
    EXPECT_FALSE(mIdle->markIdle(accepted.entry, accepted.connection, -1));
    EXPECT_EQ(State::closing, mIdle->stateOf(accepted.entry));
    // A third user's newcomer: the busy one, the oldest left in hand.
    ASSERT_EQ(Admission::admitted, place(page[2], kThird));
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

// A change outside the table is a fault of the server: it is not made, the
// connection is closed as for another's client (one with a request in hand
// answers it, then is closing at its next wait), and one line is logged for
// the connection however many such changes it makes.
TEST_F(IdleConnectionsTest, AChangeOutsideTheTableClosesTheConnectionAndIsLoggedOnce)
{
    struct Case {
        const char* name;
        std::function<void(IdleConnections&, Waiter&)> reach;  // from accepted
        std::function<void(IdleConnections&, Waiter&)> fault;
        State after;  // the state the fault leaves
        const char* line;
    };
    const auto toIdle = [](IdleConnections& idle, Waiter& waiter) {
        idle.markIdle(waiter.entry, waiter.connection, 1000);
    };
    const auto toBusy = [&](IdleConnections& idle, Waiter& waiter) {
        toIdle(idle, waiter);
        serve(idle, waiter);
    };
    const auto busy = [](IdleConnections& idle, Waiter& waiter) { idle.markBusy(waiter.entry); };
    const auto writing = [](IdleConnections& idle, Waiter& waiter) { idle.markWriting(waiter.entry); };
    const auto receiving = [](IdleConnections& idle, Waiter& waiter) {
        bool wake = false;
        EXPECT_FALSE(idle.markReceiving(waiter.entry, 1000, &wake));
    };
    const Case cases[] = {
        {"busy with no request in", toIdle, busy, State::closing, "from idle to busy"},
        {"answered before its first wait", [](IdleConnections&, Waiter&) {}, writing, State::accepted,
         "from accepted to writing"},
        {"a second request begins while one is served", toBusy, receiving, State::busy, "from busy to receiving"},
        {"a request served twice", toBusy, busy, State::busy, "from busy to busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        mIdle->setLog([&](const char* text) { lines.emplace_back(text); });
        Waiter waiter;
        ASSERT_EQ(Admission::admitted, admit(*mIdle, waiter, 0, 0));
        c.reach(*mIdle, waiter);
        c.fault(*mIdle, waiter);
        EXPECT_TRUE(waiter.connection.stopped);
        EXPECT_EQ(c.after, mIdle->stateOf(waiter.entry));
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(c.line)) << lines[0];
        // The same call again, and its next wait: closing, no second line.
        c.fault(*mIdle, waiter);
        EXPECT_FALSE(mIdle->markIdle(waiter.entry, waiter.connection, 1000));
        EXPECT_EQ(State::closing, mIdle->stateOf(waiter.entry));
        EXPECT_EQ(1u, lines.size());
        mIdle->forget(waiter.entry);
    }
}

}  // namespace
}  // namespace de::quorvel::nubex
