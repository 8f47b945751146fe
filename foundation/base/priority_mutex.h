#pragma once
// A re-entrant lock with two entrances. A thread at the entrance ahead gets
// it before every ordinary waiter, however many wait already, and while one
// waits there no thread at the ordinary entrance gets it. Within each
// entrance a free lock goes to whoever asks for it while it is free (a busy
// lock never waits idle for a woken thread to run); the waiters take turns
// in the order they came. Nothing is locked while its inner gate is held, so
// queued() may be asked under any other lock.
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
        std::condition_variable turn;
    };
    void enter(std::deque<Waiter*>& queue, const std::function<void()>* whileQueued);
    // The caller holds mGate: the waiter leaves its queue.
    static void leave(std::deque<Waiter*>& queue, Waiter& waiter);
    // The caller holds mGate: when the lock is free, wakes the first in turn.
    void wakeNext();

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
