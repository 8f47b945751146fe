#pragma once
// A lock for short sections that many threads take often: a thread that
// finds it held tries again a little while (the holder is usually out in
// well under a microsecond) before it sleeps in the system. Sleeping costs
// the waiter a context switch and the holder a system call to wake it;
// with tens of threads taking a lock a few times per request, those were
// most of the lock's cost. Built on std::mutex, so that ThreadSanitizer
// sees its order.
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
            if (mLock.try_lock()) {
                return;
            }
            spinPause();
        }
        mLock.lock();
    }
    bool try_lock() { return mLock.try_lock(); }
    void unlock() { mLock.unlock(); }

private:
    // About a microsecond of tries before the thread sleeps.
    static constexpr int kAttempts = 100;

    std::mutex mLock;
};

}  // namespace harvox::platform
