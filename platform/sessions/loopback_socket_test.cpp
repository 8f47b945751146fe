#include "platform/sessions/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "platform/sessions/process_session.h"
#include "platform/testing/loopback_pair.h"
#include "platform/testing/other_user.h"
#include "platform/testing/wait_until.h"

namespace {

using harvox::platform::currentProcessId;
using harvox::platform::findLoopbackSocket;
using harvox::platform::findSocketHolder;
using harvox::platform::localhostEnd;
using harvox::platform::LoopbackEnd;
using harvox::platform::LoopbackSocket;
using harvox::testing::LoopbackPair;

TEST(LoopbackSocket, EachEndIsItsOwnSocketMadeByThisUser)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    LoopbackSocket client;
    std::string error;
    ASSERT_TRUE(findLoopbackSocket(localhostEnd(pair.clientPort), localhostEnd(pair.listenPort), &client, &error))
        << error;
    EXPECT_EQ(geteuid(), client.user);
    EXPECT_NE(0u, client.inode);
    LoopbackSocket server;
    ASSERT_TRUE(findLoopbackSocket(localhostEnd(pair.listenPort), localhostEnd(pair.clientPort), &server, &error))
        << error;
    EXPECT_EQ(geteuid(), server.user);
    EXPECT_NE(client.inode, server.inode);
}

TEST(LoopbackSocket, OneThatIsNotThereNotConnectedOrNotHeldIsNotFound)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    LoopbackSocket socket;
    std::string error;
    EXPECT_FALSE(findLoopbackSocket(localhostEnd(pair.clientPort), localhostEnd(pair.clientPort), &socket, &error));
    EXPECT_EQ("connection not found", error);
    EXPECT_FALSE(findLoopbackSocket(localhostEnd(pair.listenPort), localhostEnd(1), &socket, &error))
        << "the listener is no connection";
    EXPECT_EQ("connection not found", error);

    // A socket that its process closed is no page's connection any more.
    close(pair.client);
    pair.client = -1;
    EXPECT_FALSE(findLoopbackSocket(localhostEnd(pair.clientPort), localhostEnd(pair.listenPort), &socket, &error));
    EXPECT_EQ("connection not found", error);
}

