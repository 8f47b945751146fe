#pragma once
// A lock for short sections that many threads take often: a thread that
// finds it held tries again a little while (the holder is usually out in
// well under a microsecond) before it sleeps in the system. Sleeping costs
// the waiter a context switch and the holder a system call to wake it;
// with tens of threads taking a lock a few times per request, those were
// most of the lock's cost. Built on std::mutex, so that ThreadSanitizer
// sees its order.
//
// While it is held, the others only read a flag of its own (mHeld) and try
// the lock once it looks free: an attempt writes the lock's memory, and
// attempts many threads made over and over kept moving it from core to
// core, slowing the holder too (its unlock writes there).
#include <atomic>
#include <mutex>

#include "platform/threads/spin_pause.h"

namespace harvox::platform {

class SpinningMutex {
public:
    SpinningMutex() = default;
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock()
    {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (!mHeld.load(std::memory_order_relaxed) && try_lock()) {
                return;
            }
            spinPause();
        }
        mLock.lock();
        mHeld.store(true, std::memory_order_relaxed);
    }
    bool try_lock()
    {
        if (!mLock.try_lock()) {
            return false;
        }
        mHeld.store(true, std::memory_order_relaxed);
        return true;
    }
    void unlock()
    {
        mHeld.store(false, std::memory_order_relaxed);
        mLock.unlock();
    }

private:
    // About a microsecond of tries before the thread sleeps.
    static constexpr int kAttempts = 100;

    std::mutex mLock;
    std::atomic<bool> mHeld{false};
};

}  // namespace harvox::platform
