#include "foundation/net/server_thread_pool.h"

#include <algorithm>

#include "foundation/base/counting_semaphore.h"
#include "foundation/base/thread.h"

namespace de::quorvel::nubex {

// Waits for finished connection threads and reaps them.
class ServerThreadUndertaker : public Thread {
public:
    explicit ServerThreadUndertaker(ServerThreadPool& pool) : mPool(pool), mEnd(false) {}

    void run() override
    {
        for (;;) {
            mSemaphore.wait();
            if (mEnd.load()) {
                return;
            }
            mPool.reap();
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

void ServerThreadPool::reap()
{
    MutexLock lock(mLock);
    auto it = mThreads.begin();
    while (it != mThreads.end() && !mStopping.load()) {
        if ((*it)->isFinished()) {
            (*it)->join();
            delete *it;
            it = mThreads.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace de::quorvel::nubex
