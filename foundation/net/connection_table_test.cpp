// The record of connections on the clock of tests: deadlines per limit, a
// request that keeps coming in, the places at the bound as a policy sees
// them and its decisions carried out, and a request that wins over the
// close.
#include "foundation/net/connection_table.h"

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
    ConnectionTable::Entry entry;
};

using Admission = ConnectionTable::Admission;
using Decision = AdmissionDecision;
using testing::ScriptedPolicy;

// A newcomer at the bound takes the place of his own idle or receiving
// connection.
const ScriptedPolicy kOwnPlaces([](uint32_t user) { return Decision::inPlaceOf(user, Decision::kIdle | Decision::kReceiving); });

using State = ConnectionTable::State;

// The whole request is in (its first byte first): busy.
bool serve(ConnectionTable& idle, Waiter& waiter)
{
    bool wake = false;
    idle.markReceiving(waiter.entry, -1, &wake);
    return idle.markBusy(waiter.entry);
}

// Takes a place for the user and gives it to the waiter's entry, as a
// server does with its new client's thread; the outcome.
Admission admit(ConnectionTable& idle, Waiter& waiter, uint32_t user, size_t bound,
                const AdmissionPolicy* policy = &kOwnPlaces)
{
    const Admission admission = idle.takePlace(user, bound, policy);
    if (admission == Admission::admitted) {
        idle.givePlace(waiter.entry, user, waiter.connection);
    }
    return admission;
}

class ConnectionTableTest : public ::testing::Test {
protected:
    ConnectionTableTest()
    {
        // Near the wrap of the 32-bit count, which the deadlines cross.
        gTicks = 0xFFFFFF00u;
        harvox::platform::setTickSourceForTesting(testTicks);
        mTable = std::make_unique<ConnectionTable>();
    }
    ~ConnectionTableTest() override { harvox::platform::setTickSourceForTesting(nullptr); }

    void advance(uint32_t ms) { gTicks += ms; }

    std::unique_ptr<ConnectionTable> mTable;
};

TEST_F(ConnectionTableTest, ClosedAtTheirLimitsEarliestDeadlineFirst)
{
    Waiter longLimit, shortLimit, later, unlimited;
    // Each new earliest deadline wakes the watcher; a later one does not.
    EXPECT_TRUE(mTable->markIdle(longLimit.entry, longLimit.connection, 3000));
    EXPECT_TRUE(mTable->markIdle(shortLimit.entry, shortLimit.connection, 1000));
    advance(100);
    EXPECT_FALSE(mTable->markIdle(later.entry, later.connection, 1000));
    EXPECT_FALSE(mTable->markIdle(unlimited.entry, unlimited.connection, -1));
    EXPECT_EQ(900, mTable->closeExpired());

    advance(899);
    EXPECT_EQ(1, mTable->closeExpired());
    EXPECT_FALSE(shortLimit.connection.stopped);
    advance(1);
    EXPECT_EQ(100, mTable->closeExpired());
    EXPECT_TRUE(shortLimit.connection.stopped);
    EXPECT_TRUE(mTable->isClosing(shortLimit.entry));
    EXPECT_FALSE(later.connection.stopped);

    // Busy again before its limit: not closed. While connections wait with
    // limits, the watcher looks again within the shortest limit in use (here
    // 1000, before longLimit's deadline), so a connection stamped meanwhile
    // never wakes it.
    EXPECT_TRUE(serve(*mTable, later));
    advance(100);
    EXPECT_EQ(1000, mTable->closeExpired());
    EXPECT_FALSE(later.connection.stopped);
    Waiter meanwhile;
    EXPECT_FALSE(mTable->markIdle(meanwhile.entry, meanwhile.connection, 1000));
    mTable->forget(meanwhile.entry);
    advance(1000);
    EXPECT_EQ(900, mTable->closeExpired());
    advance(900);
    EXPECT_EQ(-1, mTable->closeExpired());
    EXPECT_TRUE(longLimit.connection.stopped);
    EXPECT_FALSE(unlimited.connection.stopped);
    for (Waiter* waiter : {&longLimit, &shortLimit, &later, &unlimited})
        mTable->forget(waiter->entry);
}

