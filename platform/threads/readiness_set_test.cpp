// The readiness set reports a watched descriptor's bytes and its peer's
// hang-up with its token as they come, and a wake from another thread ends a
// wait.
#include "platform/threads/readiness_set.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace harvox::platform {
namespace {

// Watched once, a descriptor is reported with its token for every arrival of
// bytes and for its peer's hang-up, never again for bytes already reported.
TEST(ReadinessSet, ReportsEachArrivalOfADescriptorWatchedOnce)
{
    ReadinessSet set;
    ASSERT_TRUE(set.isOpen());
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    constexpr uint64_t kToken = (uint64_t{7} << 32) | 3;
    ReadinessSet::Report reports[4] = {};
    bool woken = true;
    ASSERT_TRUE(set.watch(pair[0], kToken));
    EXPECT_EQ(0, set.wait(reports, 4, 0, &woken));
    EXPECT_FALSE(woken);

    ASSERT_EQ(1, write(pair[1], "x", 1));
    ASSERT_EQ(1, set.wait(reports, 4, -1, &woken));
    EXPECT_EQ(kToken, reports[0].token);
    EXPECT_FALSE(reports[0].peerEnded);
    // Reported once: the byte still waits unread, but nothing new came.
    EXPECT_EQ(0, set.wait(reports, 4, 0, &woken));
    // More bytes are reported without another watch, read or not.
    ASSERT_EQ(1, write(pair[1], "y", 1));
    ASSERT_EQ(1, set.wait(reports, 4, -1, &woken));
    EXPECT_EQ(kToken, reports[0].token);

    // The peer's hang-up is reported as well, and told.
    char bytes[2];
    ASSERT_EQ(2, read(pair[0], bytes, 2));
    close(pair[1]);
    ASSERT_EQ(1, set.wait(reports, 4, -1, &woken));
    EXPECT_EQ(kToken, reports[0].token);
    EXPECT_TRUE(reports[0].peerEnded);
    close(pair[0]);
}

// A descriptor readable already when it is watched is reported at once,
// with its peer's end when that came first.
TEST(ReadinessSet, ReportsADescriptorReadableWhenWatched)
{
    ReadinessSet set;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    ASSERT_EQ(1, write(pair[1], "x", 1));
    ASSERT_EQ(0, shutdown(pair[1], SHUT_WR));
    ASSERT_TRUE(set.watch(pair[0], 1));
    ReadinessSet::Report reports[1] = {};
    bool woken = false;
    ASSERT_EQ(1, set.wait(reports, 1, -1, &woken));
    EXPECT_EQ(1u, reports[0].token);
    EXPECT_TRUE(reports[0].peerEnded);
    close(pair[1]);
    close(pair[0]);
}

TEST(ReadinessSet, AWakeFromAnotherThreadEndsTheWait)
{
    ReadinessSet set;
    ASSERT_TRUE(set.isOpen());
    ReadinessSet::Report reports[1];
    bool woken = false;
    std::thread waker([&] { set.wake(); });
    EXPECT_EQ(0, set.wait(reports, 1, -1, &woken));
    EXPECT_TRUE(woken);
    waker.join();
    // Taken: the next wait is not woken by it again.
    EXPECT_EQ(0, set.wait(reports, 1, 0, &woken));
    EXPECT_FALSE(woken);
}

// Once ended, every wait ends at once, on every thread and for good.
TEST(ReadinessSet, EndingTheWaitsEndsThemAllForGood)
{
    ReadinessSet set;
    ASSERT_TRUE(set.isOpen());
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            ReadinessSet::Report reports[1];
            bool woken = false;
            EXPECT_EQ(0, set.wait(reports, 1, -1, &woken));
            EXPECT_TRUE(woken);
        });
    }
    set.endWaits();
    for (std::thread& waiter : waiters)
        waiter.join();
    ReadinessSet::Report reports[1];
    bool woken = false;
    EXPECT_EQ(0, set.wait(reports, 1, -1, &woken));
    EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace harvox::platform
