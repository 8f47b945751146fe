// The readiness set reports a descriptor once per watch, its data or its
// peer's hang-up, with its key, and a wake from another thread ends a wait.
#include "platform/threads/readiness_set.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace harvox::platform {
namespace {

TEST(ReadinessSet, ReportsADescriptorOncePerWatch)
{
    ReadinessSet set;
    ASSERT_TRUE(set.isOpen());
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    int key = 0;
    void* keys[4] = {};
    bool woken = true;
    ASSERT_TRUE(set.watchOnce(pair[0], &key, false));
    EXPECT_EQ(0, set.wait(keys, 4, 0, &woken));
    EXPECT_FALSE(woken);

    ASSERT_EQ(1, write(pair[1], "x", 1));
    ASSERT_EQ(1, set.wait(keys, 4, -1, &woken));
    EXPECT_EQ(&key, keys[0]);
    // Reported once: the byte still waits, but it is not watched until
    // watched again.
    EXPECT_EQ(0, set.wait(keys, 4, 0, &woken));
    ASSERT_TRUE(set.watchOnce(pair[0], &key, true));
    EXPECT_EQ(1, set.wait(keys, 4, -1, &woken));

    // The peer's hang-up is reported as well.
    char byte;
    ASSERT_EQ(1, read(pair[0], &byte, 1));
    ASSERT_TRUE(set.watchOnce(pair[0], &key, true));
    close(pair[1]);
    EXPECT_EQ(1, set.wait(keys, 4, -1, &woken));
    set.forget(pair[0]);
    close(pair[0]);
}

TEST(ReadinessSet, AWakeFromAnotherThreadEndsTheWait)
{
    ReadinessSet set;
    ASSERT_TRUE(set.isOpen());
    void* keys[1];
    bool woken = false;
    std::thread waker([&] { set.wake(); });
    EXPECT_EQ(0, set.wait(keys, 1, -1, &woken));
    EXPECT_TRUE(woken);
    waker.join();
    // Taken: the next wait is not woken by it again.
    EXPECT_EQ(0, set.wait(keys, 1, 0, &woken));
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
            void* keys[1];
            bool woken = false;
            EXPECT_EQ(0, set.wait(keys, 1, -1, &woken));
            EXPECT_TRUE(woken);
        });
    }
    set.endWaits();
    for (std::thread& waiter : waiters)
        waiter.join();
    void* keys[1];
    bool woken = false;
    EXPECT_EQ(0, set.wait(keys, 1, -1, &woken));
    EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace harvox::platform
