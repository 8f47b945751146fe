/*
 * Hands one lock to threads, to Waiter objects told by callback, or to a caller of tryLockFree.
 * mGate guards the queues and the record of who holds the lock. On unlock, passOn gives the lock
 * straight to the next in line while mTaken stays set, so no newcomer slips in between. A thread
 * is woken through its Place; a Waiter is told by tell after the gate is left, and if it declines,
 * the lock passes on again.
 */
#include "foundation/base/priority_mutex.h"

#include <algorithm>

namespace de::quorvel::nubex {

void PriorityMutex::lock()
{
    enter(false, nullptr);
}

void PriorityMutex::lockAhead(const std::function<void()>& whileQueued)
{
    enter(true, &whileQueued);
}

void PriorityMutex::enter(bool ahead, const std::function<void()>* whileQueued)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<Gate> gate(mGate);
    if (mTaken && mOwner == self) {
        ++mDepth;
        return;
    }
    if (mTaken) {
        waitForTurn(gate, ahead, whileQueued);
    } else {
        mTaken = true;
        mOwner = self;
        mDepth = 1;
        gate.unlock();
    }
    // Only thread owners take mHeld. unlock releases it before passing the lock on, so the next
    // owner does not wait here for the previous one.
    mHeld.lock();
}

void PriorityMutex::waitForTurn(std::unique_lock<Gate>& gate, bool ahead,
                                const std::function<void()>* whileQueued)
{
    Place place;
    place.thread = std::this_thread::get_id();
    std::deque<Place*>& queue = ahead ? mAhead : mOrdinary;
    queue.push_back(&place);
    gate.unlock();
    harvox::platform::ShortSlices wokenSoon;
    if (whileQueued != nullptr && *whileQueued) {
        try {
            (*whileQueued)();
        } catch (...) {
            // place is on this stack, so it must be out of the queue before the exception leaves.
            // If the grant has already come, passOn is called directly, because unlock would
            // release mHeld, which is not locked yet.
            Waiter* told = nullptr;
            gate.lock();
            if (place.granted)
                told = passOn();
            else
                leave(queue, place);
            gate.unlock();
            tell(told);
            throw;
        }
    }
    // passOn took it out of the queue and made the lock this thread's; it
    // touches the place no more once it has left turnLock.
    {
        std::unique_lock<std::mutex> waiting(place.turnLock);
        place.turn.wait(waiting, [&place] { return place.granted; });
    }
    // Given back as the thread leaves the lock: given back now, the kernel
    // could set another thread on while the lock waits for this one.
    mOwnerSlices.emplace(std::move(wokenSoon));
}

void PriorityMutex::unlock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::optional<harvox::platform::ShortSlices> slices;  // given back once the gate is left
    Waiter* told = nullptr;
    {
        std::lock_guard<Gate> gate(mGate);
        // mOwner is the empty id while a Waiter or a tryLockFree caller holds the lock, so such a
        // hold can be ended from another thread. For an owner thread, two locks give depth 2 and
        // only the second unlock passes the lock on.
        if (mOwner == self) {
            if (--mDepth > 0)
                return;
            mHeld.unlock();
            if (mOwnerSlices) {
                slices.emplace(std::move(*mOwnerSlices));
                mOwnerSlices.reset();
            }
        } else if (mHolder != nullptr) {
            mHolder->mState = Waiter::State::out;
            mHolder = nullptr;
        }
        told = passOn();
    }
    tell(told);
}

