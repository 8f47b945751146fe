// The pool's watch over idle connections, on the clock of tests: a thread
// that goes idle while the watcher looks is not taken for one idle past its
// limit, and the limits still hold.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "foundation/net/scripted_connection.h"
#include "foundation/net/server_thread_pool.h"
#include "platform/testing/thread_waits.h"
#include "platform/testing/wait_until.h"
#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {
namespace {

// A connection thread that runs what the test posts to it, on itself.
class CommandThread : public ServerThread {
public:
    CommandThread() : ServerThread(new testing::ScriptedConnection) {}

    void serve() override
    {
        std::unique_lock<std::mutex> hold(mLock);
        mThreadId = static_cast<uint32_t>(gettid());
        mChanged.notify_all();
        for (;;) {
            mChanged.wait(hold, [this] { return mEnd || mCommand; });
            if (mEnd) {
                return;
            }
            std::function<void()> command;
            command.swap(mCommand);
            mRunning = true;
            hold.unlock();
            command();
            hold.lock();
            mRunning = false;
            ++mDone;
            mChanged.notify_all();
        }
    }
    void stop() override
    {
        std::lock_guard<std::mutex> hold(mLock);
        mEnd = true;
        mChanged.notify_all();
    }

    void post(std::function<void()> command)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mCommand = std::move(command);
        mChanged.notify_all();
    }
    uint32_t threadId()
    {
        std::unique_lock<std::mutex> hold(mLock);
        mChanged.wait(hold, [this] { return mThreadId != 0; });
        return mThreadId;
    }
    int done()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mDone;
    }
    // Running its command and blocked on a lock there.
    bool blockedInCommand()
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            if (!mRunning) {
                return false;
            }
        }
        return harvox::testing::threadWaitsOnFutex(mThreadId);
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::function<void()> mCommand;
    uint32_t mThreadId = 0;
    bool mRunning = false;
    bool mEnd = false;
    int mDone = 0;
};

// The clock of tests. Reads from threads other than the known ones are the
// watcher's; the first one after a hook was set runs the hook, while the
// watcher looks.
std::atomic<uint32_t> gTicks{1000};
std::atomic<uint32_t> gKnownThreads[3];
std::atomic<int> gWatcherReads{0};
std::atomic<std::function<void()>*> gWatcherHook{nullptr};

uint32_t testTicks()
{
    const uint32_t now = gTicks.load();
    const uint32_t self = static_cast<uint32_t>(gettid());
    for (const std::atomic<uint32_t>& known : gKnownThreads) {
        if (known.load() == self) {
            return now;
        }
    }
    ++gWatcherReads;
    if (std::function<void()>* hook = gWatcherHook.exchange(nullptr)) {
        (*hook)();
    }
    return now;
}

class PoolIdleWatch : public ::testing::Test {
protected:
    void SetUp() override { harvox::platform::setTickSourceForTesting(testTicks); }
    void TearDown() override
    {
        mPool.reset();
        harvox::platform::setTickSourceForTesting(nullptr);
        gWatcherHook = nullptr;
        for (std::atomic<uint32_t>& known : gKnownThreads) {
            known = 0;
        }
    }

    std::unique_ptr<ServerThreadPool> mPool;
};

TEST_F(PoolIdleWatch, AThreadThatGoesIdleWhileTheWatcherLooksIsNotClosed)
{
    constexpr int32_t kLimitMs = 200;
    gTicks = 1000;
    gWatcherReads = 0;
    gKnownThreads[0] = static_cast<uint32_t>(gettid());
    mPool = std::make_unique<ServerThreadPool>();
    ASSERT_EQ(kIoSuccess, mPool->startUndertaker());
    auto* first = new CommandThread;
    auto* second = new CommandThread;
    ASSERT_TRUE(mPool->adopt(first));
    ASSERT_TRUE(mPool->adopt(second));
    gKnownThreads[1] = first->threadId();
    gKnownThreads[2] = second->threadId();

    // The first thread's wait wakes the watcher. While the watcher reads
    // the clock, the clock moves on a millisecond and the second thread
    // goes idle: it gets there, or waits for the watcher's lock.
    std::atomic<bool> hookRan{false};
    std::function<void()> hook = [&] {
        gTicks = 1001;
        second->post([&] { second->awaitRequest(kLimitMs, true); });
        harvox::testing::waitUntil([&] { return second->done() == 1 || second->blockedInCommand(); });
        hookRan = true;
    };
    gWatcherHook = &hook;
    first->post([&] { first->awaitRequest(kLimitMs, true); });
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return hookRan && second->done() == 1; }));

    // The watcher looks again (at the first thread's deadline, in real
    // time): neither has been idle for its limit on the clock of tests.
    const int reads = gWatcherReads.load();
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return gWatcherReads.load() > reads; }));
    EXPECT_FALSE(second->isClosingAsIdle());
    EXPECT_FALSE(first->isClosingAsIdle());

    // Once the clock passes both deadlines, both are closed.
    gTicks = 1000 + kLimitMs + 1;
    EXPECT_TRUE(harvox::testing::waitUntil([&] { return first->isClosingAsIdle() && second->isClosingAsIdle(); }));
}

}  // namespace
}  // namespace de::quorvel::nubex
