#pragma once
// A thread of a ServerThreadPool: it accepts clients and serves each one
// itself, and serves connections whose next request has come in
// (ServerThreadPool::work).
#include <atomic>

#include "foundation/base/thread.h"
#include "foundation/net/server_thread_pool.h"

namespace de::quorvel::nubex {

class PoolThread : public Thread {
public:
    // accepting: it starts with a turn in accept, counted already.
    PoolThread(ServerThreadPool& pool, bool accepting) : mPool(pool), mAccepting(accepting), mDone(false) {}

    void run() override
    {
        ServerThreadPool& pool = mPool;
        pool.work(mAccepting);
        mDone.store(true, std::memory_order_release);
        pool.threadFinished();
    }

    // Its run has returned: a join waits no longer than the thread's exit.
    bool isDone() const { return mDone.load(std::memory_order_acquire); }

private:
    ServerThreadPool& mPool;
    const bool mAccepting;
    std::atomic<bool> mDone;
};

}  // namespace de::quorvel::nubex