PriorityMutex::Waiter* PriorityMutex::passOn()
{
    mOwner = std::thread::id();
    mDepth = 0;
    mHolder = nullptr;
    // Ordinary places are served only while mAhead is empty: if A queues ordinarily and B then
    // queues ahead, B gets the lock first.
    std::deque<Place*>& queue = mAhead.empty() ? mOrdinary : mAhead;
    if (queue.empty()) {
        mTaken = false;
        return nullptr;
    }
    Place* next = queue.front();
    queue.pop_front();
    Waiter* waiter = next->waiter;
    mDepth = 1;
    if (waiter == nullptr) {
        mOwner = next->thread;
        // granted is written under both the gate and turnLock, as the waiting thread reads it
        // under turnLock and the path of a throwing whileQueued under the gate.
        std::lock_guard<std::mutex> waiting(next->turnLock);
        next->granted = true;
        next->turn.notify_one();
        return nullptr;
    }
    waiter->mState = Waiter::State::holding;
    mHolder = waiter;
    // A count, not a flag: the callback may unlock and queue the waiter again, so a second grant
    // can come before the first telling has ended.
    waiter->mTellings.fetch_add(1, std::memory_order_relaxed);
    return waiter;
}

void PriorityMutex::tell(Waiter* waiter)
{
    while (waiter != nullptr) {
        const bool taken = waiter->mGranted();
        Waiter* next = nullptr;
        bool awaited = false;
        {
            std::lock_guard<Gate> gate(mGate);
            if (!taken) {
                // Nothing of it ran: it held the lock until now.
                waiter->mState = Waiter::State::out;
                next = passOn();
            }
            // Taken, it may hold the lock still, have left it, or be queued
            // again: it is not touched after this.
            waiter->mTellings.fetch_sub(1, std::memory_order_release);
            awaited = mAwaitingTold > 0;
        }
        if (awaited)
            mTold.notify_all();
        waiter = next;
    }
}

void PriorityMutex::awaitTold(std::unique_lock<Gate>& gate, Waiter& waiter)
{
    ++mAwaitingTold;
    mTold.wait(gate, [&waiter] { return waiter.mTellings.load(std::memory_order_relaxed) == 0; });
    --mAwaitingTold;
}

PriorityMutex::Waiter::~Waiter()
{
    // mMutex is set only on queueing, so null means no telling ever started. A waiter still queued
    // has to be withdrawn beforehand, as its place is not removed here.
    if (mMutex != nullptr && mTellings.load(std::memory_order_acquire) != 0) {
        std::unique_lock<Gate> gate(mMutex->mGate);
        mMutex->awaitTold(gate, *this);
    }
}

bool PriorityMutex::lockOrQueue(Waiter& waiter, bool ahead)
{
    std::lock_guard<Gate> gate(mGate);
    if (!mTaken) {
        mTaken = true;
        mDepth = 1;
        mHolder = &waiter;
        waiter.mState = Waiter::State::holding;
        return true;
    }
    waiter.mPlace.waiter = &waiter;
    waiter.mMutex = this;
    waiter.mState = Waiter::State::queued;
    waiter.mAhead = ahead;
    (ahead ? mAhead : mOrdinary).push_back(&waiter.mPlace);
    return false;
}

bool PriorityMutex::tryLockFree()
{
    std::lock_guard<Gate> gate(mGate);
    if (mTaken) {
        return false;
    }
    mTaken = true;
    mDepth = 1;
    return true;
}

bool PriorityMutex::withdraw(Waiter& waiter)
{
    std::unique_lock<Gate> gate(mGate);
    // A telling in progress may still turn holding into out, so the state is read only afterwards.
    // Called from the waiter's own mGranted, this would wait forever. After true the lock is still
    // held and the caller has to unlock it.
    awaitTold(gate, waiter);
    switch (waiter.mState) {
    case Waiter::State::queued:
        leave(waiter.mAhead ? mAhead : mOrdinary, waiter.mPlace);
        waiter.mState = Waiter::State::out;
        return false;
    case Waiter::State::holding:
        return true;
    case Waiter::State::out:
        break;
    }
    return false;
}

void PriorityMutex::leave(std::deque<Place*>& queue, Place& place)
{
    // The place must still be in this queue, since erasing the end iterator is undefined.
    queue.erase(std::find(queue.begin(), queue.end(), &place));
}

PriorityMutex::Queued PriorityMutex::queued()
{
    std::lock_guard<Gate> gate(mGate);
    return {mAhead.size(), mOrdinary.size()};
}

}  // namespace de::quorvel::nubex