// The TCP state of the socket as its kernel tells, -1 on a failure.
int tcpState(int socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

TEST(LoopbackSocket, AHalfClosedConnectionsClientEndIsFoundWithItsHolder)
{
    // A page that ends its sending side after its request still holds its
    // end and reads the answer; one that the server's end has ended sending
    // to may still send. Once both sides have ended, the client's end waits
    // out TIME_WAIT, which no process holds.
    const struct {
        const char* what;
        bool clientEnds, serverEnds;
        int clientState;  // the state to wait for, after both ends
        bool found;
    } cases[] = {
        {"the client ended sending", true, false, TCP_FIN_WAIT2, true},
        {"the server ended sending", false, true, TCP_CLOSE_WAIT, true},
        {"both ended sending, the client first", true, true, TCP_CLOSE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackPair pair;
        ASSERT_GE(pair.server, 0);
        if (c.clientEnds) {
            ASSERT_EQ(0, shutdown(pair.client, SHUT_WR));
            ASSERT_TRUE(harvox::testing::waitUntil([&] { return tcpState(pair.client) == TCP_FIN_WAIT2; }));
        }
        if (c.serverEnds) {
            ASSERT_EQ(0, shutdown(pair.server, SHUT_WR));
        }
        ASSERT_TRUE(harvox::testing::waitUntil([&] { return tcpState(pair.client) == c.clientState; }))
            << tcpState(pair.client);
        LoopbackSocket socket;
        std::string error;
        const bool found =
            findLoopbackSocket(localhostEnd(pair.clientPort), localhostEnd(pair.listenPort), &socket, &error);
        ASSERT_EQ(c.found, found) << error;
        if (!found) {
            EXPECT_EQ("connection not found", error);
            continue;
        }
        EXPECT_EQ(geteuid(), socket.user);
        int holder = 0;
        ASSERT_TRUE(findSocketHolder(socket, &holder, &error)) << error;
        EXPECT_EQ(currentProcessId(), holder);
    }
}

// A connection to a listener of this process from a child that holds its
// end as the given user, bound to the given loopback address (and port, 0
// for any), until the object ends.
class HeldConnection {
public:
    HeldConnection(uid_t user, const char* from, unsigned fromPort, unsigned listenPort)
    {
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
            return;
        mChild = fork();
        if (mChild == 0) {
            close(ready[0]);
            close(hold[1]);
            sockaddr_in local{}, remote{};
            local.sin_family = remote.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            local.sin_port = htons(static_cast<uint16_t>(fromPort));
            remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            remote.sin_port = htons(static_cast<uint16_t>(listenPort));
            // The socket's user is the one that makes it.
            int socket = -1;
            char byte = 0;
            if ((user == getuid() || (setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0)) &&
                (socket = ::socket(AF_INET, SOCK_STREAM, 0)) >= 0 &&
                bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
                write(ready[1], &byte, 1) == 1)
                (void)read(hold[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        mHold = hold[1];
        char byte = 0;
        mConnected = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~HeldConnection()
    {
        close(mHold);
        if (mChild > 0)
            waitpid(mChild, nullptr, 0);
    }
    bool connected() const { return mConnected; }

private:
    pid_t mChild = -1;
    int mHold = -1;
    bool mConnected = false;
};

// Accepts one connection: its socket (closed by the caller) and the
// client's end.
int acceptFrom(int listener, LoopbackEnd* client)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    std::memcpy(client->address, &peer.sin_addr, sizeof client->address);
    client->port = ntohs(peer.sin_port);
    return socket;
}

// How many ports the test of two addresses tries before it gives up.
constexpr int kPortAttempts = 50;

TEST(LoopbackSocket, TheUserOfAConnectionFromAnyLoopbackAddressIsItsMaker)
{
    LoopbackPair pair;  // a listener; its own connection is not used
    ASSERT_GE(pair.server, 0);
    const bool root = getuid() == 0;
    const uid_t other = root ? harvox::testing::kOtherUser : getuid();
    // Two connections from the same port of two addresses, of two users:
    // each is found as its own. The port the first gets may be taken at
    // 127.0.0.1 by another connection of a busy machine: then both go and
    // the pair is tried again on another port.
    std::optional<HeldConnection> first, second;
    LoopbackEnd firstEnd, secondEnd;
    int firstServer = -1;
    for (int attempt = 0; attempt < kPortAttempts && !(second && second->connected()); ++attempt) {
        second.reset();
        first.reset();
        if (firstServer >= 0)
            close(firstServer);
        first.emplace(other, "127.0.0.2", 0, pair.listenPort);
        ASSERT_TRUE(first->connected());
        firstServer = acceptFrom(pair.listener, &firstEnd);
        second.emplace(getuid(), "127.0.0.1", firstEnd.port, pair.listenPort);
    }
    ASSERT_TRUE(second->connected());
    const int secondServer = acceptFrom(pair.listener, &secondEnd);
    EXPECT_EQ(2, firstEnd.address[3]);
    EXPECT_EQ(firstEnd.port, secondEnd.port);
    const struct {
        const LoopbackEnd& end;
        uid_t user;
    } table[] = {{firstEnd, other}, {secondEnd, getuid()}};
    for (const auto& row : table) {
        SCOPED_TRACE(static_cast<int>(row.end.address[3]));
        LoopbackSocket socket;
        std::string error;
        ASSERT_TRUE(findLoopbackSocket(row.end, localhostEnd(pair.listenPort), &socket, &error)) << error;
        EXPECT_EQ(row.user, socket.user);
    }
    close(firstServer);
    close(secondServer);
}

}  // namespace
