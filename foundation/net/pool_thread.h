#pragma once
// A thread of a ServerThreadPool: it accepts and admits clients
// (ServerThreadPool::acceptClients), or serves as one of the serving set
// (ServerThreadPool::work).
#include <atomic>
#include <cstdint>

#include "foundation/base/thread.h"
#include "foundation/net/server_thread_pool.h"
#include "platform/threads/thread.h"
#include "platform/threads/thread_name.h"

namespace de::quorvel::nubex {

class PoolThread : public Thread {
public:
    // It starts with the turn, a serving one counted in the set already.
    PoolThread(ServerThreadPool& pool, PoolTurn turn) : mPool(pool), mTurn(turn), mDone(false) {}

    void run() override
    {
        harvox::platform::nameThisThread(ServerThreadPool::kThreadName);
        mKernelId.store(harvox::platform::currentThreadId(), std::memory_order_release);
        ServerThreadPool& pool = mPool;
        if (mTurn == PoolTurn::accept) {
            pool.acceptClients();
        } else {
            sCurrent = this;
            BlockingWork::observeThisThread(&pool);
            pool.work();
            BlockingWork::observeThisThread(nullptr);
            sCurrent = nullptr;
        }
        mDone.store(true, std::memory_order_release);
        pool.threadFinished();
    }

    // Its run has returned: a join waits no longer than the thread's exit.
    bool isDone() const { return mDone.load(std::memory_order_acquire); }

    // The serving thread that calls, if it is one.
    static PoolThread* current() { return sCurrent; }
    // Whether it is a thread of the serving set that serves now (neither in
    // accept, nor in blocking work, nor ended).
    bool isServing() const { return mTurn != PoolTurn::accept && !mBlocking.load() && !isDone(); }
    // Its kernel id, 0 until it runs: whether it runs or waits for a
    // processor is then its kernel's to tell.
    uint32_t kernelId() const { return mKernelId.load(std::memory_order_acquire); }
    void setBlocking(bool blocking) { mBlocking.store(blocking); }

    // The readiness set it owns, if any: its own and the pool's, under the
    // pool's loop lock; read by the thread itself without it.
    ServerThreadPool::ServingSlot* slot = nullptr;

private:
    static inline thread_local PoolThread* sCurrent = nullptr;

    ServerThreadPool& mPool;
    const PoolTurn mTurn;
    std::atomic<bool> mDone;
    std::atomic<uint32_t> mKernelId{0};
    std::atomic<bool> mBlocking{false};  // in blocking work (BlockingWork)
};

}  // namespace de::quorvel::nubex
