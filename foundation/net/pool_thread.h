#pragma once
// A thread of a ServerThreadPool: it accepts and admits clients
// (ServerThreadPool::acceptClients), or serves as one of the serving set
// (ServerThreadPool::work).
#include <atomic>

#include "foundation/base/thread.h"
#include "foundation/net/server_thread_pool.h"
#include "platform/threads/thread_name.h"

namespace de::quorvel::nubex {

class PoolThread : public Thread {
public:
    // It starts with the turn, counted already.
    PoolThread(ServerThreadPool& pool, PoolTurn turn) : mPool(pool), mTurn(turn), mDone(false) {}

    void run() override
    {
        harvox::platform::nameThisThread(ServerThreadPool::kThreadName);
        ServerThreadPool& pool = mPool;
        if (mTurn == PoolTurn::accept) {
            pool.acceptClients();
        } else {
            BlockingWork::observeThisThread(&pool);
            pool.work(mTurn);
            BlockingWork::observeThisThread(nullptr);
        }
        mDone.store(true, std::memory_order_release);
        pool.threadFinished();
    }

    // Its run has returned: a join waits no longer than the thread's exit.
    bool isDone() const { return mDone.load(std::memory_order_acquire); }

private:
    ServerThreadPool& mPool;
    const PoolTurn mTurn;
    std::atomic<bool> mDone;
};

}  // namespace de::quorvel::nubex
