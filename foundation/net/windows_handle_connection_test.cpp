/*
 * Checks WindowsHandleConnection against real descriptors: mostly one end of a socket pair whose
 * other end the test reads, writes or closes itself, and once a temporary file. Helper threads act
 * on the peer or call stop while the test's thread is inside a transfer, and are joined before the
 * test ends. Besides results and byte counts, some tests check the logged texts, because a closed
 * peer is logged on one path and not on the other.
 */
#include "foundation/net/windows_handle_connection.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/thread_waits.h"
#include "platform/testing/wait_until.h"
#include "platform/threads/thread.h"

namespace {

using de::quorvel::nubex::kIoError;
using de::quorvel::nubex::kIoStopped;
using de::quorvel::nubex::kIoSuccess;
using de::quorvel::nubex::kIoTimeout;

// The lock covers log alone; the tests read texts without it, when no other thread is using the
// connection.
class RecordingLogger : public Logger {
public:
    void log(const char* text) override
    {
        std::lock_guard<std::mutex> hold(mLock);
        texts.push_back(text);
    }
    std::vector<std::string> texts;

private:
    std::mutex mLock;
};

// A connection over one end of a socket pair; the test holds the other.
class HandleConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // The connection's read passes no flag of its own, so without O_NONBLOCK an empty socket
        // would block inside read, where neither the time limit nor stop could end it. The peer's
        // end stays blocking.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        mPeer = ends[1];
        mConnection = new WindowsHandleConnection(&mLogger, ends[0], true);
    }
    void TearDown() override
    {
        delete mConnection;
        if (mPeer >= 0) {
            close(mPeer);
        }
    }
    void closePeer()
    {
        close(mPeer);
        // Keeps TearDown from closing the same number a second time.
        mPeer = -1;
    }

    RecordingLogger mLogger;
    WindowsHandleConnection* mConnection;
    int mPeer;
};

// done starts at 99 to show that a transfer overwrites it. The zeroed buffer supplies the
// terminator that EXPECT_STREQ needs after the 5 bytes read, and a length of 0 succeeds with a
// count of 0.
TEST_F(HandleConnectionTest, TransfersReachThePeer)
{
    size_t done = 99;
    EXPECT_EQ(mConnection->sendAllOctets("hello", 5, done, -1), kIoSuccess);
    EXPECT_EQ(done, 5u);
    char buffer[16] = {};
    ASSERT_EQ(read(mPeer, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
    ASSERT_EQ(write(mPeer, "world", 5), 5);
    EXPECT_EQ(mConnection->recvSomeOctets(buffer, sizeof buffer, done, 1000), kIoSuccess);
    EXPECT_EQ(std::string(buffer, done), "world");
    EXPECT_EQ(mConnection->recvSomeOctets(buffer, 0, done, 1000), kIoSuccess);
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(mLogger.texts.empty());
}

// The write comes after 50 ms, so the receive normally finds nothing at its first try and goes
// through the wait.
TEST_F(HandleConnectionTest, WaitingReceiveGetsDataThatComesLater)
{
    std::thread writer([this] {
        usleep(50000);
        EXPECT_EQ(write(mPeer, "late", 4), 4);
    });
    char buffer[8];
    size_t done = 0;
    EXPECT_EQ(mConnection->recvAllOctets(buffer, 4, done, 5000), kIoSuccess);
    EXPECT_EQ(std::string(buffer, done), "late");
    writer.join();
}

// The first receive times out with nothing. The second wants 8 bytes and gets 3, so it waits on
// for the other 5 until its 100 ms are over and still reports the 3.
TEST_F(HandleConnectionTest, TimeOutKeepsTheBytesMovedSoFar)
{
    char buffer[8];
    size_t done = 99;
    EXPECT_EQ(mConnection->recvSomeOctets(buffer, sizeof buffer, done, 50), kIoTimeout);
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(write(mPeer, "abc", 3), 3);
    EXPECT_EQ(mConnection->recvAllOctets(buffer, 8, done, 100), kIoTimeout);
    EXPECT_EQ(done, 3u);
}

// Sends 1048576 bytes while the reader drains the peer in pieces of up to 65536, so the send can
// go on in parts as room appears. received belongs to the reader until the join.
TEST_F(HandleConnectionTest, LargeSendsWaitForRoom)
{
    const std::string data(1 << 20, 'x');
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < data.size()) {
            const ssize_t got = read(mPeer, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(got));
        }
    });
    size_t done = 0;
    EXPECT_EQ(mConnection->sendAllOctets(data.data(), data.size(), done, 10000), kIoSuccess);
    EXPECT_EQ(done, data.size());
    reader.join();
    EXPECT_EQ(received, data);
}

// No transfer has run yet, so there is no wake event and the stop lives in the flag alone. The
// time limits of -1 would let a receive that missed it hang.
TEST_F(HandleConnectionTest, StopBeforeTheFirstTransfer)
{
    mConnection->stop();
    char buffer[4];
    size_t done = 0;
    EXPECT_EQ(mConnection->recvSomeOctets(buffer, sizeof buffer, done, -1), kIoStopped);
    EXPECT_EQ(mConnection->sendSomeOctets("x", 1, done, -1), kIoStopped);
    EXPECT_EQ(mConnection->recvAllOctets(buffer, sizeof buffer, done, -1), kIoStopped);
}

