#include "platform/threads/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/testing/wait_until.h"

namespace harvox::platform {
namespace {

// A thread that computes runs or waits for a processor; one asleep in a
// wait does neither; one that is gone is neither.
TEST(ThreadState, RunnableOnlyWhileItComputes)
{
    EXPECT_TRUE(isThreadRunnable(currentThreadId()));

    std::mutex lock;
    std::condition_variable changed;
    bool spin = false;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> id{0};
    std::thread worker([&] {
        id = currentThreadId();
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return spin; });
        }
        while (!done.load()) {
        }
    });
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return id.load() != 0 && !isThreadRunnable(id.load()); }));
    {
        std::lock_guard<std::mutex> hold(lock);
        spin = true;
    }
    changed.notify_one();
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return isThreadRunnable(id.load()); }));
    done = true;
    worker.join();
    EXPECT_FALSE(isThreadRunnable(id.load()));
}

}  // namespace
}  // namespace harvox::platform
