#pragma once
// A re-entrant lock with two entrances. Threads at the ordinary entrance get
// the lock one after another in the order they came. A thread at the
// entrance ahead gets it before every ordinary waiter, however many wait
// already, and while one waits there no ordinary waiter gets it; those ahead,
// too, take turns in the order they came. The holder hands the lock to the
// next in turn as it leaves, so no newcomer takes it in between. Nothing is
// locked while its inner gate is held, so queued() may be asked under any
// other lock.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class PriorityMutex : private NonCopyable {
public:
    PriorityMutex() = default;
    // The ordinary entrance.
    void lock();
    // The entrance ahead. Once queued, while another thread holds the lock,
    // whileQueued runs (without the lock): the place to ask the holder to
    // finish. It runs at most once, and not at all when the lock is free or
    // the caller holds it already.
    void lockAhead(const std::function<void()>& whileQueued);
    void unlock();
    // How many threads wait at each entrance now.
    struct Queued {
        size_t ahead;
        size_t ordinary;
    };
    Queued queued();

private:
    struct Waiter {
        std::thread::id thread;
        std::condition_variable turn;
        bool granted = false;
    };
    void enter(std::deque<Waiter*>& queue, const std::function<void()>* whileQueued);
    // The caller holds mGate and the lock is left: the next in turn holds it.
    void handOver();

    std::mutex mGate;  // guards the members below
    std::thread::id mOwner;
    int mDepth = 0;
    std::deque<Waiter*> mAhead;
    std::deque<Waiter*> mOrdinary;
    // Held by the holder, taken only once its turn has come: what tools that
    // watch locks (ThreadSanitizer's lock order among them) see as this lock.
    std::mutex mHeld;
};

// Holds a PriorityMutex, taken at the ordinary entrance, for its scope.
class PriorityMutexLock : private NonCopyable {
public:
    explicit PriorityMutexLock(PriorityMutex& mutex) : mMutex(mutex) { mMutex.lock(); }
    ~PriorityMutexLock() { mMutex.unlock(); }

private:
    PriorityMutex& mMutex;
};

}  // namespace de::quorvel::nubex
