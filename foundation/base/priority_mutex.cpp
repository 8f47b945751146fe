#include "foundation/base/priority_mutex.h"

namespace de::quorvel::nubex {

void PriorityMutex::lock()
{
    enter(mOrdinary, nullptr);
}

void PriorityMutex::lockAhead(const std::function<void()>& whileQueued)
{
    enter(mAhead, &whileQueued);
}

void PriorityMutex::enter(std::deque<Waiter*>& queue, const std::function<void()>* whileQueued)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> gate(mGate);
    if (mOwner == self) {
        ++mDepth;
        return;
    }
    // Nobody waits while the lock is free: a holder that leaves hands it on.
    if (mOwner == std::thread::id()) {
        mOwner = self;
        mDepth = 1;
    } else {
        Waiter waiter;
        waiter.thread = self;
        queue.push_back(&waiter);
        const auto myTurn = [&waiter] { return waiter.granted; };
        if (whileQueued != nullptr) {
            gate.unlock();
            try {
                (*whileQueued)();
            } catch (...) {
                // Queued all the same: the turn is taken and passed on.
                gate.lock();
                waiter.turn.wait(gate, myTurn);
                handOver();
                throw;
            }
            gate.lock();
        }
        waiter.turn.wait(gate, myTurn);
    }
    gate.unlock();
    mHeld.lock();
}

void PriorityMutex::unlock()
{
    std::lock_guard<std::mutex> gate(mGate);
    if (--mDepth > 0)
        return;
    mHeld.unlock();
    handOver();
}

void PriorityMutex::handOver()
{
    std::deque<Waiter*>& queue = mAhead.empty() ? mOrdinary : mAhead;
    if (queue.empty()) {
        mOwner = std::thread::id();
        return;
    }
    Waiter* next = queue.front();
    queue.pop_front();
    mOwner = next->thread;
    mDepth = 1;
    next->granted = true;
    // Under the gate: the waiter cannot return, and end, before this.
    next->turn.notify_one();
}

PriorityMutex::Queued PriorityMutex::queued()
{
    std::lock_guard<std::mutex> gate(mGate);
    return {mAhead.size(), mOrdinary.size()};
}

}  // namespace de::quorvel::nubex
