// The hang-up watch of a page's TCP connection: a peer that ends its sending
// side and one that is gone (a reset).
#include "connector/http/hangup_watch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "foundation/net/windows_handle_connection.h"
#include "platform/testing/loopback_pair.h"
#include "platform/testing/wait_until.h"

namespace {

// The client resets the connection: the server's end fails at once.
void reset(int socket)
{
    // Lingering switched on with a time of zero makes close() send a reset instead of the normal
    // end of data.
    const linger now{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(socket);
}

class HangupWatchTest : public ::testing::Test {
protected:
    harvox::testing::LoopbackPair mPair;
    WindowsHandleConnection mServer{nullptr, mPair.server, false};
    // Atomic because the callbacks count on the watch's thread while the test reads. Each watch is
    // local to its test, so it is joined before these counters go.
    std::atomic<int> mHangups{0};
    std::atomic<int> mSendingEnds{0};
};

TEST_F(HangupWatchTest, AnEndOfSendingIsAHangupUnlessItIsToldApart)
{
    HangupWatch watch(mServer, [this] { ++mHangups; });
    ASSERT_TRUE(watch.watch());
    shutdown(mPair.client, SHUT_WR);
    // The callback runs on another thread, so the count is waited for, not read at once.
    EXPECT_TRUE(harvox::testing::waitUntil([this] { return mHangups == 1; }));
}

TEST_F(HangupWatchTest, APeerThatEndsSendingIsWatchedOnForItsHangup)
{
    HangupWatch watch(
        mServer, [this] { ++mHangups; }, [this] { ++mSendingEnds; });
    ASSERT_TRUE(watch.watch());
    shutdown(mPair.client, SHUT_WR);
    ASSERT_TRUE(harvox::testing::waitUntil([this] { return mSendingEnds == 1; }));
    // Ending the sending side alone must not count as a hang-up when a second callback is given.
    EXPECT_EQ(mHangups, 0);
    reset(mPair.client);
    // reset() has closed this descriptor, so the pair must not keep its number.
    mPair.client = -1;
    EXPECT_TRUE(harvox::testing::waitUntil([this] { return mHangups == 1; }));
    EXPECT_EQ(mSendingEnds, 1);
}

TEST_F(HangupWatchTest, APeerThatIsGoneAtOnceIsAHangupOnly)
{
    HangupWatch watch(
        mServer, [this] { ++mHangups; }, [this] { ++mSendingEnds; });
    // The reset precedes watch(), so the first wait already finds the connection closed, and that
    // is tested before the end of sending.
    reset(mPair.client);
    mPair.client = -1;
    ASSERT_TRUE(watch.watch());
    EXPECT_TRUE(harvox::testing::waitUntil([this] { return mHangups == 1; }));
    EXPECT_EQ(mSendingEnds, 0);
}

}  // namespace
