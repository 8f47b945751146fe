#include "foundation/net/server_thread_pool.h"

#include <algorithm>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/thread.h"
#include "platform/base/memory_release.h"
#include "platform/threads/ticks.h"

namespace de::quorvel::nubex {

// Waits for finished connection threads and reaps them, and closes the
// connections that stay idle past their limits. Once connections stop
// ending for a moment (a burst is over), the memory they freed goes back to
// the system.
class ServerThreadUndertaker : public Thread {
public:
    explicit ServerThreadUndertaker(ServerThreadPool& pool) : mPool(pool), mEnd(false) {}

    void run() override
    {
        constexpr uint32_t kQuietMs = 1000;
        bool trimDue = false;
        uint32_t lastReap = 0;
        // Until the next idle connection reaches its limit (-1: none waits
        // with one); a thread that starts to wait with a limit wakes this one.
        int nextIdleLimit = -1;
        for (;;) {
            int wait = nextIdleLimit;
            if (trimDue) {
                const uint32_t quiet = harvox::platform::tickCount() - lastReap;
                const int left = quiet >= kQuietMs ? 0 : int(kQuietMs - quiet);
                wait = wait < 0 || left < wait ? left : wait;
            }
            const bool woken = mSemaphore.waitFor(wait);
            if (mEnd.load()) {
                return;
            }
            if (woken && mPool.reap()) {
                trimDue = true;
                lastReap = harvox::platform::tickCount();
            }
            nextIdleLimit = mPool.closeExpiredIdle();
            if (trimDue && harvox::platform::tickCount() - lastReap >= kQuietMs) {
                harvox::platform::releaseFreeMemory();
                trimDue = false;
            }
        }
    }


    void end()
    {
        mEnd.store(true);
        mSemaphore.release();
    }

    CountingSemaphore& semaphore() { return mSemaphore; }

private:
    ServerThreadPool& mPool;
    CountingSemaphore mSemaphore;
    std::atomic<bool> mEnd;
};

ServerThreadPool::ServerThreadPool() : mUndertaker(nullptr), mStopping(false) {}

ServerThreadPool::~ServerThreadPool()
{
    stop([] {});
}

int ServerThreadPool::startUndertaker()
{
    MutexLock lock(mLock);
    if (mStopping.load()) {
        return kIoStopped;
    }
    auto* undertaker = new ServerThreadUndertaker(*this);
    if (!undertaker->start()) {
        delete undertaker;
        return kIoError;
    }
    mUndertaker = undertaker;
    return kIoSuccess;
}

bool ServerThreadPool::adopt(ServerThread* thread)
{
    MutexLock lock(mLock);
    if (mStopping.load()) {
        delete thread;
        return true;
    }
    mThreads.push_back(thread);
    thread->setUndertakerSemaphore(mUndertaker != nullptr ? &mUndertaker->semaphore() : nullptr);
    if (!thread->start()) {
        mThreads.pop_back();
        delete thread;
        return false;
    }
    return true;
}

void ServerThreadPool::stop(const std::function<void()>& stopAccepting)
{
    mStopping.store(true);
    mRoom.release();
    ServerThreadUndertaker* undertaker = nullptr;
    {
        MutexLock lock(mLock);
        undertaker = mUndertaker;
        mUndertaker = nullptr;
    }
    if (undertaker != nullptr) {
        undertaker->end();
    }
    stopAccepting();
    {
        MutexLock lock(mLock);
        for (ServerThread* thread : mThreads) {
            thread->stopIfServing();
        }
        for (ServerThread* thread : mThreads) {
            thread->join();
            delete thread;
        }
        mThreads.clear();
    }
    if (undertaker != nullptr) {
        undertaker->join();
        delete undertaker;
    }
}

bool ServerThreadPool::isStopping() const
{
    return mStopping.load();
}

size_t ServerThreadPool::countServing()
{
    MutexLock lock(mLock);
    return static_cast<size_t>(
        std::count_if(mThreads.begin(), mThreads.end(), [](ServerThread* thread) { return !thread->isFinished(); }));
}

bool ServerThreadPool::waitForRoom(size_t limit)
{
    // A finished thread frees its place at once; the undertaker's release
    // after reaping only wakes the wait (the poll is a safety net).
    constexpr int kPollMs = 200;
    while (!mStopping.load()) {
        if (limit == 0 || countServing() < limit) {
            return true;
        }
        closeOldestIdle();
        mRoom.waitFor(kPollMs);
    }
    return false;
}

int ServerThreadPool::closeExpiredIdle()
{
    MutexLock lock(mLock);
    const uint32_t now = harvox::platform::tickCount();
    int64_t next = -1;
    for (ServerThread* thread : mThreads) {
        if (thread->closeIfIdle(now, true)) {
            continue;
        }
        const int64_t left = thread->idleLimitIn(now);
        if (left >= 0 && (next < 0 || left < next)) {
            next = left;
        }
    }
    // At least a millisecond: a limit reached in this instant is closed on
    // the next look, not spun on.
    return next < 0 ? -1 : int(std::max<int64_t>(next, 1));
}

void ServerThreadPool::closeOldestIdle()
{
    MutexLock lock(mLock);
    const uint32_t now = harvox::platform::tickCount();
    ServerThread* oldest = nullptr;
    int64_t longest = -1;
    for (ServerThread* thread : mThreads) {
        if (thread->isClosingAsIdle()) {
            return;  // its place comes free soon
        }
        const int64_t idle = thread->idleFor(now);
        if (idle > longest) {
            longest = idle;
            oldest = thread;
        }
    }
    if (oldest != nullptr) {
        oldest->closeIfIdle(now, false);
    }
}

bool ServerThreadPool::reap()
{
    bool reaped = false;
    {
        MutexLock lock(mLock);
        auto it = mThreads.begin();
        while (it != mThreads.end() && !mStopping.load()) {
            if ((*it)->isFinished()) {
                (*it)->join();
                delete *it;
                it = mThreads.erase(it);
                reaped = true;
            } else {
                ++it;
            }
        }
    }
    if (reaped) {
        mRoom.release();
    }
    return reaped;
}

}  // namespace de::quorvel::nubex
