/*
 * Takes one loopback connection through its whole life, from resolving and listening to sending on
 * a socket whose peer has closed, and then checks how error numbers are sorted. The order matters,
 * since the steps build on the sockets and data of those before them. Where the result depends on
 * the kernel having delivered something, the test polls instead of expecting it at once.
 */
#include "platform/net/socket.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/wait_until.h"

namespace harvox::platform {
namespace {

TEST(Socket, ListenAcceptAndNamesOnLoopback)
{
    ListenEndpoint endpoint{};
    std::string error;
    // Starts as true to show that a successful call clears it.
    bool tryAgain = true;
    // Port 0 lets the kernel pick a free port, which localName reads back for the client below.
    ASSERT_EQ(0, resolveListenEndpoint("127.0.0.1", "0", false, endpoint, error, tryAgain));
    EXPECT_FALSE(tryAgain);
    const SocketHandle listener = openSocket(endpoint);
    ASSERT_NE(kInvalidSocket, listener);
    EXPECT_TRUE(fcntl(listener, F_GETFD) & FD_CLOEXEC);
    ASSERT_TRUE(setReuseAddress(listener));
    ASSERT_TRUE(bindSocket(listener, endpoint));
    ASSERT_TRUE(listenSocket(listener, 4));
    ASSERT_TRUE(setNonBlocking(listener));
    // No client has connected yet, so a blocking listener would hang here.
    EXPECT_EQ(kInvalidSocket, acceptConnection(listener));
    EXPECT_TRUE(isWouldBlock(lastSocketError()));
    SocketName name{};
    ASSERT_TRUE(localName(listener, name));
    EXPECT_TRUE(name.isIPv4);
    const SocketHandle client = connectIPv4("127.0.0.1", name.port);
    ASSERT_NE(kInvalidSocket, client);
    SocketHandle accepted = kInvalidSocket;
    // Polled because the listener does not wait: an accept before the connection is queued gives
    // -1.
    ASSERT_TRUE(harvox::testing::waitUntil([&] {
        accepted = acceptConnection(listener);
        return accepted != kInvalidSocket;
    }));
    EXPECT_TRUE(fcntl(accepted, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(accepted, F_GETFL) & O_NONBLOCK);
    SocketName peer{};
    ASSERT_TRUE(peerName(accepted, peer));
    EXPECT_EQ(4u, peer.addressLength);
    EXPECT_EQ(127, peer.address[0]);
    EXPECT_TRUE(setNoDelay(accepted, true));
    // The connection is open but has no data, so this is would-block; 0 would mean that the peer
    // had closed.
    EXPECT_EQ(-1, peekOne(accepted));
    EXPECT_EQ(3, sendSome(client, "abc", 3));
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return peekOne(accepted) == 1; }));
    char buffer[8];
    // All three bytes arrive, which shows that the peek above took none of them.
    EXPECT_EQ(3, receiveSome(accepted, buffer, sizeof buffer));
    closeSocket(client);
    // The accepted socket is non-blocking, so the result is -1 until the client's close arrives
    // and turns it into 0.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return receiveSome(accepted, buffer, sizeof buffer) == 0; }));
    // Sending to a closed peer fails (once its reset is back) without
    // SIGPIPE killing the process.
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return sendSome(accepted, "x", 1) == -1; }));
    EXPECT_TRUE(isPeerGone(lastSocketError()));
    closeSocket(accepted);
    closeSocket(listener);
}

TEST(Socket, ErrorClasses)
{
    EXPECT_TRUE(isPeerGone(ECONNRESET));
    EXPECT_TRUE(isPeerGone(ENOTCONN));
    EXPECT_TRUE(isPeerGone(EPIPE));
    EXPECT_FALSE(isPeerGone(EAGAIN));
    EXPECT_TRUE(isTransientAcceptError(EMFILE));
    EXPECT_TRUE(isTransientAcceptError(ECONNABORTED));
    EXPECT_FALSE(isTransientAcceptError(EBADF));
    // The text fails to parse before a socket is made, so nothing is left to close.
    EXPECT_EQ(kInvalidSocket, connectIPv4("not an address", 80));
}

}  // namespace
}  // namespace harvox::platform
