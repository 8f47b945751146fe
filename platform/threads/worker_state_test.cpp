#include "platform/threads/worker_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/threads/poll_wait.h"

namespace harvox::platform {
namespace {

enum : uint32_t { kRunning = 0x01, kStop = 0x02, kEnded = 0x04 };

constexpr int kGenerousMs = 30000;

bool wakeEventSet(const WorkerState& state)
{
    WaitItem item{state.wakeEvent(), kWaitReadable, 0};
    return waitForAny(&item, 1, 0) == 1;
}

// A worker as the carriers run one: it reports running, waits for a stop on
// its wake event, and reports its end.
TEST(WorkerState, OwnerAndThreadMeetOnTheirFlags)
{
    WorkerState state(true);
    ASSERT_GE(state.wakeEvent(), 0);
    std::thread worker([&state] {
        state.change(kRunning);
        while (!state.any(kStop)) {
            WaitItem item{state.wakeEvent(), kWaitReadable, 0};
            waitForAny(&item, 1, -1);
            state.clearWake();
        }
        state.change(kEnded, kRunning);
    });
    EXPECT_TRUE(state.waitForAny(kRunning | kEnded, kGenerousMs));
    EXPECT_FALSE(wakeEventSet(state)) << "the thread's own change woke it";
    state.request(kStop);
    EXPECT_TRUE(state.waitForAny(kEnded, kGenerousMs));
    worker.join();
    EXPECT_EQ(kStop | kEnded, state.flags());

    state.reset();
    EXPECT_EQ(0u, state.flags());
    state.wake();
    state.reset(kRunning);
    EXPECT_EQ(kRunning, state.flags());
    EXPECT_FALSE(wakeEventSet(state)) << "a new run starts without the last run's wake";
}

TEST(WorkerState, WaitEndsAtItsTimeOutWhenNothingChanges)
{
    WorkerState state;
    EXPECT_EQ(-1, state.wakeEvent());
    state.wake();  // without an event: nothing to signal
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(state.waitForAny(kEnded, 20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_TRUE(state.waitUntil([](uint32_t f) { return f == 0; }, 0));
}

// State kept beside the flags: notify() after the change wakes a waiter
// that tests it, without any flag changing.
TEST(WorkerState, NotifyWakesAWaitOnStateBesideTheFlags)
{
    WorkerState state;
    std::atomic<int> connection{0};
    std::thread owner([&] {
        connection = 2;
        state.notify();
    });
    EXPECT_TRUE(state.waitUntil([&](uint32_t) { return connection.load() != 0; }, kGenerousMs));
    owner.join();
    EXPECT_EQ(0u, state.flags());
}

// State guarded by the owner's own lock: the wait reads it under that
// lock, and the owner changes it under the lock and notifies after leaving
// it, many times over while the waiter looks (under ThreadSanitizer a
// notify inside the lock would show as a lock-order inversion).
TEST(WorkerState, ATestUnderItsOwnersLockSeesEveryChange)
{
    WorkerState state;
    std::mutex queueLock;
    int queued = 1000;
    std::thread owner([&] {
        for (bool more = true; more;) {
            {
                std::lock_guard<std::mutex> lock(queueLock);
                more = --queued > 0;
            }
            state.notify();
        }
    });
    for (int seen = 1000; seen > 0;) {
        ASSERT_TRUE(state.waitUntil(queueLock, [&](uint32_t) { return queued < seen; }, kGenerousMs));
        std::lock_guard<std::mutex> lock(queueLock);
        seen = queued;
    }
    owner.join();
}

}  // namespace
}  // namespace harvox::platform
