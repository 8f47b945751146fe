// The client side of TCPConnection: connectTo, isOpen, setBlocking, get and
// addressToString. Only 127.0.0.1 is contacted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/tcp_connection.h"
#include "platform/testing/accept_queue.h"
#include "platform/testing/wait_until.h"

namespace de::quorvel::nubex {
namespace {

// Keeps each text the connection logs, so that a test can compare it. The mutex is needed because
// in pump mode the connection's own thread may log while the test reads.
class LoggingConnection : public TCPConnection {
public:
    // Closes here rather than leaving it to the base: close() joins the pump thread, which may
    // still call log() and so must end before mTexts and mMutex are destroyed.
    ~LoggingConnection() override { close(); }
    void log(const char* text) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mTexts.emplace_back(text);
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTexts;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mTexts;
};

// Must match the prefix that connectTo gives its texts in tcp_connection.cpp; the tests below
// compare whole texts, so a change to one needs the other.
const std::string kConnectTo = "de::quorvel::nubex::TCPConnection::Impl::connectTo";

// A listening socket on 127.0.0.1 with a port of the system's choice.
class Listener {
public:
    // The address is zeroed, so bind() gets port 0 and the system picks a free one; getsockname()
    // then tells which, for port() to hand out as text.
    explicit Listener(int backlog)
    {
        mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(0, bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, listen(mSocket, backlog));
        EXPECT_EQ(0, getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length));
        mPort = std::to_string(ntohs(address.sin_port));
    }
    ~Listener() { close(); }
    void close()
    {
        if (mSocket >= 0)
            ::close(mSocket);
        // Marks the socket as closed, so that the destructor after an explicit close() does not
        // close a number that may belong to another descriptor by then.
        mSocket = -1;
    }
    const char* port() const { return mPort.c_str(); }
    int socketHandle() const { return mSocket; }

    // Fills the accept queue so that further connection attempts hang; true
    // once it is full.
    bool fillBacklog()
    {
        // Eight attempts are more than the backlog of 0 used here takes. The sockets do not block,
        // so connect() returns at once and its result is of no interest; what counts is the state
        // of the queue, looked at below.
        for (int i = 0; i < 8; ++i) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(std::stoi(mPort)));
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // Kept open, since the queue must still be full when the test makes its own attempt.
            mFillers.push_back(client);
        }
        return harvox::testing::waitUntil([this] { return harvox::testing::acceptQueueFull(mSocket); });
    }
    Listener(const Listener&) = delete;

private:
    int mSocket;
    std::string mPort;
    std::vector<int> mFillers;
};

// A null host, a null service and a time-out below -1 are each refused before anything is logged.
// As -1 means no limit, -2 is the first value out of range.
TEST(TCPConnectionConnect, BadArgumentsAreRefusedWithoutResolving)
{
    LoggingConnection connection;
    EXPECT_EQ(connection.connectTo(nullptr, "1", false, 100), kIoBadArgument);
    EXPECT_EQ(connection.connectTo("127.0.0.1", nullptr, false, 100), kIoBadArgument);
    EXPECT_EQ(connection.connectTo("127.0.0.1", "1", false, -2), kIoBadArgument);
    EXPECT_TRUE(connection.texts().empty());
}

