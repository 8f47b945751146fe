#include "paddriver/protocol/device/pen_data_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing/wait_until.h"

namespace {

// A capture start meets a report being handled: it waits for the report to
// leave, reports arriving meanwhile are dropped, and once the start holds
// the guard they are still dropped until it leaves.
TEST(PenDataGuard, AStartWaitsForTheReportInsideAndNewReportsAreDropped)
{
    PenDataGuard guard;
    ASSERT_TRUE(guard.tryEnter());  // a report is being handled
    EXPECT_FALSE(guard.tryEnter()) << "a second report at once";
    std::atomic<bool> started{false};
    std::thread start([&] {
        guard.enter();
        started = true;
    });
    // The start cannot get in before the report leaves; reports that come
    // while it waits are dropped.
    EXPECT_FALSE(started.load());
    guard.leave();
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return started.load(); }));
    start.join();
    EXPECT_FALSE(guard.tryEnter()) << "a report while the start holds the guard";
    guard.leave();
    EXPECT_TRUE(guard.tryEnter()) << "reports are handled again";
    guard.leave();
}

// Two threads that change the capture at once (a start and a stop) take
// the guard one after the other instead of both waiting for ever.
TEST(PenDataGuard, TwoWaitersTakeItInTurn)
{
    PenDataGuard guard;
    guard.enter();
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::thread other([&] {
        guard.enter();
        most = std::max(most.load(), ++inside);
        --inside;
        guard.leave();
    });
    most = std::max(most.load(), ++inside);
    --inside;
    guard.leave();
    other.join();
    EXPECT_EQ(1, most.load());
    EXPECT_TRUE(guard.tryEnter());
    guard.leave();
}

}  // namespace
