// The user at the other end of a socket: known for Unix-domain sockets
// (the pipes), not for any other descriptor.
#include "platform/net/unix_endpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/loopback_pair.h"

namespace {

TEST(PeerUser, KnownForUnixDomainSocketsOnly)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    uid_t user = 12345;
    EXPECT_TRUE(harvox::platform::peerUser(pair[0], &user));
    EXPECT_EQ(geteuid(), user);
    close(pair[0]);
    close(pair[1]);

    const harvox::testing::LoopbackPair tcp;
    ASSERT_GE(tcp.server, 0);
    EXPECT_FALSE(harvox::platform::peerUser(tcp.server, &user));
    EXPECT_FALSE(harvox::platform::peerUser(-1, &user));
}

}  // namespace