TEST_F(HandleConnectionTest, StopEndsAWaitingReceive)
{
    std::thread stopper([this] {
        usleep(50000);
        mConnection->stop();
    });
    char buffer[4];
    size_t done = 0;
    EXPECT_EQ(mConnection->recvSomeOctets(buffer, sizeof buffer, done, -1), kIoStopped);
    stopper.join();
    // The stop is not used up by the wait it ended: a later receive gives kIoStopped too.
    EXPECT_EQ(mConnection->recvSomeOctets(buffer, sizeof buffer, done, -1), kIoStopped);
}

TEST_F(HandleConnectionTest, PeerThatClosesGivesTwo)
{
    // The peer closes once the receive below waits for the handle.
    const uint32_t receiver = harvox::platform::currentThreadId();
    std::thread closer([this, receiver] {
        harvox::testing::waitUntil([&] { return harvox::testing::threadWaitsInPoll(receiver); });
        closePeer();
    });
    char buffer[4];
    size_t done = 0;
    EXPECT_EQ(mConnection->recvSomeOctets(buffer, sizeof buffer, done, -1), kIoError);
    closer.join();
    EXPECT_TRUE(mLogger.texts.empty());  // a broken pipe seen while waiting is not logged

    // With the peer already gone, both calls fail at their first try, the path that logs. The
    // receive reads 0 bytes and the send gets EPIPE, and both come out as error 109. ElementsAre
    // also proves that nothing else was logged.
    EXPECT_EQ(mConnection->recvSomeOctets(buffer, sizeof buffer, done, -1), kIoError);
    EXPECT_EQ(mConnection->sendSomeOctets("x", 1, done, -1), kIoError);
    EXPECT_THAT(mLogger.texts,
                ::testing::ElementsAre("WindowsHandleConnection::recvSomeOctets: ReadFile(): error 109",
                                       "WindowsHandleConnection::sendSomeOctets: WriteFile(): error 109"));
}

TEST_F(HandleConnectionTest, CloseReleasesOnlyAnOwnedHandle)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    {
        WindowsHandleConnection borrowed(&mLogger, ends[0], false);
        EXPECT_EQ(borrowed.close(), kIoSuccess);
    }
    // F_GETFD succeeds only on an open descriptor, so it shows that the borrowed handle survived
    // both close and the destructor.
    EXPECT_NE(fcntl(ends[0], F_GETFD), -1);
    {
        WindowsHandleConnection owner(&mLogger, ends[0], true);
        EXPECT_EQ(owner.close(), kIoSuccess);
        EXPECT_EQ(fcntl(ends[0], F_GETFD), -1);
        char buffer[4];
        size_t done = 0;
        // The handle is -1 by now, so the read fails and gives kIoError.
        EXPECT_EQ(owner.recvSomeOctets(buffer, sizeof buffer, done, 0), kIoError);
    }
    close(ends[1]);
}

// Only one direction is shut: the peer reads the 3 bytes and then the end, yet its answer still
// arrives. A send after that fails.
TEST_F(HandleConnectionTest, EndSendingLetsThePeerReadToTheEndAndReceivingGoesOn)
{
    size_t done = 0;
    ASSERT_EQ(mConnection->sendAllOctets("ask", 3, done, -1), kIoSuccess);
    EXPECT_FALSE(mConnection->sendingEnded());
    ASSERT_TRUE(mConnection->endSending());
    EXPECT_TRUE(mConnection->sendingEnded());
    char buffer[8];
    ASSERT_EQ(read(mPeer, buffer, sizeof buffer), 3);
    EXPECT_EQ(read(mPeer, buffer, sizeof buffer), 0) << "the end of the data";
    ASSERT_EQ(write(mPeer, "answer", 6), 6);
    EXPECT_EQ(mConnection->recvAllOctets(buffer, 6, done, 5000), kIoSuccess);
    EXPECT_EQ(std::string(buffer, done), "answer");
    EXPECT_EQ(mConnection->sendAllOctets("more", 4, done, 1000), kIoError);
}

TEST(HandleConnectionFileTest, FilesAreHandlesToo)
{
    char path[] = "/tmp/handle_connection_test.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The name goes at once, while the open descriptor keeps the file usable until the connection
    // closes it.
    unlink(path);
    RecordingLogger logger;
    WindowsHandleConnection file(&logger, fd, true);
    size_t done = 0;
    EXPECT_EQ(file.sendAllOctets("content", 7, done, -1), kIoSuccess);
    // Writing and reading share one file offset, which stands at 7 after the send; without the
    // rewind the receive would find the end of the file.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    char buffer[16];
    EXPECT_EQ(file.recvSomeOctets(buffer, sizeof buffer, done, -1), kIoSuccess);
    EXPECT_EQ(std::string(buffer, done), "content");
    EXPECT_EQ(file.recvSomeOctets(buffer, sizeof buffer, done, -1), kIoError);  // the end of the file
    // A file has no sending side of its own to end.
    EXPECT_FALSE(file.endSending());
    EXPECT_FALSE(file.sendingEnded());
}

}  // namespace
