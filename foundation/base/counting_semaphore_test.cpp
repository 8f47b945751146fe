#include "foundation/base/counting_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/base/stopwatch.h"
#include "foundation/base/thread.h"

namespace nubex = de::quorvel::nubex;

TEST(CountingSemaphore, CountsReleases)
{
    nubex::CountingSemaphore semaphore;
    EXPECT_FALSE(semaphore.waitFor(0));
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.waitFor(0));
    EXPECT_FALSE(semaphore.waitFor(0));

    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release());
    EXPECT_EQ(0, semaphore.wait());
    EXPECT_EQ(0, semaphore.wait());
    EXPECT_FALSE(semaphore.waitFor(0));
}

TEST(CountingSemaphore, WaitForTimesOut)
{
    nubex::CountingSemaphore semaphore;
    nubex::Stopwatch watch(true);
    EXPECT_FALSE(semaphore.waitFor(40));
    EXPECT_GE(watch.getElapsed(), 40);
}

namespace {

// Waits once on a shared semaphore, with or without a time limit.
class Waiter : public nubex::Thread {
public:
    Waiter(nubex::CountingSemaphore& semaphore, int timeout) : mSemaphore(semaphore), mTimeout(timeout) {}

    void run() override { passed = mTimeout == 0 ? mSemaphore.wait() == 0 : mSemaphore.waitFor(mTimeout); }

    std::atomic<bool> passed{false};

private:
    nubex::CountingSemaphore& mSemaphore;
    int mTimeout;
};

}  // namespace

TEST(CountingSemaphore, EachReleaseLetsOneWaiterThrough)
{
    // 0: wait(); -1: waitFor without a limit; otherwise a generous limit.
    nubex::CountingSemaphore semaphore;
    Waiter first(semaphore, 0);
    Waiter second(semaphore, -1);
    Waiter third(semaphore, 10000);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(third.start());
    nubex::Thread::sleep(20);
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release());
    EXPECT_TRUE(semaphore.release());
    first.join();
    second.join();
    third.join();
    EXPECT_TRUE(first.passed);
    EXPECT_TRUE(second.passed);
    EXPECT_TRUE(third.passed);
    EXPECT_FALSE(semaphore.waitFor(0));
}
