#pragma once
// A thread of a ServerThreadPool's accept loop: it accepts clients and
// serves each one itself (ServerThreadPool::acceptAndServe).
#include <atomic>

#include "foundation/base/thread.h"
#include "foundation/net/server_thread_pool.h"

namespace de::quorvel::nubex {

class AcceptingThread : public Thread {
public:
    explicit AcceptingThread(ServerThreadPool& pool) : mPool(pool), mDone(false) {}

    void run() override
    {
        ServerThreadPool& pool = mPool;
        pool.acceptAndServe();
        mDone.store(true, std::memory_order_release);
        pool.threadFinished();
    }

    // Its run has returned: a join waits no longer than the thread's exit.
    bool isDone() const { return mDone.load(std::memory_order_acquire); }

private:
    ServerThreadPool& mPool;
    std::atomic<bool> mDone;
};

}  // namespace de::quorvel::nubex
