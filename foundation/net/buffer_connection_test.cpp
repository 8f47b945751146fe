/*
 * Drives the buffering input and output connections over a scripted connection, which plays back
 * prepared receives and sends and records what it was asked. The input tests read by octet or by
 * run and check the bytes, the failure codes and how many receives were spent. The output tests
 * check which bytes have left and which wait after each send or flush, above all after a failed
 * one. The steps of a test depend on those before, since buffered bytes and the position in the
 * script carry over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/base/byte_budget.h"
#include "foundation/base/exception.h"
#include "foundation/net/buffer_input_connection.h"
#include "foundation/net/buffer_output_connection.h"
#include "foundation/net/scripted_connection.h"

namespace de::quorvel::nubex {
namespace {

using testing::ScriptedConnection;

// recvOctet over a script: the bytes read before the first failure and the
// code it gives.
struct OctetCase {
    // Also the suffix of the generated test's name, so it must be unique and hold only characters
    // that a test name allows.
    const char* name;
    // Played in order, each step a status code and the bytes that come with it. Once the steps are
    // used up the connection reports a closed peer, which is why the PeerClose case needs no step
    // for it.
    std::vector<ScriptedConnection::Step> script;
    std::string expectedBytes;
    // The status code negated, as recvOctet gives it: status 4, a time-out, is expected as -4.
    int expectedEnd;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OctetCase; failures then show the case's name.
void PrintTo(const OctetCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecvOctetTable : public ::testing::TestWithParam<OctetCase> {};

TEST_P(RecvOctetTable, ReadsUntilFailure)
{
    ScriptedConnection connection;
    for (const auto& step : GetParam().script) {
        connection.receives.push_back(step);
    }
    // Four bytes are fewer than the six of "abcdef", so that case also reads across a refill.
    BufferInputConnection input(connection, 4);
    std::string bytes;
    int octet = 0;
    // A byte comes back as 0 to 255 and a failure below zero. Were 0xff sign-extended to -1, the
    // loop would end on it as if it were a transient failure; BytesAboveOctet127 guards that.
    while ((octet = input.recvOctet()) >= 0) {
        bytes.push_back(static_cast<char>(octet));
    }
    EXPECT_EQ(GetParam().expectedBytes, bytes);
    EXPECT_EQ(GetParam().expectedEnd, octet);
}

INSTANTIATE_TEST_SUITE_P(
    Buffered, RecvOctetTable,
    ::testing::Values(OctetCase{"PeerClose", {{0, "abcdef"}}, "abcdef", -5},
                      OctetCase{"Stopped", {{0, "ab"}, {6, ""}}, "ab", -6},
                      OctetCase{"Error", {{2, ""}}, "", -2},
                      OctetCase{"Transient", {{0, "a"}, {1, ""}}, "a", -1},
                      OctetCase{"BadArgument", {{3, ""}}, "", -3},
                      // A success without a byte ends the data instead of spinning.
                      OctetCase{"EmptySuccess", {{0, "a"}, {0, ""}}, "a", -5},
                      // A time-out that delivered bytes: -4 first, the bytes after.
                      OctetCase{"TimeoutWithBytes", {{4, "xyz"}}, "", -4},
                      OctetCase{"BytesAboveOctet127", {{0, "\xff\x80"}}, "\xff\x80", -5}),
    [](const auto& info) { return info.param.name; });

TEST(BufferInputConnection, BytesThatCameWithTimeOutAreReadWithoutAnotherReceive)
{
    ScriptedConnection connection;
    connection.addReceive(kIoTimeout, "xyz");
    BufferInputConnection input(connection, 4096);
    // The failure is told first although three bytes came with it; they stay buffered, and the
    // count of receives stays at one until they are used up.
    EXPECT_EQ(-4, input.recvOctet());
    EXPECT_EQ(1, connection.receiveCalls);
    EXPECT_EQ('x', input.recvOctet());
    EXPECT_EQ('y', input.recvOctet());
    EXPECT_EQ('z', input.recvOctet());
    EXPECT_EQ(1, connection.receiveCalls);
    EXPECT_EQ(-5, input.recvOctet());
}

// One receive at most: what is buffered is given first, without one; with
// nothing buffered, a read of a buffer's worth or more goes straight to the
// caller's memory, as much as the receive gives; a smaller one is buffered.
TEST(BufferInputConnection, RecvOctetsTakesAtMostOneReceive)
{
    ScriptedConnection connection;
    // Arrives in pieces of at most 10000 bytes: all the 'a's in the first, the 'b's in the second.
    connection.addIncoming(std::string(10000, 'a') + std::string(100, 'b'), 10000);
    BufferInputConnection input(connection, 4096);
    EXPECT_EQ('a', input.recvOctet());
    std::vector<unsigned char> buffer(20000);
    size_t done = 0;
    EXPECT_EQ(kIoSuccess, input.recvOctets(buffer.data(), buffer.size(), done));
    // The first octet filled the buffer with 4096 bytes and took one of them, so 4095 are left.
    // The call stops there although the caller has room for 20000.
    EXPECT_EQ(4095u, done);
    EXPECT_EQ(1, connection.receiveCalls);
    EXPECT_EQ(kIoSuccess, input.recvOctets(buffer.data(), buffer.size(), done));
    // The buffer is empty and 20000 is more than its 4096, so this read goes past it: 10000 - 4096
    // = 5904 bytes, the rest of the first piece and none of the 'b's.
    EXPECT_EQ(10000u - 4096u, done);
    EXPECT_EQ('a', buffer[done - 1]);
    EXPECT_EQ(2, connection.receiveCalls);
    EXPECT_EQ(kIoSuccess, input.recvOctets(buffer.data(), 0, done));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(kIoSuccess, input.recvOctets(buffer.data(), 10, done));
    EXPECT_EQ(std::string(10, 'b'), std::string(buffer.begin(), buffer.begin() + 10));
    EXPECT_EQ(kIoSuccess, input.recvOctets(buffer.data(), buffer.size(), done));
    // The read of 10 was smaller than the buffer, so all 100 'b's were buffered and 90 remain.
    EXPECT_EQ(90u, done);
    EXPECT_EQ(kIoPeerClosed, input.recvOctets(buffer.data(), buffer.size(), done));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(kIoPeerClosed, input.lastFailure());
}

// The buffer is held only while it holds bytes: the last byte taken gives it
// back, and a message that came partly behind the one before (pipelined)
// is read whole across the give-back, by octets and by runs alike.
TEST(BufferInputConnection, GivesItsBufferBackOnceDrainedAndReadsOnAcrossIt)
{
    ScriptedConnection connection;
    connection.addIncoming("one\ntw");
    connection.addReceive(kIoTimeout);
    connection.addIncoming("o\nthree\n");
    BufferInputConnection input(connection, 16);
    EXPECT_EQ(0u, input.heldStorage());
    auto readLine = [&input] {
        std::string line;
        for (int octet = input.recvOctet(); octet != '\n'; octet = input.recvOctet()) {
            // A failure must end the loop as a newline does. Its code is put into the line, so
            // that "tw<-4>" shows both the bytes read and what stopped them.
            if (octet < 0) {
                return line + "<" + std::to_string(octet) + ">";
            }
            line.push_back(static_cast<char>(octet));
        }
        return line;
    };
    EXPECT_EQ("one", readLine());
    EXPECT_TRUE(input.hasBuffered());
    // The receive brought "one" with its newline and "tw"; those two bytes keep the whole buffer
    // of 16 held.
    EXPECT_EQ(16u, input.heldStorage());
    // "tw", a time-out with nothing (no buffer kept for it), then the rest.
    EXPECT_EQ("tw<-4>", readLine());
    EXPECT_FALSE(input.hasBuffered());
    EXPECT_EQ(0u, input.heldStorage());
    EXPECT_EQ("o", readLine());
    unsigned char rest[4];
    size_t done = 0;
    ASSERT_EQ(kIoSuccess, input.recvOctets(rest, sizeof rest, done));
    EXPECT_EQ("thre", std::string(rest, rest + done));
    // Six bytes were left after "o" and its newline; four are taken, and the two remaining still
    // hold the buffer.
    EXPECT_EQ(16u, input.heldStorage());
    ASSERT_EQ(kIoSuccess, input.recvOctets(rest, sizeof rest, done));
    EXPECT_EQ("e\n", std::string(rest, rest + done));
    EXPECT_EQ(0u, input.heldStorage());
    EXPECT_EQ(-kIoPeerClosed, input.recvOctet());
    EXPECT_EQ(0u, input.heldStorage());
}

TEST(BufferInputConnection, RecvOctetsReportsFailureAndKeepsTimeoutBytes)
{
    ScriptedConnection connection;
    connection.addReceive(kIoTimeout, "ab");
    BufferInputConnection input(connection, 16);
    unsigned char buffer[8];
    // Starts at a value no read here can give, so that the zero below proves the failing call set
    // it.
    size_t done = 99;
    EXPECT_EQ(kIoTimeout, input.recvOctets(buffer, sizeof buffer, done));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(kIoSuccess, input.recvOctets(buffer, sizeof buffer, done));
    EXPECT_EQ(2u, done);
    EXPECT_EQ('a', buffer[0]);
}

TEST(BufferInputConnection, TrickleTimeoutGoesToEveryReceive)
{
    ScriptedConnection connection;
    // One byte to a receive, so each octet costs a receive of its own and leaves one entry in the
    // timeouts.
    connection.addIncoming("abc", 1);
    BufferInputConnection input(connection, 16);
    input.setTrickleTimeout(100);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(input.recvOctet(), 0);
    }
    input.setTrickleTimeout(-1);
    EXPECT_EQ(-5, input.recvOctet());
    EXPECT_EQ((std::vector<int32_t>{100, 100, 100, -1}), connection.timeouts);
}

TEST(BufferConnections, RejectBadArguments)
{
    ScriptedConnection connection;
    EXPECT_THROW(BufferInputConnection(connection, 0), InvalidArgument);
    EXPECT_THROW(BufferOutputConnection(connection, 0), InvalidArgument);
    BufferInputConnection input(connection, 1);
    BufferOutputConnection output(connection, 1);
    input.setTrickleTimeout(-1);
    output.setTrickleTimeout(-1);
    try {
        // -1 is the lowest time-out accepted, as the calls above show, and -2 the first one
        // refused. FAIL is reached only if nothing was thrown.
        input.setTrickleTimeout(-2);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ("BufferInputConnection::setTrickleTimeout(): invalid argument aTimeout", e.what());
    }
    try {
        output.setTrickleTimeout(-2);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ("BufferOutputConnection::setTrickleTimeout(): invalid argument aTimeout", e.what());
    }
    try {
        BufferOutputConnection bad(connection, 0);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ("BufferOutputConnection: aBufferSize", e.what());
    }
}

TEST(BufferOutputConnection, SendsOnlyFullBuffersUntilFlush)
{
    ScriptedConnection connection;
    BufferOutputConnection output(connection, 4096);
    const std::string data(10000, 'q');
    EXPECT_EQ(kIoSuccess, output.sendOctets(data.data(), data.size()));
    // Two full buffers, 2 * 4096 = 8192, have gone out; the other 1808 bytes wait for the flush.
    EXPECT_EQ(8192u, connection.sent.size());
    EXPECT_EQ(kIoSuccess, output.flush(true));
    EXPECT_EQ(data, connection.sent);
    EXPECT_EQ(kIoSuccess, output.flush(true));
    // Two full buffers and one flush make three sends: a flush with nothing pending makes none.
    EXPECT_EQ(3, connection.sendCalls);
}

// The buffer is held while bytes are pending, also across a failed flush,
// and given back by the flush that sends the last of them; a message larger
// than the buffer, appended in pieces, still goes out whole and in order.
TEST(BufferOutputConnection, GivesItsBufferBackWithTheLastPendingByte)
{
    ScriptedConnection connection;
    BufferOutputConnection output(connection, 8);
    EXPECT_EQ(0u, output.heldStorage());
    EXPECT_EQ(kIoSuccess, output.sendOctets("", 0));
    EXPECT_EQ(0u, output.heldStorage());
    std::string message;
    // Five pieces of 5 bytes through a buffer of 8: 25 = 3 * 8 + 1, so one byte is still pending
    // after the last piece and the flush that times out has something to keep.
    for (char piece = 'a'; piece <= 'e'; ++piece) {
        const std::string bytes(5, piece);
        ASSERT_EQ(kIoSuccess, output.sendOctets(bytes.data(), bytes.size()));
        message += bytes;
        EXPECT_EQ(8u, output.heldStorage());
    }
    connection.addSend(kIoTimeout, 0);
    EXPECT_EQ(kIoTimeout, output.flush(true));
    EXPECT_EQ(8u, output.heldStorage());
    EXPECT_EQ(kIoSuccess, output.flush(true));
    EXPECT_EQ(message, connection.sent);
    EXPECT_EQ(0u, output.heldStorage());
    ASSERT_EQ(kIoSuccess, output.sendOctets("next", 4));
    EXPECT_EQ(kIoSuccess, output.flush(true));
    EXPECT_EQ(message + "next", connection.sent);
    EXPECT_EQ(0u, output.heldStorage());
}

TEST(BufferOutputConnection, FailedSendKeepsPendingBytesAndRetriesThemOnce)
{
    ScriptedConnection connection;
    connection.addSend(kIoPeerClosed, 3);  // moved 3 bytes, then failed
    connection.addSend(kIoTimeout, 2);
    BufferOutputConnection output(connection, 8);
    output.setTrickleTimeout(250);
    // Exactly fills the buffer and still succeeds without a send; the scripted failure waits for
    // the next call, which needs room.
    EXPECT_EQ(kIoSuccess, output.sendOctets("abcdefgh", 8));
    EXPECT_EQ(kIoPeerClosed, output.sendOctets("ij", 2));
    EXPECT_EQ("abc", connection.sent);
    EXPECT_EQ(kIoTimeout, output.flush(true));
    EXPECT_EQ("abcde", connection.sent);
    // The failed call took nothing of "ij", as the buffer was full, so the caller gives it again.
    // Meanwhile "fgh" is still pending, and the result holds every byte once.
    EXPECT_EQ(kIoSuccess, output.sendOctets("ij", 2));
    EXPECT_EQ(kIoSuccess, output.flush(true));
    EXPECT_EQ("abcdefghij", connection.sent);
    for (int32_t timeout : connection.timeouts) {
        EXPECT_EQ(250, timeout);
    }
}

TEST(BufferOutputConnection, FlushSomeMayLeaveBytesPending)
{
    ScriptedConnection connection;
    connection.addSend(kIoSuccess, 2);
    BufferOutputConnection output(connection, 16);
    output.sendOctets("hello", 5);
    // With false a single send that takes part of the data is enough for success: "he" leaves, and
    // "llo" waits for the next flush.
    EXPECT_EQ(kIoSuccess, output.flush(false));
    EXPECT_EQ("he", connection.sent);
    EXPECT_EQ(kIoSuccess, output.flush(false));
    EXPECT_EQ("hello", connection.sent);
}

// Data that waits for the client to take it counts toward the connection's
// budget while it waits, past the budget too (it is made already), so that
// the party's next charges are refused meanwhile; data that the buffer takes
// at once does not.
TEST(BufferOutputConnection, DataWaitingForTheClientCountsTowardTheBudget)
{
    class Watched : public ScriptedConnection {
    public:
        explicit Watched(FixedByteBudget& budget) : mBudget(budget) {}
        int sendSomeOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override
        {
            // Sampled before the send is passed on, so it shows what is charged while the client
            // has yet to take the bytes.
            heldWhileSending.push_back(mBudget.held());
            return ScriptedConnection::sendSomeOctets(buffer, length, lengthDone, timeoutMs);
        }
        std::vector<size_t> heldWhileSending;

    private:
        FixedByteBudget& mBudget;
    };
    const auto budget = std::make_shared<FixedByteBudget>(30);
    Watched connection(*budget);
    connection.setByteBudget(budget);
    BufferOutputConnection output(connection, 16);
    // The string dies with this statement, so the bytes must be copied into the buffer; the last
    // check would fail otherwise.
    ASSERT_EQ(kIoSuccess, output.sendOctets(std::string(10, 'a').data(), 10));
    EXPECT_EQ(0u, budget->held());
    ASSERT_EQ(kIoSuccess, output.sendOctets(std::string(40, 'b').data(), 40));
    // 10 + 40 = 50 bytes make three full buffers of 16, hence three sends, with 2 bytes left over.
    // All 40 new bytes are charged throughout, above the budget of 30, and given back when the
    // call ends.
    EXPECT_EQ((std::vector<size_t>{40, 40, 40}), connection.heldWhileSending);
    EXPECT_EQ(0u, budget->held());
    ASSERT_EQ(kIoSuccess, output.flush(true));
    EXPECT_EQ(std::string(10, 'a') + std::string(40, 'b'), connection.sent);
}

TEST(BufferOutputConnection, SendThatTakesNothingIsTransient)
{
    ScriptedConnection connection;
    connection.addSend(kIoSuccess, 0);
    BufferOutputConnection output(connection, 2);
    // A send that succeeds but takes nothing is reported as transient, so the call returns instead
    // of trying on.
    EXPECT_EQ(kIoTransient, output.sendOctets("abcd", 4));
    // Only "cd" is given again: "ab" had already gone into the buffer of 2 when the send failed.
    // How much a failed call took depends on the room it found.
    EXPECT_EQ(kIoSuccess, output.sendOctets("cd", 2));
    EXPECT_EQ(kIoSuccess, output.flush(true));
    EXPECT_EQ("abcd", connection.sent);
}

TEST(BufferOutputConnection, StoppedConnectionGivesStopped)
{
    ScriptedConnection connection;
    BufferOutputConnection output(connection, 2);
    connection.stop();
    // Four bytes do not fit a buffer of 2, so the call has to send and meets the stop. The bytes
    // it buffered make the flush meet it too.
    EXPECT_EQ(kIoStopped, output.sendOctets("abcd", 4));
    EXPECT_EQ(kIoStopped, output.flush(true));
    EXPECT_EQ("", connection.sent);
}

}  // namespace
}  // namespace de::quorvel::nubex
