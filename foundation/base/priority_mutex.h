#pragma once
// A re-entrant lock with two entrances. A thread at the entrance ahead gets
// it before every ordinary waiter, however many wait already, and while one
// waits there no thread at the ordinary entrance gets it. Within each
// entrance a free lock goes to whoever asks for it while it is free (a busy
// lock never waits idle for a woken thread to run); the waiters take turns
// in the order they came. Nothing is locked while its inner gate is held, so
// queued() may be asked under any other lock.
//
// Taking and leaving a lock nobody waits for touches only atomics, and a
// thread that finds it held tries again for a few microseconds before it
// queues: held for a few microseconds at a time by hundreds of threads, a
// lock that queued at once went only as fast as a woken thread runs, and its
// gate was held across each wake-up.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/base/non_copyable.h"
#include "platform/threads/spinning_mutex.h"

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
        std::condition_variable_any turn;
    };
    void enter(bool ahead, const std::function<void()>* whileQueued);
    // Takes the lock if it is free and, at the ordinary entrance, nobody
    // comes ahead.
    bool tryTake(bool ahead);
    bool spinToTake(bool ahead);
    // Queues the caller until its turn, with whileQueued run once queued.
    void waitForTurn(bool ahead, const std::function<void()>* whileQueued);
    // The caller holds mGate: the waiter leaves its queue.
    void leave(std::deque<Waiter*>& queue, Waiter& waiter);
    // The caller holds mGate: when the lock is free, wakes the first in turn.
    void wakeNext();

    std::atomic<bool> mTaken{false};
    // Written by each thread as it takes the lock and before it leaves it:
    // only the holder ever finds its own id here.
    std::atomic<std::thread::id> mOwner{};
    int mDepth = 0;  // the holder's alone
    // Threads at the entrance ahead that do not hold the lock yet: while
    // there are any, ordinary ones do not take it.
    std::atomic<size_t> mComingAhead{0};
    // Threads in either queue: a thread that leaves the lock takes the gate
    // only when there are any to wake.
    std::atomic<size_t> mQueuedCount{0};

    // Guards the queues: held for a few instructions at a time, by a thread
    // that leaves the lock while waiters wake and take it, so a waiter spins
    // for it rather than sleep (each sleep cost a system call on both sides).
    harvox::platform::SpinningMutex mGate;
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
