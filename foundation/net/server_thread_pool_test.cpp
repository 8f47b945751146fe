// The pool's watch over idle connections, on the clock of tests: a thread
// that goes idle while the watcher looks is not taken for one idle past its
// limit, and the limits still hold.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/net/scripted_connection.h"
#include "foundation/net/server_thread_pool.h"
#include "platform/testing/thread_waits.h"
#include "platform/testing/wait_until.h"
#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {
namespace {

// A connection served request by request, whose requests are what the test
// posts: each runs on its thread, with the report of its request, and the
// connection then waits again (idle for limitMs after an answer).
class CommandThread : public ServedConnection {
public:
    using Command = std::function<void(RequestReport&)>;

    explicit CommandThread(int32_t limitMs) : ServedConnection(new testing::ScriptedConnection), mLimitMs(limitMs) {}

    void serve() override
    {
        RequestLimits limits;
        limits.keepAliveMs = mLimitMs;
        serveRequests(std::make_unique<Requests>(*this), limits);
    }
    void stop() override
    {
        std::lock_guard<std::mutex> hold(mLock);
        mEnd = true;
        mChanged.notify_all();
    }

    void post(Command command)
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
    // The waits for a request that are over.
    int waits()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mWaits;
    }
    // Between a command and its next wait's end, blocked on a lock.
    bool blockedAfterCommand()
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
    // The loop's handler: the posted commands, kept in the thread object,
    // which stop reaches also while the loop ends.
    class Requests : public RequestHandler {
    public:
        explicit Requests(CommandThread& thread) : mThread(thread) {}
        bool hasBuffered() override { return false; }
        bool serveRequest(RequestReport& report) override { return mThread.runCommand(report); }

    private:
        CommandThread& mThread;
    };

    // The next posted command, run as a request: false once stopped.
    bool runCommand(RequestReport& report)
    {
        std::unique_lock<std::mutex> hold(mLock);
        mThreadId = static_cast<uint32_t>(gettid());
        mRunning = false;
        ++mWaits;
        mChanged.notify_all();
        mChanged.wait(hold, [this] { return mEnd || mCommand; });
        if (mEnd) {
            return false;
        }
        Command command;
        command.swap(mCommand);
        mRunning = true;
        hold.unlock();
        command(report);
        return true;
    }

    const int32_t mLimitMs;
    std::mutex mLock;
    std::condition_variable mChanged;
    Command mCommand;
    uint32_t mThreadId = 0;
    bool mRunning = false;
    bool mEnd = false;
    int mWaits = 0;
};

// One request, answered: the connection then waits for the next.
void answerOne(RequestReport& report)
{
    report.requestBegins();
    report.requestComplete();
    report.answerSent();
}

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
    auto* first = new CommandThread(kLimitMs);
    auto* second = new CommandThread(kLimitMs);
    ASSERT_TRUE(mPool->adopt(first));
    ASSERT_TRUE(mPool->adopt(second));
    gKnownThreads[1] = first->threadId();
    gKnownThreads[2] = second->threadId();

    // The first wait of each has no limit. The first thread's wait after an
    // answer wakes the watcher. While the watcher reads the clock, the clock
    // moves on a millisecond and the second thread answers and goes idle:
    // it gets there, or waits for the watcher's lock.
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return first->waits() == 1 && second->waits() == 1; }));
    std::atomic<bool> hookRan{false};
    std::function<void()> hook = [&] {
        gTicks = 1001;
        second->post(answerOne);
        harvox::testing::waitUntil([&] { return second->waits() == 2 || second->blockedAfterCommand(); });
        hookRan = true;
    };
    gWatcherHook = &hook;
    first->post(answerOne);
    ASSERT_TRUE(harvox::testing::waitUntil([&] { return hookRan && second->waits() == 2; }));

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