TEST_F(ConnectionTableTest, AClockSetBackHoldsTimeStill)
{
    Waiter waiter;
    mTable->markIdle(waiter.entry, waiter.connection, 1000);
    gTicks -= 5000;
    EXPECT_EQ(1000, mTable->closeExpired());
    advance(5999);
    EXPECT_EQ(1, mTable->closeExpired());
    EXPECT_FALSE(waiter.connection.stopped);
    mTable->forget(waiter.entry);
}

// A newcomer at the bound of 2 takes the place of his user's connection
// idle longest, then of his oldest receiving one; with neither he is
// refused at once.
TEST_F(ConnectionTableTest, AtTheBoundANewcomerTakesThePlaceOfTheOneIdleLongest)
{
    constexpr size_t kBound = 2;
    Waiter oldest, younger, first, second, third;
    ASSERT_EQ(Admission::admitted, admit(*mTable, oldest, 0, kBound));
    ASSERT_EQ(Admission::admitted, admit(*mTable, younger, 0, kBound));
    mTable->markIdle(oldest.entry, oldest.connection, -1);
    advance(10);
    mTable->markIdle(younger.entry, younger.connection, 5000);
    bool wake = false;
    EXPECT_TRUE(mTable->markReceiving(younger.entry, 1000, &wake));
    EXPECT_TRUE(wake);  // its deadline is the earliest now
    EXPECT_EQ(Admission::admitted, admit(*mTable, first, 0, kBound));
    EXPECT_TRUE(oldest.connection.stopped);
    EXPECT_FALSE(younger.connection.stopped);
    EXPECT_EQ(Admission::admitted, admit(*mTable, second, 0, kBound));
    EXPECT_TRUE(younger.connection.stopped);
    EXPECT_EQ(State::closing, mTable->stateOf(younger.entry));
    // Closed connections' places count until their threads end.
    EXPECT_EQ(Admission::refused, admit(*mTable, third, 0, kBound));
    mTable->forget(oldest.entry);
    mTable->forget(younger.entry);
    EXPECT_EQ(Admission::refused, admit(*mTable, third, 0, kBound));
    mTable->forget(first.entry);
    EXPECT_EQ(Admission::admitted, admit(*mTable, third, 0, kBound));
    mTable->forget(second.entry);
    mTable->forget(third.entry);
}

// A receiving connection is cut once its time-out passes with no byte read
// since the last look; one whose bytes keep coming in has another while,
// again and again. An idle connection is closed, never cut.
TEST_F(ConnectionTableTest, ARequestIsCutOnlyWhenItsBytesStopComingIn)
{
    Waiter flowing, idle;
    EXPECT_TRUE(mTable->markIdle(flowing.entry, flowing.connection, 30000));
    EXPECT_FALSE(mTable->markIdle(idle.entry, idle.connection, 30000));
    advance(10);
    bool wake = false;
    ASSERT_TRUE(mTable->markReceiving(flowing.entry, 1000, &wake));
    EXPECT_TRUE(wake);
    for (int second = 0; second < 5; ++second) {
        flowing.connection.received += 100;
        advance(1000);
        EXPECT_EQ(1000, mTable->closeExpired());
        EXPECT_FALSE(flowing.connection.stopped) << second;
    }
    advance(1000);
    mTable->closeExpired();
    EXPECT_TRUE(flowing.connection.stopped);
    EXPECT_EQ(State::closing, mTable->stateOf(flowing.entry));
    advance(30000);
    mTable->closeExpired();
    EXPECT_TRUE(idle.connection.stopped);
    for (Waiter* waiter : {&flowing, &idle})
        mTable->forget(waiter->entry);
}

