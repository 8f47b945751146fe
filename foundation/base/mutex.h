#pragma once
// Re-entrant lock and its scoped holder: a thread that holds a Mutex may lock
// it again and must unlock it as often.
#include <mutex>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class Mutex : private NonCopyable {
public:
    Mutex() = default;
    void lock() { mMutex.lock(); }
    void unlock() { mMutex.unlock(); }
    // Never blocks: true when the lock was taken (also again by its holder),
    // false while another thread holds it.
    bool tryLock() { return mMutex.try_lock(); }

private:
    std::recursive_mutex mMutex;
};

class MutexLock : private NonCopyable {
public:
    explicit MutexLock(Mutex& mutex) : mMutex(&mutex), mOwns(true) { mMutex->lock(); }
    ~MutexLock()
    {
        if (mOwns) {
            mOwns = false;
            mMutex->unlock();
        }
    }

private:
    Mutex* mMutex;
    bool mOwns;
};

}  // namespace de::quorvel::nubex
