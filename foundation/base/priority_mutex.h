#pragma once
// A lock with two entrances. A waiter at the entrance ahead gets it before
// every ordinary waiter, however many wait already; within each entrance
// the waiters get it in the order they came, and a newcomer never takes it
// while anyone waits: the holder hands it to the first in turn as it leaves
// it (the lock is never free while anyone waits).
//
// A waiter is a thread (lock, lockAhead), which may take the lock again
// while it holds it, or a request that waits with no thread (Waiter), which
// is told when the lock is its. Everything is kept under one mutex,
// the gate, held for a few instructions at a time: nothing under it blocks
// or starts a thread (a waiter without a thread is told once it is left);
// queued() may be asked under any other lock.
//
// Each turn waits until the thread it passed to runs: on a busy processor
// everyone queued behind waits as long as each thread before him waits for
// a processor once woken. So a woken thread does not take the gate again,
// and a thread that waits asks for short time slices (it is then run soon
// after it is woken) until it leaves the lock.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/base/non_copyable.h"
#include "platform/threads/adaptive_mutex.h"
#include "platform/threads/short_slices.h"

namespace de::quorvel::nubex {

class PriorityMutex : private NonCopyable {
public:
    class Waiter;

private:
    // A place in a queue: a waiting thread, or a waiter without one. The
    // thread is told its turn under the place's own lock, so that it goes
    // on without waiting for the gate again: the holder that woke it made
    // the lock its already.
    struct Place {
        Waiter* waiter = nullptr;
        std::thread::id thread;
        bool granted = false;  // a thread's: set under the gate and turnLock
        std::mutex turnLock;
        std::condition_variable turn;
    };

public:
    // A place at either entrance for a holder without a thread.
    class Waiter : private NonCopyable {
    public:
        // granted is called when the lock passes to the waiter, on the
        // thread that passes it on (the one that leaves it), once that
        // thread has left the lock's gate: it may take locks that are not
        // held where this lock is left, and wake or start a thread, but must
        // not wait for long. The lock is the waiter's meanwhile; false
        // declines it: it passes on to the next in turn, and the waiter
        // holds nothing.
        explicit Waiter(std::function<bool()> granted) : mGranted(std::move(granted)) {}
        // Waits until a call of granted that runs has returned.
        ~Waiter();

    private:
        friend class PriorityMutex;
        std::function<bool()> mGranted;
        enum class State { out, queued, holding } mState = State::out;
        bool mAhead = false;
        Place mPlace;
        // The lock it was queued in, and its calls of granted that run (or
        // are about to): under the gate; the last thing a caller of granted
        // touches of the waiter.
        PriorityMutex* mMutex = nullptr;
        std::atomic<int> mTellings{0};
    };

    PriorityMutex() = default;
    // The ordinary entrance.
    void lock();
    // The entrance ahead. Once queued, while another holds the lock,
    // whileQueued runs (without the gate): the place to ask the holder to
    // finish. It runs at most once, and not at all when the lock is free or
    // the caller holds it already. When it throws, the caller leaves the
    // queue (or the lock, if it was passed to it meanwhile) and it passes on.
    void lockAhead(const std::function<void()>& whileQueued);
    // Left by its thread holder (as often as it took it) or for a waiter
    // that holds it: the first in turn gets it.
    void unlock();

    // The entrance (ahead or ordinary) for the waiter: true when the lock
    // was free and is the waiter's now; else the waiter is queued (false),
    // and granted is called once the lock is its.
    bool lockOrQueue(Waiter& waiter, bool ahead);
    // Takes the lock when it is free, for a holder without a thread (as
    // lockOrQueue does, with no waiter to make first): true when it is the
    // caller's now, which leaves it with unlock; false, with nothing
    // queued, while anyone holds it.
    bool tryLockFree();
    // The waiter gives up its place: true when it holds the lock (it was
    // granted already), which the caller then leaves; false when it was
    // queued (it is out of the queue now) or out. No call of granted runs
    // on return (one that runs is waited for).
    bool withdraw(Waiter& waiter);

    // How many wait at each entrance now.
    struct Queued {
        size_t ahead;
        size_t ordinary;
    };
    Queued queued();

private:
    // Held a few instructions at a time by every thread that comes or
    // leaves: a waiter spins a little before it sleeps.
    using Gate = harvox::platform::AdaptiveMutex;
    // Takes the lock for the calling thread at the entrance.
    void enter(bool ahead, const std::function<void()>* whileQueued);
    // Under the gate: the caller's thread waits in the queue until the
    // lock is its, running whileQueued once queued. Returns with the gate
    // released.
    void waitForTurn(std::unique_lock<Gate>& gate, bool ahead, const std::function<void()>* whileQueued);
    // Under the gate: the lock passes to the first in turn, or is free. A
    // waiting thread is woken; a waiter without a thread holds it from now
    // on and is returned, to be told once the gate is left (tell).
    [[nodiscard]] Waiter* passOn();
    // Outside the gate: tells the waiter that the lock passed to it; one
    // that declines passes it on to the next in turn.
    void tell(Waiter* waiter);
    // Under the gate: until no call of the waiter's granted runs.
    void awaitTold(std::unique_lock<Gate>& gate, Waiter& waiter);
    static void leave(std::deque<Place*>& queue, Place& place);

    Gate mGate;
    bool mTaken = false;
    // The thread that holds the lock (none: a waiter holds it, or nobody),
    // and how often it took it.
    std::thread::id mOwner{};
    int mDepth = 0;
    Waiter* mHolder = nullptr;  // the waiter without a thread that holds it
    // Those that wait for a call of granted to return (awaitTold).
    std::condition_variable_any mTold;
    size_t mAwaitingTold = 0;
    std::deque<Place*> mAhead;
    std::deque<Place*> mOrdinary;
    // Held by a thread holder, taken once its turn has come: what tools
    // that watch locks (ThreadSanitizer's lock order among them) see as
    // this lock. A waiter without a thread does not hold it.
    std::mutex mHeld;
    // The short slices a thread holder asked for while it waited: given
    // back when it leaves the lock. Only that thread touches them.
    std::optional<harvox::platform::ShortSlices> mOwnerSlices;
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
