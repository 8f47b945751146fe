#include "foundation/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/stopwatch.h"

namespace nubex = de::quorvel::nubex;

namespace {

// Counts its runs and notes the id it ran under; each run waits until the
// test lets it finish.
class GatedThread : public nubex::Thread {
public:
    void run() override
    {
        runId = nubex::Thread::getCurrentId();
        ++runs;
        entered.release();
        gate.wait();
    }

    std::atomic<int> runs{0};
    std::atomic<uint32_t> runId{0};
    nubex::CountingSemaphore entered;
    nubex::CountingSemaphore gate;
};

}  // namespace

TEST(Thread, StartsOnceAndAgainAfterJoin)
{
    GatedThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.entered.waitFor(10000));
    EXPECT_FALSE(thread.start());  // already started: nothing new is created
    thread.gate.release();
    thread.join();
    EXPECT_EQ(1, thread.runs);

    thread.gate.release();
    ASSERT_TRUE(thread.start());
    thread.join();
    EXPECT_EQ(2, thread.runs);
}

TEST(Thread, JoinOfAThreadNeverStartedReturns)
{
    GatedThread thread;
    thread.join();
    EXPECT_EQ(0, thread.runs);
}

TEST(Thread, StackSizes)
{
    // 0 is the default; a size below the system's minimum is raised to it.
    for (size_t size : {size_t(0), size_t(1), size_t(256 * 1024)}) {
        SCOPED_TRACE(size);
        GatedThread thread;
        thread.gate.release();
        ASSERT_TRUE(thread.start(size));
        thread.join();
        EXPECT_EQ(1, thread.runs);
    }
    if (std::numeric_limits<size_t>::max() > UINT32_MAX) {
        GatedThread thread;
        EXPECT_FALSE(thread.start(size_t(UINT32_MAX) + 1));
        thread.join();
        EXPECT_EQ(0, thread.runs);
    }
}

TEST(Thread, RunsUnderItsOwnId)
{
    GatedThread thread;
    thread.gate.release();
    ASSERT_TRUE(thread.start());
    thread.join();
    EXPECT_NE(0u, thread.runId.load());
    EXPECT_NE(nubex::Thread::getCurrentId(), thread.runId.load());
    EXPECT_EQ(nubex::Thread::getCurrentId(), nubex::Thread::getCurrentId());
}

namespace {

// Touches nothing of itself after telling that it ran.
class Signalling : public nubex::Thread {
public:
    explicit Signalling(nubex::CountingSemaphore& done) : mDone(done) {}
    void run() override { mDone.release(); }

private:
    nubex::CountingSemaphore& mDone;
};

}  // namespace

TEST(Thread, DestroyingAThreadWhoseRunReturnedLetsItGo)
{
    nubex::CountingSemaphore done;
    auto* thread = new Signalling(done);
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(done.waitFor(10000));
    delete thread;  // without join: the system thread is let go, nothing leaks
}

TEST(Thread, Sleep)
{
    nubex::Stopwatch watch(true);
    EXPECT_TRUE(nubex::Thread::sleep(0));
    EXPECT_TRUE(nubex::Thread::sleep(-5));
    EXPECT_TRUE(nubex::Thread::sleep(30));
    EXPECT_GE(watch.getElapsed(), 30);
}

TEST(Thread, TimedJoinWaitsOnlyForAStartedThread)
{
    GatedThread thread;
    EXPECT_TRUE(thread.timedJoin(0));  // never started
    EXPECT_EQ(thread.getId(), 0u);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.entered.waitFor(10000));
    EXPECT_EQ(thread.getId(), thread.runId.load());
    EXPECT_FALSE(thread.timedJoin(0));
    EXPECT_FALSE(thread.timedJoin(20));
    thread.gate.release();
    EXPECT_TRUE(thread.timedJoin(60000));
    EXPECT_TRUE(thread.timedJoin(0));  // joined: nothing left to wait for
    ASSERT_TRUE(thread.start());       // and it may start again
    thread.gate.release();
    EXPECT_TRUE(thread.timedJoin(60000));
}

TEST(Thread, PrioritiesAreWindowsLevels)
{
    GatedThread thread;
    EXPECT_FALSE(thread.setPriority(-1));  // not started
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.entered.waitFor(10000));
    EXPECT_EQ(thread.getPriority(), 0);
    for (int level : {-15, -2, -1}) {  // lowering needs no privilege
        EXPECT_TRUE(thread.setPriority(level)) << level;
        EXPECT_EQ(thread.getPriority(), level);
    }
    EXPECT_FALSE(thread.setPriority(3));
    EXPECT_FALSE(thread.setPriority(-16));
    EXPECT_EQ(thread.getPriority(), -1);  // a refused value changes nothing
    thread.gate.release();
    thread.join();
}

namespace {

class ExitingThread : public nubex::Thread {
public:
    void run() override
    {
        before = true;
        nubex::Thread::exit();
    }
    std::atomic<bool> before{false};
};

}  // namespace

TEST(Thread, ExitEndsTheThread)
{
    ExitingThread thread;
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.timedJoin(60000));
    EXPECT_TRUE(thread.before);
}