// Bytes that wait unread wait for the server: neither an idle connection
// nor a receiving one is closed at its limit then (a loaded server whose
// threads have not got to them would otherwise reset requests that are
// whole), and both are once nothing waits and the limit passes again.
TEST_F(ConnectionTableTest, AConnectionWhoseBytesWaitForTheServerIsNotClosed)
{
    Waiter idle, receiving;
    mTable->markIdle(idle.entry, idle.connection, 1000);
    mTable->markIdle(receiving.entry, receiving.connection, 30000);
    bool wake = false;
    ASSERT_TRUE(mTable->markReceiving(receiving.entry, 1000, &wake));
    idle.connection.unread = receiving.connection.unread = true;
    for (int second = 0; second < 3; ++second) {
        advance(1000);
        EXPECT_EQ(1000, mTable->closeExpired());
        EXPECT_FALSE(idle.connection.stopped) << second;
        EXPECT_FALSE(receiving.connection.stopped) << second;
    }
    idle.connection.unread = receiving.connection.unread = false;
    advance(1000);
    mTable->closeExpired();
    for (Waiter* waiter : {&idle, &receiving}) {
        EXPECT_TRUE(waiter->connection.stopped);
        EXPECT_EQ(State::closing, mTable->stateOf(waiter->entry));
    }
    for (Waiter* waiter : {&idle, &receiving})
        mTable->forget(waiter->entry);
}

// With no policy the bound is plain: below it every client is admitted,
// at it every one is refused, and nothing is closed.
TEST_F(ConnectionTableTest, WithoutAPolicyEveryClientAtTheBoundIsRefused)
{
    constexpr size_t kBound = 2;
    Waiter idle[2], more;
    for (Waiter& waiter : idle) {
        ASSERT_EQ(Admission::admitted, admit(*mTable, waiter, 0, kBound, nullptr));
        mTable->markIdle(waiter.entry, waiter.connection, -1);
    }
    EXPECT_EQ(Admission::refused, admit(*mTable, more, 0, kBound, nullptr));
    EXPECT_FALSE(idle[0].connection.stopped);
    mTable->forget(idle[0].entry);
    EXPECT_EQ(Admission::admitted, admit(*mTable, more, 0, kBound, nullptr));
    for (Waiter* waiter : {&idle[1], &more})
        mTable->forget(waiter->entry);
}

// The policy sees each user who holds places once, in the order of their
// numbers: how many he holds (a closed one's too, until its thread ends),
// how many of them are on their way out, and whether he has open
// connections idle (parked ones too), receiving or busy. Connections
// without a place are not shown.
TEST_F(ConnectionTableTest, ThePolicySeesEachUsersPlacesAndWhatHisConnectionsDo)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 1000, kOther = 65534;  // the connection without a place: user 0
    const auto armed = [] { return true; };
    ScriptedPolicy policy([](uint32_t) { return Decision::refuse(); });
    Waiter other[2], page[2], unplaced, refused;
    for (Waiter& waiter : other)
        ASSERT_EQ(Admission::admitted, admit(*mTable, waiter, kOther, kBound, &policy));
    for (Waiter& waiter : page)
        ASSERT_EQ(Admission::admitted, admit(*mTable, waiter, kPage, kBound, &policy));
    mTable->markIdle(unplaced.entry, unplaced.connection, -1);
    mTable->markIdle(other[0].entry, other[0].connection, 1000);
    bool wake = false;
    ASSERT_TRUE(mTable->park(page[0].entry, page[0].connection, -1, &wake, armed));
    mTable->markIdle(page[1].entry, page[1].connection, -1);
    ASSERT_TRUE(mTable->markReceiving(page[1].entry, -1, &wake));
    advance(1000);
    mTable->closeExpired();  // other[0] closed as it waited

    EXPECT_EQ(Admission::refused, admit(*mTable, refused, kPage, kBound, &policy));
    EXPECT_EQ(kBound, policy.lastBound());
    const std::vector<PlaceHolder> holders = policy.lastHolders();
    ASSERT_EQ(2u, holders.size());
    EXPECT_EQ("1000: 2 places, 0 closing, idle receiving", testing::describe(holders[0]));
    EXPECT_EQ("65534: 2 places, 1 closing, busy", testing::describe(holders[1]));

    // Its thread ended, the closed one's place is free: below the bound
    // the policy is not asked.
    mTable->forget(other[0].entry);
    ASSERT_EQ(Admission::admitted, admit(*mTable, refused, kOther, kBound, nullptr));
    EXPECT_FALSE(page[0].connection.stopped);
    for (Waiter* waiter : {&other[1], &page[0], &page[1], &unplaced, &refused})
        mTable->forget(waiter->entry);
}