TEST(TCPConnectionConnect, ConnectsOnceAndRefusesASecondConnect)
{
    Listener listener(4);
    LoggingConnection connection;
    ASSERT_EQ(connection.connectTo("127.0.0.1", listener.port(), false, 10000), kIoSuccess);
    const int accepted = accept4(listener.socketHandle(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(connection.isOpen());

    harvox::platform::SocketHandle before = -1;
    ASSERT_EQ(connection.get(before, false), kIoSuccess);
    EXPECT_EQ(connection.connectTo("127.0.0.1", listener.port(), false, 1000), kIoError);
    // The refusal is the connection's own and no system call failed, so the error number is 0 and
    // the socket got before is still in place.
    EXPECT_EQ(connection.getOpSysError(), 0);
    EXPECT_EQ(connection.texts().back(), kConnectTo + ": already connected");
    harvox::platform::SocketHandle after = -1;
    ASSERT_EQ(connection.get(after, false), kIoSuccess);
    EXPECT_EQ(after, before);

    // Data goes through the connection made.
    size_t done = 0;
    ASSERT_EQ(connection.sendAllOctets("hi", 2, done, 10000), kIoSuccess);
    char received[2];
    ASSERT_EQ(recv(accepted, received, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(received, 2), "hi");

    // The peer closes: no longer open.
    ::close(accepted);
    // The peer's close takes a moment to arrive, so isOpen() is asked repeatedly until its peek
    // finds the end of the stream.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return !connection.isOpen(); }));
}

TEST(TCPConnectionConnect, ClosedPortGivesAnErrorWithConnectionRefused)
{
    Listener listener(1);
    const std::string port = listener.port();
    // The port was bound a moment ago, so it is a valid number.
    listener.close();  // nothing listens there any more
    LoggingConnection connection;
    const int result = connection.connectTo("127.0.0.1", port.c_str(), false, 10000);
    EXPECT_EQ(result, kIoError);
    // The socket does not block, so the refusal is expected as the outcome read after the wait,
    // not from connect() itself; the "deferred error" text below shows that path.
    EXPECT_EQ(connection.getOpSysError(), ECONNREFUSED);
    EXPECT_EQ(connection.texts().back(), kConnectTo + ": connect(): deferred error " + std::to_string(ECONNREFUSED));
    harvox::platform::SocketHandle socket = -1;
    EXPECT_EQ(connection.get(socket, false), kIoError);  // no socket is kept
}

TEST(TCPConnectionConnect, FullBacklogTimesOutAndStopEndsTheWait)
{
    Listener listener(0);
    ASSERT_TRUE(listener.fillBacklog());
    {
        LoggingConnection connection;
        EXPECT_EQ(connection.connectTo("127.0.0.1", listener.port(), false, 200), kIoTimeout);
        EXPECT_EQ(connection.texts().back(), kConnectTo + ": waitForEvents() failed");
        // A connect that timed out drops its socket, so the connection counts as not open.
        EXPECT_FALSE(connection.isOpen());
    }
    LoggingConnection connection;
    std::thread stopper([&connection] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.stop();
    });
    // With -1 the wait has no limit of its own, so the stop has to end it. It works at either
    // moment: given before the wait begins, the stop event is already set when the wait looks.
    EXPECT_EQ(connection.connectTo("127.0.0.1", listener.port(), false, -1), kIoStopped);
    stopper.join();
}

TEST(TCPConnectionConnect, UnresolvableHostFailsInResolution)
{
    LoggingConnection connection;
    // "::1" is no IPv4 address: without the any-family flag it cannot resolve.
    const int result = connection.connectTo("::1", "1", false, 100);
    EXPECT_TRUE(result == kIoError || result == kIoTransient);
    // The text ends with the resolver's own words, which vary by system, so the test checks the
    // beginning alone: rfind from position 0 finds a match there or nowhere.
    EXPECT_EQ(connection.texts().back().rfind(kConnectTo + ": getaddrinfo() failed: ", 0), 0u);
}

TEST(TCPConnection, BlockingModeGetAndDetach)
{
    Listener listener(4);
    LoggingConnection connection;
    EXPECT_EQ(connection.setBlocking(true), kIoError);  // not open
    ASSERT_EQ(connection.connectTo("127.0.0.1", listener.port(), false, 10000), kIoSuccess);
    harvox::platform::SocketHandle socket = -1;
    ASSERT_EQ(connection.get(socket, false), kIoSuccess);
    EXPECT_EQ(connection.setBlocking(true), kIoSuccess);
    EXPECT_EQ(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(connection.setBlocking(false), kIoSuccess);
    EXPECT_NE(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);

    ASSERT_EQ(connection.enableThreads(), kIoSuccess);
    EXPECT_TRUE(connection.isOpen());
    // The pump relies on a socket that does not block, so the mode cannot be changed while it
    // runs.
    EXPECT_EQ(connection.setBlocking(true), kIoError);
    EXPECT_EQ(connection.texts().back(), "de::quorvel::nubex::TCPConnection::Impl::setBlocking: threads enabled");

    // Detached, the socket is the caller's: the connection neither has nor closes it.
    ASSERT_EQ(connection.get(socket, true), kIoSuccess);
    EXPECT_FALSE(connection.isOpen());
    connection.close();
    // F_GETFD fails with -1 on a closed descriptor. Getting FD_CLOEXEC shows both that the socket
    // outlived close() and that it is still closed on exec.
    EXPECT_EQ(fcntl(socket, F_GETFD), FD_CLOEXEC);
    ::close(socket);
}

TEST(TCPConnection, AddressToString)
{
    TCPConnection connection;
    const unsigned char v4[4] = {127, 0, 0, 1};
    // The bytes not listed are zero, so with the last one set to 1 the address has one long run of
    // zeros, written as "::".
    unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 1;
    EXPECT_STREQ(connection.addressToString(v4, 4), "127.0.0.1");
    EXPECT_STREQ(connection.addressToString(v6, 16), "2001:db8::1");
    // Five bytes are neither an IPv4 nor an IPv6 address, so no text is given. The texts share one
    // buffer of the connection, which is why each is compared before the next call.
    EXPECT_EQ(connection.addressToString(v4, 5), nullptr);
}

}  // namespace
}  // namespace de::quorvel::nubex
