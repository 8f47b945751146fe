#include "paddriver/protocol/device/pen_data_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/testing/wait_until.h"

namespace {

using Hold = PenDataGuard::Hold;

bool reportGetsIn(PenDataGuard& guard)
{
    return Hold(guard, std::try_to_lock).held();
}

// A capture start meets a report being handled: it waits for the report to
// leave, reports arriving meanwhile are dropped, and once the start holds
// the guard they are still dropped until it leaves.
TEST(PenDataGuard, AStartWaitsForTheReportInsideAndNewReportsAreDropped)
{
    PenDataGuard guard;
    auto report = std::make_unique<Hold>(guard, std::try_to_lock);  // a report is being handled
    ASSERT_TRUE(report->held());
    EXPECT_FALSE(reportGetsIn(guard)) << "a second report at once";
    std::atomic<bool> started{false};
    std::atomic<bool> leave{false};
    std::thread start([&] {
        Hold hold(guard);
        started = true;
        while (!leave) {
            std::this_thread::yield();
        }
    });
    // The start cannot get in before the report leaves; reports that come
    // while it waits are dropped.
    EXPECT_FALSE(started.load());
    report.reset();
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return started.load(); }));
    EXPECT_FALSE(reportGetsIn(guard)) << "a report while the start holds the guard";
    leave = true;
    start.join();
    EXPECT_TRUE(reportGetsIn(guard)) << "reports are handled again";
}

// Two threads that change the capture at once (a start and a stop) take
// the guard one after the other instead of both waiting for ever.
TEST(PenDataGuard, TwoWaitersTakeItInTurn)
{
    PenDataGuard guard;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    const auto change = [&] {
        Hold hold(guard);
        most = std::max(most.load(), ++inside);
        --inside;
    };
    std::thread other;
    {
        Hold hold(guard);
        other = std::thread(change);
        most = std::max(most.load(), ++inside);
        --inside;
    }
    other.join();
    change();
    EXPECT_EQ(1, most.load());
    EXPECT_TRUE(reportGetsIn(guard));
}

// A throw inside the holder's scope leaves the guard.
TEST(PenDataGuard, AThrowLeavesTheGuard)
{
    PenDataGuard guard;
    EXPECT_THROW(
        {
            Hold hold(guard);
            throw std::runtime_error("the link failed");
        },
        std::runtime_error);
    EXPECT_TRUE(reportGetsIn(guard));
}

}  // namespace
