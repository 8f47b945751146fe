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
            gate.lock();
            if (place.granted)
                passOn();
            else
                leave(queue, place);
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
    std::lock_guard<Gate> gate(mGate);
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
    passOn();
}

void PriorityMutex::passOn()
{
    mOwner = std::thread::id();
    mDepth = 0;
    mHolder = nullptr;
    for (;;) {
        std::deque<Place*>& queue = mAhead.empty() ? mOrdinary : mAhead;
        if (queue.empty()) {
            mTaken = false;
            return;
        }
        Place* next = queue.front();
        queue.pop_front();
        Waiter* waiter = next->waiter;
        if (waiter == nullptr) {
            mOwner = next->thread;
            mDepth = 1;
            std::lock_guard<std::mutex> waiting(next->turnLock);
            next->granted = true;
            next->turn.notify_one();
            return;
        }
        if (waiter->mGranted()) {
            waiter->mState = Waiter::State::holding;
            mHolder = waiter;
            mDepth = 1;
            return;
        }
        waiter->mState = Waiter::State::out;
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
    std::lock_guard<Gate> gate(mGate);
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
    queue.erase(std::find(queue.begin(), queue.end(), &place));
}

PriorityMutex::Queued PriorityMutex::queued()
{
    std::lock_guard<Gate> gate(mGate);
    return {mAhead.size(), mOrdinary.size()};
}

}  // namespace de::quorvel::nubex