// A client admitted in the place of another user's connection: his oldest
// idle one is closed first, then his oldest receiving one, then his
// oldest busy one (which then takes no further request); of the kinds the
// policy allows only. When that user has none of them, the client is
// refused and nothing is closed; once admission stops, every client is.
TEST_F(ConnectionTableTest, InThePlaceOfAnotherUsersConnectionIdleFirstBusyLast)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 0, kOther = 65534;
    unsigned kinds = Decision::kIdle | Decision::kReceiving | Decision::kBusy;
    ScriptedPolicy policy([&](uint32_t user) {
        return user == kPage ? Decision::inPlaceOf(kOther, kinds) : Decision::refuse();
    });
    Waiter busy[2], receiving, idle, page[4], refused;
    for (Waiter* waiter : {&busy[0], &receiving, &busy[1], &idle})
        ASSERT_EQ(Admission::admitted, admit(*mTable, *waiter, kOther, kBound, &policy));
    mTable->markIdle(receiving.entry, receiving.connection, -1);
    bool wake = false;
    mTable->markReceiving(receiving.entry, -1, &wake);
    mTable->markIdle(idle.entry, idle.connection, -1);
    EXPECT_EQ(Admission::refused, admit(*mTable, refused, kOther, kBound, &policy));

    EXPECT_EQ(Admission::admitted, admit(*mTable, page[0], kPage, kBound, &policy));
    EXPECT_TRUE(idle.connection.stopped);
    EXPECT_FALSE(receiving.connection.stopped);
    EXPECT_EQ(Admission::admitted, admit(*mTable, page[1], kPage, kBound, &policy));
    EXPECT_TRUE(receiving.connection.stopped);
    EXPECT_EQ(State::closing, mTable->stateOf(receiving.entry));
    kinds = Decision::kIdle | Decision::kReceiving;
    EXPECT_EQ(Admission::refused, admit(*mTable, refused, kPage, kBound, &policy));
    EXPECT_FALSE(busy[0].connection.stopped);
    kinds = Decision::kBusy;
    EXPECT_EQ(Admission::admitted, admit(*mTable, page[2], kPage, kBound, &policy));
    EXPECT_TRUE(busy[0].connection.stopped);
    EXPECT_FALSE(busy[1].connection.stopped);
    // Answered, the closed busy one takes no further request.
    EXPECT_FALSE(mTable->markIdle(busy[0].entry, busy[0].connection, -1));
    EXPECT_TRUE(mTable->isClosing(busy[0].entry));
    mTable->stopAdmitting();
    EXPECT_EQ(Admission::stopped, admit(*mTable, page[3], kPage, kBound, &policy));
    EXPECT_FALSE(busy[1].connection.stopped);
    for (Waiter* waiter : {&busy[0], &busy[1], &receiving, &idle, &page[0], &page[1], &page[2]})
        mTable->forget(waiter->entry);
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
TEST_F(ConnectionTableTest, AParkedConnectionIsEndedOnItsReportOrResumedNeverBoth)
{
    constexpr size_t kBound = 2;
    const auto armed = [] { return true; };
    SocketConnection parkedSocket;
    Waiter parked, resumed, first, failing;
    ASSERT_EQ(Admission::admitted, admit(*mTable, parked, 0, kBound));
    ASSERT_EQ(Admission::admitted, admit(*mTable, resumed, 0, kBound));
    bool wake = false;
    ASSERT_TRUE(mTable->park(parked.entry, parkedSocket, -1, &wake, armed));
    EXPECT_FALSE(parkedSocket.readsItsEnd());
    advance(1);
    ASSERT_TRUE(mTable->park(resumed.entry, resumed.connection, 1000, &wake, armed));
    EXPECT_TRUE(mTable->resume(resumed.entry, 1000, &wake));

    EXPECT_EQ(Admission::admitted, admit(*mTable, first, 0, kBound));
    EXPECT_FALSE(parkedSocket.stopped);
    EXPECT_TRUE(parkedSocket.readsItsEnd());
    EXPECT_FALSE(mTable->resume(parked.entry, 1000, &wake));
    EXPECT_FALSE(resumed.connection.stopped);

    advance(1000);
    mTable->closeExpired();
    EXPECT_TRUE(resumed.connection.stopped);

    EXPECT_FALSE(mTable->park(failing.entry, failing.connection, -1, &wake, [] { return false; }));
    EXPECT_FALSE(mTable->resume(failing.entry, 1000, &wake));
    for (Waiter* waiter : {&parked, &resumed, &first, &failing})
        mTable->forget(waiter->entry);
}

