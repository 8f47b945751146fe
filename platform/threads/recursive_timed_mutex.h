#pragma once
// A re-entrant lock with time-limited waits, built on a plain mutex and a
// condition variable. std::recursive_timed_mutex waits through
// pthread_mutex_clocklock, which ThreadSanitizer (as shipped with g++ 12)
// does not see: it then takes every unlock for the unlock of a free mutex
// and misses the order the lock gives. The waits here are on a condition
// variable, which it sees.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace harvox::platform {

class RecursiveTimedMutex {
public:
    RecursiveTimedMutex() = default;
    RecursiveTimedMutex(const RecursiveTimedMutex&) = delete;
    RecursiveTimedMutex& operator=(const RecursiveTimedMutex&) = delete;

    // Takes the lock, waiting at most timeoutMs; its holder takes it again
    // at once. False on time-out.
    bool tryLockFor(int timeoutMs)
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mLock);
        if (mDepth > 0 && mOwner == self) {
            ++mDepth;
            return true;
        }
        if (!mFree.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mDepth == 0; })) {
            return false;
        }
        mOwner = self;
        mDepth = 1;
        return true;
    }

    // Gives back one level; the holder's last unlock frees the lock.
    void unlock()
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (mDepth == 0 || mOwner != std::this_thread::get_id() || --mDepth > 0) {
                return;
            }
            mOwner = std::thread::id();
        }
        mFree.notify_one();
    }

private:
    std::mutex mLock;
    std::condition_variable mFree;
    std::thread::id mOwner;
    unsigned mDepth = 0;
};

}  // namespace harvox::platform
