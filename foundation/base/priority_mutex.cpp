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
    const bool ahead = &queue == &mAhead;
    std::unique_lock<std::mutex> gate(mGate);
    if (mOwner == self) {
        ++mDepth;
        return;
    }
    // Free, it is taken at once, by whoever runs (handing it to a waiter
    // that must first be woken would leave it idle meanwhile, and a busy
    // lock would go only as fast as threads wake); ordinary ones never take
    // it while one waits ahead.
    const auto mayTake = [&] { return mOwner == std::thread::id() && (ahead || mAhead.empty()); };
    if (!mayTake()) {
        Waiter waiter;
        queue.push_back(&waiter);
        if (whileQueued != nullptr) {
            gate.unlock();
            try {
                (*whileQueued)();
            } catch (...) {
                gate.lock();
                leave(queue, waiter);
                wakeNext();
                throw;
            }
            gate.lock();
        }
        waiter.turn.wait(gate, [&] { return queue.front() == &waiter && mayTake(); });
        leave(queue, waiter);
    }
    mOwner = self;
    mDepth = 1;
    gate.unlock();
    mHeld.lock();
}

void PriorityMutex::unlock()
{
    std::lock_guard<std::mutex> gate(mGate);
    if (--mDepth > 0)
        return;
    mHeld.unlock();
    mOwner = std::thread::id();
    wakeNext();
}

void PriorityMutex::leave(std::deque<Waiter*>& queue, Waiter& waiter)
{
    for (auto at = queue.begin(); at != queue.end(); ++at) {
        if (*at == &waiter) {
            queue.erase(at);
            return;
        }
    }
}

void PriorityMutex::wakeNext()
{
    // The first in turn: the first ahead, else the first ordinary one. It
    // takes the lock if it is still free when it runs, else waits on.
    std::deque<Waiter*>& queue = mAhead.empty() ? mOrdinary : mAhead;
    if (mOwner == std::thread::id() && !queue.empty()) {
        // Under the gate: the waiter cannot leave, and end, before this.
        queue.front()->turn.notify_one();
    }
}

PriorityMutex::Queued PriorityMutex::queued()
{
    std::lock_guard<std::mutex> gate(mGate);
    return {mAhead.size(), mOrdinary.size()};
}

}  // namespace de::quorvel::nubex