TEST_F(ConnectionTableTest, ARequestThatIsInWinsOverTheClose)
{
    Waiter waiter;
    mTable->markIdle(waiter.entry, waiter.connection, 1000);
    advance(1000);
    mTable->closeExpired();
    ASSERT_TRUE(waiter.connection.stopped);
    EXPECT_TRUE(mTable->isClosing(waiter.entry));
    // The request that was in is served; the connection takes no other.
    bool wake = false;
    EXPECT_FALSE(mTable->markReceiving(waiter.entry, 1000, &wake));
    EXPECT_FALSE(mTable->markBusy(waiter.entry));
    EXPECT_FALSE(mTable->isClosing(waiter.entry));
    // Waiting again, it is closing at once: its wait ends on the closed
    // connection.
    EXPECT_FALSE(mTable->markIdle(waiter.entry, waiter.connection, 1000));
    EXPECT_TRUE(mTable->isClosing(waiter.entry));
    mTable->forget(waiter.entry);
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
                EXPECT_EQ(expected, ConnectionTable::allowed(from, to, closed))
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
TEST_F(ConnectionTableTest, AResumedConnectionHasItsRequestsLimitFromItsResumption)
{
    const auto armed = [] { return true; };
    bool wake = false;
    Waiter late;
    ASSERT_EQ(Admission::admitted, admit(*mTable, late, 0, 0));
    ASSERT_TRUE(mTable->park(late.entry, late.connection, 1000, &wake, armed));
    advance(900);
    ASSERT_TRUE(mTable->resume(late.entry, 500, &wake));
    advance(200);
    mTable->closeExpired();
    EXPECT_FALSE(late.connection.stopped);
    advance(400);
    mTable->closeExpired();
    EXPECT_TRUE(late.connection.stopped);
    mTable->forget(late.entry);
}

TEST_F(ConnectionTableTest, EveryChangeOfTheTableIsTakenAsAServerMakesIt)
{
    const auto armed = [] { return true; };
    bool wake = false;
    Waiter served;
    ASSERT_EQ(Admission::admitted, admit(*mTable, served, 0, 0));
    EXPECT_EQ(State::accepted, mTable->stateOf(served.entry));
    // Parked: idle, then parked, in one step.
    ASSERT_TRUE(mTable->park(served.entry, served.connection, 1000, &wake, armed));
    EXPECT_EQ(State::parked, mTable->stateOf(served.entry));
    // Its thread sees without the lock that it is receiving once resumed,
    // and that its next wait is a keep-alive once a request was in.
    EXPECT_FALSE(ConnectionTable::isReceiving(served.entry));
    ASSERT_TRUE(mTable->resume(served.entry, 1000, &wake));
    EXPECT_EQ(State::receiving, mTable->stateOf(served.entry));
    EXPECT_TRUE(ConnectionTable::isReceiving(served.entry));
    EXPECT_TRUE(mTable->markReceiving(served.entry, 1000, &wake));
    EXPECT_EQ(State::receiving, mTable->stateOf(served.entry));
    EXPECT_FALSE(ConnectionTable::hasAnswered(served.entry));
    EXPECT_TRUE(mTable->markBusy(served.entry));
    EXPECT_EQ(State::busy, mTable->stateOf(served.entry));
    EXPECT_TRUE(ConnectionTable::hasAnswered(served.entry));
    EXPECT_FALSE(ConnectionTable::isReceiving(served.entry));
    mTable->markWriting(served.entry);
    EXPECT_EQ(State::writing, mTable->stateOf(served.entry));
    mTable->markIdle(served.entry, served.connection, 1000);
    EXPECT_EQ(State::idle, mTable->stateOf(served.entry));
    EXPECT_TRUE(mTable->markReceiving(served.entry, 1000, &wake));
    EXPECT_EQ(State::receiving, mTable->stateOf(served.entry));
    // Refused before it was all in: answered, and it ends.
    mTable->markWriting(served.entry);
    EXPECT_EQ(State::writing, mTable->stateOf(served.entry));
    mTable->forget(served.entry);

    // Closed at their limits: idle, parked and receiving ones are closing
    // at once; a closing one whose request was in is served (busy) and
    // closing at its next wait.
    Waiter idle, parked, receiving;
    for (Waiter* waiter : {&idle, &receiving})
        mTable->markIdle(waiter->entry, waiter->connection, 1000);
    ASSERT_TRUE(mTable->park(parked.entry, parked.connection, 1000, &wake, armed));
    EXPECT_TRUE(mTable->markReceiving(receiving.entry, 1000, &wake));
    advance(1000);
    mTable->closeExpired();
    for (Waiter* waiter : {&idle, &parked, &receiving})
        EXPECT_EQ(State::closing, mTable->stateOf(waiter->entry));
    EXPECT_FALSE(mTable->markReceiving(idle.entry, 1000, &wake));
    EXPECT_EQ(State::closing, mTable->stateOf(idle.entry));
    EXPECT_FALSE(mTable->markBusy(idle.entry));
    EXPECT_EQ(State::busy, mTable->stateOf(idle.entry));
    mTable->markWriting(idle.entry);
    EXPECT_EQ(State::writing, mTable->stateOf(idle.entry));
    EXPECT_FALSE(mTable->markIdle(idle.entry, idle.connection, 1000));
    EXPECT_EQ(State::closing, mTable->stateOf(idle.entry));
    // A cut request's refusal leaves it closing.
    mTable->markWriting(receiving.entry);
    EXPECT_EQ(State::closing, mTable->stateOf(receiving.entry));
    // Closed, it is not parked: its thread ends it, never armed.
    bool armedOnce = false;
    EXPECT_FALSE(mTable->park(receiving.entry, receiving.connection, 1000, &wake, [&] { return armedOnce = true; }));
    EXPECT_FALSE(armedOnce);
    EXPECT_EQ(State::closing, mTable->stateOf(receiving.entry));
    for (Waiter* waiter : {&idle, &parked, &receiving})
        mTable->forget(waiter->entry);
}

// Places given up at the bound by connections in hand, for another user's
// newcomer: one accepted (before its first wait), one busy and one writing
// stay in their states, stopped receiving, and are closing at their next
// wait; the accepted one is given up like the busy ones, after idle and
// receiving ones.
TEST_F(ConnectionTableTest, ConnectionsInHandAreGivenUpAtTheBoundAndCloseAtTheirNextWait)
{
    constexpr size_t kBound = 4;
    constexpr uint32_t kPage = 0, kThird = 1000, kOther = 65534;
    // Every newcomer of another user takes a place of the first's.
    const ScriptedPolicy policy([](uint32_t user) {
        return user == kOther ? Decision::refuse()
                              : Decision::inPlaceOf(kOther, Decision::kIdle | Decision::kReceiving | Decision::kBusy);
    });
    const auto place = [&](Waiter& waiter, uint32_t user) { return admit(*mTable, waiter, user, kBound, &policy); };
    Waiter accepted, busy, writing, receiving, page[3];
    ASSERT_EQ(Admission::admitted, place(accepted, kOther));
    for (Waiter* waiter : {&busy, &writing, &receiving}) {
        ASSERT_EQ(Admission::admitted, place(*waiter, kOther));
        mTable->markIdle(waiter->entry, waiter->connection, -1);
    }
    ASSERT_TRUE(serve(*mTable, busy));
    ASSERT_TRUE(serve(*mTable, writing));
    mTable->markWriting(writing.entry);
    bool wake = false;
    ASSERT_TRUE(mTable->markReceiving(receiving.entry, -1, &wake));
    // The receiving one first, then the accepted one (its oldest in hand).
    ASSERT_EQ(Admission::admitted, place(page[0], kPage));
    EXPECT_TRUE(receiving.connection.stopped);
    EXPECT_FALSE(accepted.connection.stopped);
    ASSERT_EQ(Admission::admitted, place(page[1], kPage));
    EXPECT_TRUE(accepted.connection.stopped);
    EXPECT_EQ(State::accepted, mTable->stateOf(accepted.entry));
    EXPECT_FALSE(mTable->markIdle(accepted.entry, accepted.connection, -1));
    EXPECT_EQ(State::closing, mTable->stateOf(accepted.entry));
    // A third user's newcomer: the busy one, the oldest left in hand.
    ASSERT_EQ(Admission::admitted, place(page[2], kThird));
    EXPECT_TRUE(busy.connection.stopped);
    EXPECT_FALSE(writing.connection.stopped);
    // The busy one answers (writing), then closes at its wait.
    mTable->markWriting(busy.entry);
    EXPECT_EQ(State::writing, mTable->stateOf(busy.entry));
    EXPECT_FALSE(mTable->markIdle(busy.entry, busy.connection, -1));
    EXPECT_EQ(State::closing, mTable->stateOf(busy.entry));
    for (Waiter* waiter : {&accepted, &busy, &writing, &receiving, &page[0], &page[1], &page[2]})
        mTable->forget(waiter->entry);
}

// A change outside the table is a fault of the server: it is not made, the
// connection is closed as for another's client (one with a request in hand
// answers it, then is closing at its next wait), and one line is logged for
// the connection however many such changes it makes.
TEST_F(ConnectionTableTest, AChangeOutsideTheTableClosesTheConnectionAndIsLoggedOnce)
{
    struct Case {
        const char* name;
        std::function<void(ConnectionTable&, Waiter&)> reach;  // from accepted
        std::function<void(ConnectionTable&, Waiter&)> fault;
        State after;  // the state the fault leaves
        const char* line;
    };
    const auto toIdle = [](ConnectionTable& idle, Waiter& waiter) {
        idle.markIdle(waiter.entry, waiter.connection, 1000);
    };
    const auto toBusy = [&](ConnectionTable& idle, Waiter& waiter) {
        toIdle(idle, waiter);
        serve(idle, waiter);
    };
    const auto busy = [](ConnectionTable& idle, Waiter& waiter) { idle.markBusy(waiter.entry); };
    const auto writing = [](ConnectionTable& idle, Waiter& waiter) { idle.markWriting(waiter.entry); };
    const auto receiving = [](ConnectionTable& idle, Waiter& waiter) {
        bool wake = false;
        EXPECT_FALSE(idle.markReceiving(waiter.entry, 1000, &wake));
    };
    const Case cases[] = {
        {"busy with no request in", toIdle, busy, State::closing, "from idle to busy"},
        {"answered before its first wait", [](ConnectionTable&, Waiter&) {}, writing, State::accepted,
         "from accepted to writing"},
        {"a second request begins while one is served", toBusy, receiving, State::busy, "from busy to receiving"},
        {"a request served twice", toBusy, busy, State::busy, "from busy to busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        mTable->setLog([&](const char* text) { lines.emplace_back(text); });
        Waiter waiter;
        ASSERT_EQ(Admission::admitted, admit(*mTable, waiter, 0, 0));
        c.reach(*mTable, waiter);
        c.fault(*mTable, waiter);
        EXPECT_TRUE(waiter.connection.stopped);
        EXPECT_EQ(c.after, mTable->stateOf(waiter.entry));
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(c.line)) << lines[0];
        // The same call again, and its next wait: closing, no second line.
        c.fault(*mTable, waiter);
        EXPECT_FALSE(mTable->markIdle(waiter.entry, waiter.connection, 1000));
        EXPECT_EQ(State::closing, mTable->stateOf(waiter.entry));
        EXPECT_EQ(1u, lines.size());
        mTable->forget(waiter.entry);
    }
}

}  // namespace
}  // namespace de::quorvel::nubex
