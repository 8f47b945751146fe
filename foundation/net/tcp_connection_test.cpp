/*
 * Runs TCPConnection over real loopback sockets, with a plain blocking socket as the peer, and
 * checks result codes, octet counts and logged texts. The TCPConnection tests call the connection
 * from the test's own threads, the TCPConnectionPump tests first switch it to a pump thread with
 * enableThreads, and one test reads through a BufferInputConnection on top. Helper threads play a
 * slow, resetting or stopping counterpart; they are joined before the values they write are
 * compared. Where the order of two threads matters, a test waits for an observable state or sleeps
 * briefly.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/buffer_input_connection.h"
#include "foundation/net/tcp_connection.h"
#include "platform/testing/thread_waits.h"
#include "platform/testing/wait_until.h"
#include "platform/threads/thread.h"

namespace de::quorvel::nubex {
namespace {

// A TCP connection that keeps its log texts.
class LoggingConnection : public TCPConnection {
public:
    // Members of this class are destroyed before the base destructor runs, so a close left to the
    // base would come when mTexts and mMutex are already gone.
    ~LoggingConnection() override { close(); }  // the pump logs into mTexts
    // The text is copied under the lock, so the caller's buffer need not outlive the call and a
    // test thread may search the texts meanwhile.
    void log(const char* text) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mTexts.emplace_back(text);
    }
    // Compares whole texts, not parts: an expected text needs the full prefix from kImpl and the
    // exact ending.
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& t : mTexts) {
            if (t == text) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mTexts;
};

// Prefix of the expected log texts; a test appends the method and the outcome, such as
// "waitForEvents: timeout".
const std::string kImpl = "de::quorvel::nubex::TCPConnection::Impl::";

// A connected loopback pair: our TCPConnection on one end, a plain blocking
// socket (the peer) on the other.
class LoopbackPair {
public:
    // The checks are EXPECT because an ASSERT returns from its function, which gtest does not
    // support in a constructor.
    LoopbackPair()
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so bind lets the kernel pick a free one and getsockname reads it back
        // for the connect. A fixed port could collide with another process.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, listen(listener, 1));
        EXPECT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
        // The kernel completes this connect through the listen queue before accept4 is called, so
        // one thread can set up both ends.
        peer = harvox::platform::connectIPv4("127.0.0.1", ntohs(address.sin_port));
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        // The destructor below closes just the peer; the accepted socket is left to the
        // connection.
        EXPECT_EQ(0, connection.setSocket(accepted));
    }
    ~LoopbackPair() { closePeer(); }

    void closePeer()
    {
        // The -1 makes a second call harmless: tests close the peer themselves and the destructor
        // calls this again. Closing the old number twice could hit a descriptor opened by another
        // thread since.
        if (peer >= 0) {
            ::close(peer);
            peer = -1;
        }
    }
    // Closes the peer with a reset instead of an orderly close.
    void resetPeer()
    {
        // Linger switched on with a time of 0 makes close drop unsent data and send a reset.
        linger hard{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        closePeer();
    }
    // A failing ASSERT leaves just this function, not the test that called it.
    void peerSend(const std::string& data) { ASSERT_EQ(ssize_t(data.size()), ::send(peer, data.data(), data.size(), 0)); }
    // Blocks until length octets are in, as one recv may give fewer. An end or an error stops it
    // early, and the caller sees a shorter string.
    std::string peerReceive(size_t length)
    {
        std::string data(length, '\0');
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::recv(peer, &data[done], length - done, 0);
            if (n <= 0) {
                break;
            }
            done += size_t(n);
        }
        data.resize(done);
        return data;
    }

    LoggingConnection connection;
    int peer = -1;
};

TEST(TCPConnection, WithoutSocketEveryTransferGivesNotOpen)
{
    LoggingConnection connection;
    char buffer[4];
    // Starts at a value no call here should leave, so the 0 expected below proves that a failing
    // receive writes the count.
    size_t done = 7;
    EXPECT_EQ(kIoError, connection.recvSomeOctets(buffer, 4, done, -1));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(kIoError, connection.recvAllOctets(buffer, 4, done, -1));
    EXPECT_EQ(kIoError, connection.sendSomeOctets(buffer, 4, done, -1));
    EXPECT_EQ(kIoError, connection.sendAllOctets(buffer, 4, done, -1));
    EXPECT_EQ(kIoError, connection.setNoDelay(true));
    int length = 4;
    unsigned port = 0;
    bool v6 = false;
    EXPECT_EQ(kIoError, connection.getPeerAddress(reinterpret_cast<unsigned char*>(buffer), length, port, v6));
    EXPECT_TRUE(connection.logged(kImpl + "recvSomeOctets: not open"));
    EXPECT_TRUE(connection.logged(kImpl + "sendAllOctets: not open"));
    EXPECT_TRUE(connection.logged(kImpl + "getAddress: not open"));
    EXPECT_EQ(kIoBadArgument, connection.setSocket(harvox::platform::kInvalidSocket));
    // Closing a connection that never had a socket counts as success.
    EXPECT_EQ(kIoSuccess, connection.close());
}

TEST(TCPConnection, SetSocketTwiceGivesBadArgument)
{
    LoopbackPair pair;
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    // The refused socket stays with the caller, so the test closes it itself.
    EXPECT_EQ(kIoBadArgument, pair.connection.setSocket(other));
    ::close(other);
}

TEST(TCPConnection, ReceiveRejectsTimeoutBelowMinusOneSendDoesNot)
{
    LoopbackPair pair;
    char buffer[4] = {'a', 'b', 'c', 'd'};
    size_t done = 9;
    // For a receive, -1 is the lowest time-out taken, meaning no limit; -2 is refused before
    // anything is read, with the count set to 0.
    EXPECT_EQ(kIoBadArgument, pair.connection.recvSomeOctets(buffer, 4, done, -2));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(kIoBadArgument, pair.connection.recvAllOctets(buffer, 4, done, -2));
    // The same -2 lets a send through. The two sends move 4 octets each, so the peer reads "abcd"
    // twice, 8 in all.
    EXPECT_EQ(kIoSuccess, pair.connection.sendSomeOctets(buffer, 4, done, -2));
    EXPECT_EQ(4u, done);
    EXPECT_EQ(kIoSuccess, pair.connection.sendAllOctets(buffer, 4, done, -2));
    EXPECT_EQ("abcdabcd", pair.peerReceive(8));
    // A receive of 0 octets succeeds at once although nothing has arrived, rather than running
    // into the 10 ms time-out.
    EXPECT_EQ(kIoSuccess, pair.connection.recvSomeOctets(buffer, 0, done, 10));
    EXPECT_EQ(0u, done);
}

// What has arrived is there unread until a receive takes it, and then is
// received; the peer's close is reported.
TEST(TCPConnection, ReceivesWhatIsThereAndReportsPeerClose)
{
    LoopbackPair pair;
    EXPECT_FALSE(pair.connection.hasUnreadInput());
    pair.peerSend("hello");
    // The bytes take a moment to cross the loopback, so this polls instead of asking once.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return pair.connection.hasUnreadInput(); }));
    char buffer[64];
    size_t done = 0;
    // Returns with the 5 octets present and does not wait for the other 59 the buffer could hold.
    EXPECT_EQ(kIoSuccess, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, 1000));
    EXPECT_EQ("hello", std::string(buffer, done));
    EXPECT_FALSE(pair.connection.hasUnreadInput());
    pair.closePeer();
    EXPECT_EQ(kIoPeerClosed, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, 1000));
    EXPECT_EQ(0u, done);
    EXPECT_TRUE(pair.connection.logged(kImpl + "recvSomeOctets: connection closed"));
}

TEST(TCPConnection, ReceiveTimesOut)
{
    LoopbackPair pair;
    char buffer[8];
    size_t done = 0;
    // Nothing is ever sent, so the 50 ms run out; the text comes from the wait step, not from the
    // receive itself.
    EXPECT_EQ(kIoTimeout, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, 50));
    EXPECT_TRUE(pair.connection.logged(kImpl + "waitForEvents: timeout"));
}

TEST(TCPConnection, RecvAllTimeOutReportsPartialData)
{
    LoopbackPair pair;
    pair.peerSend(std::string(40, 'x'));
    char buffer[100];
    size_t done = 0;
    // 40 of 100 octets arrive and then nothing more: the call fails with the time-out, yet the
    // count tells how much of the buffer is filled.
    EXPECT_EQ(kIoTimeout, pair.connection.recvAllOctets(buffer, sizeof buffer, done, 300));
    EXPECT_EQ(40u, done);
}

TEST(TCPConnection, RecvAllPeerCloseReportsBytesReceived)
{
    LoopbackPair pair;
    pair.peerSend(std::string(30, 'y'));
    // An orderly close queues its end behind the data, so the 30 octets are read first and the end
    // is met while 70 are still wanted.
    pair.closePeer();
    char buffer[100];
    size_t done = 0;
    EXPECT_EQ(kIoPeerClosed, pair.connection.recvAllOctets(buffer, sizeof buffer, done, 1000));
    EXPECT_EQ(30u, done);
    EXPECT_TRUE(pair.connection.logged(kImpl + "recvAllOctets: connection closed"));
}

TEST(TCPConnection, SendAllToResetPeerGivesPeerClosedWithBytesMoved)
{
    LoopbackPair pair;
    // 32 MiB are far more than the socket buffers take, so with a peer that never reads the send
    // is still under way when the reset comes after 200 ms.
    std::vector<char> data(32 << 20, 'z');
    std::thread resetter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pair.resetPeer();
    });
    size_t done = 0;
    const int result = pair.connection.sendAllOctets(data.data(), data.size(), done, -1);
    resetter.join();
    EXPECT_EQ(kIoPeerClosed, result);
    // Some octets went into the buffers before the reset, but not all: the count lies strictly
    // between the two.
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, data.size());
    // The process survives further sends to the dead peer (no SIGPIPE).
    EXPECT_EQ(kIoPeerClosed, pair.connection.sendSomeOctets(data.data(), 10, done, 100));
}

TEST(TCPConnection, StopWhileWaitingGivesStoppedAndStays)
{
    LoopbackPair pair;
    // The stop comes once the receive below waits for the socket.
    const uint32_t receiver = harvox::platform::currentThreadId();
    // The receiver's id is taken outside this thread, since in here it would be the stopper's own.
    // Stopping before the receive waits would test the remembered stop instead of the wake-up.
    std::thread stopper([&] {
        harvox::testing::waitUntil([&] { return harvox::testing::threadWaitsInPoll(receiver); });
        pair.connection.stop();
    });
    char buffer[8];
    size_t done = 0;
    EXPECT_EQ(kIoStopped, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
    stopper.join();
    EXPECT_TRUE(pair.connection.logged(kImpl + "waitForEvents: stop"));
    // Data that arrives after stop is not handed out, unlike after stopReceiving in the next test.
    pair.peerSend("late");
    EXPECT_EQ(kIoStopped, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
    EXPECT_EQ(kIoStopped, pair.connection.sendAllOctets(buffer, 4, done, -1));
}

// A server closes an idle connection so: the wait for a request ends, bytes
// already in are still read, and the answer still goes out, however long
// the send has to wait.
TEST(TCPConnection, StopReceivingEndsTheWaitButNeitherWhatArrivedNorSends)
{
    LoopbackPair pair;
    const uint32_t receiver = harvox::platform::currentThreadId();
    std::thread stopper([&] {
        harvox::testing::waitUntil([&] { return harvox::testing::threadWaitsInPoll(receiver); });
        pair.connection.stopReceiving();
    });
    char buffer[8];
    size_t done = 0;
    EXPECT_EQ(kIoStopped, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
    stopper.join();
    EXPECT_TRUE(pair.connection.logged(kImpl + "waitForEvents: stop"));

    pair.peerSend("in");
    // A poll with time-out 0 asks whether the bytes are in. Without this wait the receive below
    // could find nothing yet and give kIoStopped.
    ASSERT_TRUE(harvox::testing::waitUntil([&] {
        pollfd fd{pair.connection.pollDescriptor(), POLLIN, 0};
        return poll(&fd, 1, 0) == 1;
    }));
    // Asks for exactly the 2 octets that are there, so it never has to wait and the stop does not
    // matter.
    EXPECT_EQ(kIoSuccess, pair.connection.recvAllOctets(buffer, 2, done, -1));
    EXPECT_EQ("in", std::string(buffer, done));
    // With the input used up a receive would have to wait, and that is what stopReceiving forbids.
    // This time the text comes from recvSomeOctets, not from waitForEvents.
    EXPECT_EQ(kIoStopped, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
    EXPECT_TRUE(pair.connection.logged(kImpl + "recvSomeOctets: stop"));
    EXPECT_EQ(kIoStopped, pair.connection.recvAllOctets(buffer, sizeof buffer, done, -1));

    // More than the socket buffers hold: the send waits for the peer.
    const std::string answer(8 << 20, 'a');
    std::string received;
    // The peer has to read at the same time, or the send with no time limit would never end. The
    // string is looked at after the join only.
    std::thread reader([&] { received = pair.peerReceive(answer.size()); });
    EXPECT_EQ(kIoSuccess, pair.connection.sendAllOctets(answer.data(), answer.size(), done, -1));
    reader.join();
    EXPECT_EQ(answer.size(), received.size());
    // A full stop after stopReceiving still takes effect and now ends sends as well.
    pair.connection.stop();
    EXPECT_EQ(kIoStopped, pair.connection.sendAllOctets(answer.data(), 4, done, -1));
}

TEST(TCPConnection, StopBeforeFirstOperationIsRemembered)
{
    LoopbackPair pair;
    // No thread waits yet, so the stop has nobody to wake; the connection must keep it for both
    // receives below.
    pair.connection.stop();
    char buffer[8];
    size_t done = 0;
    EXPECT_EQ(kIoStopped, pair.connection.recvAllOctets(buffer, sizeof buffer, done, -1));
    EXPECT_EQ(kIoStopped, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, -1));
}

// The peer's end as it reads it: the bytes before, then 0 for an orderly
// end, -1 for a reset.
long peerEnd(int peer, std::string* before)
{
    // The buffer size does not matter for the result, as the loop appends piece after piece until
    // recv gives 0 or less.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return n;
        }
        before->append(buffer, size_t(n));
    }
}

// A lingering close after an answer, with bytes of the peer's unread and
// more coming in one write: the peer reads the answer and an orderly end
// (a plain close would reset the connection), its write is taken whole
// unless the close lasted long enough for one of its waits to run out (a
// machine too busy to run the peer's write within kLingerWaitMs, or to
// read 4 MiB within kLingerMs), and the close is over once the peer closes.
// Its end is no failure: no text.
TEST(TCPConnection, ALingeringCloseDeliversTheAnswerWhateverThePeerSendsBehind)
{
    LoopbackPair pair;
    // These 100 octets are never received by the test. Unread input is what turns a plain close
    // into a reset on Linux.
    pair.peerSend(std::string(100, 'r'));
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return pair.connection.hasUnreadInput(); }));
    size_t done = 0;
    ASSERT_EQ(kIoSuccess, pair.connection.sendAllOctets("answer", 6, done, -1));
    // Written by the closing thread and read after its join. It tells whether the close lasted at
    // least kLingerWaitMs, in which case a short write of the peer proves nothing.
    std::atomic<bool> mayHaveRunOut{false};
    std::thread closing([&] {
        const auto start = std::chrono::steady_clock::now();
        pair.connection.lingeringClose();
        mayHaveRunOut =
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(TCPConnection::kLingerWaitMs);
    });
    const std::string behind(4 << 20, 'b');
    // MSG_NOSIGNAL turns a send into a reset connection into an error result; without it SIGPIPE
    // would end the test process. The blocking socket otherwise takes all 4 MiB.
    const ssize_t taken = ::send(pair.peer, behind.data(), behind.size(), MSG_NOSIGNAL);
    std::string answer;
    EXPECT_EQ(0, peerEnd(pair.peer, &answer));
    EXPECT_EQ("answer", answer);
    // The lingering close waits for this, so the peer must close before the join or the join lasts
    // until the linger time is over.
    pair.closePeer();
    closing.join();
    if (!mayHaveRunOut) {
        EXPECT_EQ(ssize_t(behind.size()), taken);
    }
    // A descriptor of -1 shows that the connection holds no socket any more.
    EXPECT_EQ(-1, pair.connection.pollDescriptor());
    EXPECT_FALSE(pair.connection.logged(kImpl + "recvSomeOctets: connection closed"));
}

// A stopped connection closes at once; one that stopped receiving reads
// only what has come (then its answer and its end reach the peer): neither
// waits for a peer that neither sends nor closes.
TEST(TCPConnection, ALingeringCloseOfAStoppedConnectionWaitsForNothing)
{
    // One way to stop, as a pointer to the method, and the value peerEnd must then give: -1 for a
    // reset, 0 for an orderly end.
    struct Case {
        const char* name;
        void (TCPConnection::*stop)();
        long peerEnd;
    };
    // Both cases start with 100 unread octets. After stop they stay unread and the close resets;
    // after stopReceiving they are read first, so the end is orderly.
    const Case cases[] = {{"stopped", &TCPConnection::stop, -1},
                          {"receiving stopped", &TCPConnection::stopReceiving, 0}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case needs its own pair, as a stop cannot be taken back and the close gives up the
        // socket.
        LoopbackPair pair;
        pair.peerSend(std::string(100, 'r'));
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return pair.connection.hasUnreadInput(); }));
        size_t done = 0;
        ASSERT_EQ(kIoSuccess, pair.connection.sendAllOctets("answer", 6, done, -1));
        (pair.connection.*each.stop)();
        pair.connection.lingeringClose();
        EXPECT_EQ(-1, pair.connection.pollDescriptor());
        // The text itself is not compared, because a reset may discard an answer the peer has not
        // read yet.
        std::string answer;
        EXPECT_EQ(each.peerEnd, peerEnd(pair.peer, &answer));
    }
}

TEST(TCPConnection, AddressesOfLoopbackConnection)
{
    LoopbackPair pair;
    unsigned char address[16] = {};
    // Goes in as the room in the array and comes back as the length of the address, here 16 in and
    // 4 out.
    int length = 16;
    unsigned port = 0;
    // Starts as the wrong answer, so the check below shows that the call writes it.
    bool v6 = true;
    ASSERT_EQ(kIoSuccess, pair.connection.getPeerAddress(address, length, port, v6));
    EXPECT_EQ(4, length);
    EXPECT_FALSE(v6);
    EXPECT_EQ((std::vector<unsigned char>{127, 0, 0, 1}), std::vector<unsigned char>(address, address + 4));
    // The peer's own local name is the connection's peer address, which gives an independent value
    // for the port.
    sockaddr_in peerLocal{};
    socklen_t size = sizeof peerLocal;
    getsockname(pair.peer, reinterpret_cast<sockaddr*>(&peerLocal), &size);
    EXPECT_EQ(ntohs(peerLocal.sin_port), port);
    length = 4;
    EXPECT_EQ(kIoSuccess, pair.connection.getLocalAddress(address, length, port, v6));
    EXPECT_NE(0u, port);
    // One byte less than an IPv4 address needs: refused rather than cut short.
    length = 3;
    EXPECT_EQ(kIoBadArgument, pair.connection.getLocalAddress(address, length, port, v6));
    EXPECT_EQ(kIoSuccess, pair.connection.setNoDelay(true));
}

// The names are asked once per socket: another socket, taken after a close,
// has its own.
TEST(TCPConnection, AddressesAreThoseOfTheSocketHeldNow)
{
    LoopbackPair first;
    LoopbackPair second;
    // Port as the connection reports it for its peer; localPort below asks the kernel from the
    // peer's side, and the two must agree.
    const auto peerPort = [](TCPConnection& connection) {
        unsigned char address[4] = {};
        int length = 4;
        unsigned port = 0;
        bool v6 = false;
        EXPECT_EQ(kIoSuccess, connection.getPeerAddress(address, length, port, v6));
        return port;
    };
    const auto localPort = [](int socket) {
        sockaddr_in name{};
        socklen_t size = sizeof name;
        getsockname(socket, reinterpret_cast<sockaddr*>(&name), &size);
        return unsigned(ntohs(name.sin_port));
    };
    EXPECT_EQ(localPort(first.peer), peerPort(first.connection));
    // The second question must give the same port as the first.
    EXPECT_EQ(localPort(first.peer), peerPort(first.connection)) << "asked again";
    harvox::platform::SocketHandle other = -1;
    ASSERT_EQ(kIoSuccess, second.connection.get(other, true));
    // A connection that still holds a socket refuses another one, so it is closed before it takes
    // the second pair's.
    first.connection.close();
    ASSERT_EQ(kIoSuccess, first.connection.setSocket(other));
    // The far end of this socket is still second.peer. A name kept from the former socket would
    // give the port of first.peer.
    EXPECT_EQ(localPort(second.peer), peerPort(first.connection));
}

TEST(TCPConnection, IPv6PeerNeedsSixteenBytes)
{
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    // A machine without IPv6 fails at socket or at bind; the test is then skipped, not failed, and
    // closes the listener if it got one.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        GTEST_SKIP() << "no IPv6 loopback";
    }
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
    TCPConnection connection;
    connection.setSocket(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    unsigned char bytes[16];
    // Enough for an IPv4 address but not for the 16 bytes of an IPv6 one.
    int capacity = 4;
    unsigned port = 0;
    bool v6 = false;
    EXPECT_EQ(kIoBadArgument, connection.getPeerAddress(bytes, capacity, port, v6));
    // Set anew because the call takes the capacity from this variable and writes the length back
    // into it.
    capacity = 16;
    EXPECT_EQ(kIoSuccess, connection.getPeerAddress(bytes, capacity, port, v6));
    EXPECT_TRUE(v6);
    EXPECT_EQ(16, capacity);
    // The IPv6 loopback address is ::1, so its last byte is 1.
    EXPECT_EQ(1, bytes[15]);
    ::close(client);
    ::close(listener);
}

TEST(BufferedTCPConnection, TrickleTimeoutBoundsEachReceiveNotTheMessage)
{
    LoopbackPair pair;
    BufferInputConnection input(pair.connection, 4096);
    // A byte every 60 ms, and one more only once the receive timed out.
    input.setTrickleTimeout(1000);
    std::atomic<bool> timedOut{false};
    std::thread peer([&] {
        // 20 octets with 19 gaps of 60 ms: the last leaves about 1140 ms after the first, beyond
        // the 1000 ms time-out, while a single gap stays far below it.
        for (int i = 0; i < 20; ++i) {
            pair.peerSend(std::string(1, char('a' + i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        // Holding "z" back until the time-out was seen makes sure the 21st receive finds nothing.
        harvox::testing::waitUntil([&] { return timedOut.load(); });
        pair.peerSend("z");
    });
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    for (int i = 0; i < 20; ++i) {
        const int octet = input.recvOctet();
        EXPECT_GE(octet, 0) << i;
        got.push_back(char(octet));
    }
    // Longer than one trickle time-out in all, yet every byte came in time.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ("abcdefghijklmnopqrst", got);
    // recvOctet gives an octet as 0 or more and a failure as the negated result code, so the two
    // cannot be mixed up.
    EXPECT_EQ(-kIoTimeout, input.recvOctet());
    timedOut = true;
    // Without a limit the receive waits for "z" however late the peer thread gets to send it. A
    // time-out before does not spoil the connection.
    input.setTrickleTimeout(-1);
    EXPECT_EQ('z', input.recvOctet());
    // The thread uses pair.peer, so it has to end before the peer is closed.
    peer.join();
    pair.closePeer();
    EXPECT_EQ(-kIoPeerClosed, input.recvOctet());
}

// Pump mode: the pump thread makes the socket calls for every caller.

TEST(TCPConnectionPump, ReceiveAndSendFromTwoThreadsAtOnce)
{
    LoopbackPair pair;
    ASSERT_EQ(kIoSuccess, pair.connection.enableThreads());
    ASSERT_EQ(kIoSuccess, pair.connection.setNoDelay(true));
    char in[5];
    size_t received = 0;
    int receiveResult = -1;
    std::thread receiver([&] { receiveResult = pair.connection.recvAllOctets(in, sizeof in, received, 5000); });
    // Gives the receive time to start waiting, so that the send below really runs beside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The receive waits in the pump; a send from this thread still goes out.
    size_t sent = 0;
    EXPECT_EQ(kIoSuccess, pair.connection.sendAllOctets("ping", 4, sent, 5000));
    EXPECT_EQ(4u, sent);
    EXPECT_EQ("ping", pair.peerReceive(4));
    // The 5 octets come as 3 and 2, so recvAllOctets has to go on after the first part.
    pair.peerSend("pon");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pair.peerSend("g!");
    receiver.join();
    EXPECT_EQ(kIoSuccess, receiveResult);
    EXPECT_EQ(5u, received);
    EXPECT_EQ("pong!", std::string(in, 5));
}

TEST(TCPConnectionPump, TimeoutReportsPartialCountAndPeerCloseIsSeen)
{
    LoopbackPair pair;
    ASSERT_EQ(kIoSuccess, pair.connection.enableThreads());
    pair.peerSend("abc");
    char buffer[10];
    size_t done = 0;
    // 3 of 10 octets arrive before the 200 ms are over; the count survives the way through the
    // pump thread.
    EXPECT_EQ(kIoTimeout, pair.connection.recvAllOctets(buffer, sizeof buffer, done, 200));
    EXPECT_EQ(3u, done);
    EXPECT_EQ(kIoSuccess, pair.connection.checkPeer());
    pair.closePeer();
    // The close needs a moment to arrive, and until then checkPeer still gives kIoSuccess.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return pair.connection.checkPeer() == kIoPeerClosed; }));
    EXPECT_EQ(kIoPeerClosed, pair.connection.recvSomeOctets(buffer, sizeof buffer, done, 1000));
}

TEST(TCPConnectionPump, StopEndsWaitingAndLaterCalls)
{
    LoopbackPair pair;
    ASSERT_EQ(kIoSuccess, pair.connection.enableThreads());
    // Starts at -1, before each waiter stores its own result; two receives wait on the same
    // connection at once.
    std::atomic<int> results[2] = {{-1}, {-1}};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&, i] {
            char buffer[4];
            size_t done = 0;
            results[i] = pair.connection.recvSomeOctets(buffer, sizeof buffer, done, -1);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One stop has to wake both waiters; if it reached just one, the joins below would hang.
    pair.connection.stop();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(kIoStopped, results[0]);
    EXPECT_EQ(kIoStopped, results[1]);
    size_t done = 0;
    // The stop lasts and holds for sends too, while close still succeeds.
    EXPECT_EQ(kIoStopped, pair.connection.sendSomeOctets("x", 1, done, -1));
    EXPECT_EQ(kIoSuccess, pair.connection.close());
}

TEST(TCPConnectionPump, LargeSendWhilePeerReadsSlowly)
{
    LoopbackPair pair;
    ASSERT_EQ(kIoSuccess, pair.connection.enableThreads());
    const std::string data(4 << 20, 'w');
    std::string got;
    std::thread reader([&] { got = pair.peerReceive(data.size()); });
    size_t done = 0;
    EXPECT_EQ(kIoSuccess, pair.connection.sendAllOctets(data.data(), data.size(), done, 10000));
    EXPECT_EQ(data.size(), done);
    reader.join();
    // Comparing the whole text, not just its length, also shows that no part was lost or repeated.
    EXPECT_EQ(data, got);
}

}  // namespace
}  // namespace de::quorvel::nubex
