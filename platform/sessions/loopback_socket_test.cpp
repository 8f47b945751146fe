#include "platform/sessions/loopback_socket.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/loopback_pair.h"

namespace {

using harvox::platform::findLoopbackSocket;
using harvox::platform::LoopbackSocket;
using harvox::testing::LoopbackPair;

TEST(LoopbackSocket, EachEndIsItsOwnSocketMadeByThisUser)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    LoopbackSocket client;
    std::string error;
    ASSERT_TRUE(findLoopbackSocket(pair.clientPort, pair.listenPort, &client, &error)) << error;
    EXPECT_EQ(geteuid(), client.user);
    EXPECT_NE(0u, client.inode);
    LoopbackSocket server;
    ASSERT_TRUE(findLoopbackSocket(pair.listenPort, pair.clientPort, &server, &error)) << error;
    EXPECT_EQ(geteuid(), server.user);
    EXPECT_NE(client.inode, server.inode);
}

TEST(LoopbackSocket, OneThatIsNotThereNotConnectedOrNotHeldIsNotFound)
{
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    LoopbackSocket socket;
    std::string error;
    EXPECT_FALSE(findLoopbackSocket(pair.clientPort, pair.clientPort, &socket, &error));
    EXPECT_EQ("connection not found", error);
    EXPECT_FALSE(findLoopbackSocket(pair.listenPort, 1, &socket, &error)) << "the listener is no connection";
    EXPECT_EQ("connection not found", error);

    // A socket that its process closed is no page's connection any more.
    close(pair.client);
    pair.client = -1;
    EXPECT_FALSE(findLoopbackSocket(pair.clientPort, pair.listenPort, &socket, &error));
    EXPECT_EQ("connection not found", error);
}

}  // namespace
