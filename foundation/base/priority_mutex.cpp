#include "foundation/base/priority_mutex.h"

#include "platform/threads/spin_pause.h"

namespace de::quorvel::nubex {

namespace {

// A few microseconds of tries before a thread queues.
constexpr int kSpins = 100;

}  // namespace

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
    if (mOwner.load(std::memory_order_relaxed) == self) {
        ++mDepth;
        return;
    }
    // Counted before anything else: from here no ordinary thread takes it.
    if (ahead)
        mComingAhead.fetch_add(1);
    // Free, it is taken at once, by whoever runs (handing it to a waiter
    // that must first be woken would leave it idle meanwhile, and a busy
    // lock would go only as fast as threads wake).
    if (!spinToTake(ahead))
        waitForTurn(ahead, whileQueued);
    if (ahead)
        mComingAhead.fetch_sub(1);
    mOwner.store(self, std::memory_order_relaxed);
    mDepth = 1;
    mHeld.lock();
}

bool PriorityMutex::tryTake(bool ahead)
{
    if (mTaken.load(std::memory_order_relaxed) || (!ahead && mComingAhead.load() != 0))
        return false;
    bool free = false;
    return mTaken.compare_exchange_strong(free, true);
}

bool PriorityMutex::spinToTake(bool ahead)
{
    for (int spin = 0; spin < kSpins; ++spin) {
        if (tryTake(ahead))
            return true;
        harvox::platform::spinPause();
    }
    return false;
}

void PriorityMutex::waitForTurn(bool ahead, const std::function<void()>* whileQueued)
{
    std::deque<Waiter*>& queue = ahead ? mAhead : mOrdinary;
    std::unique_lock<harvox::platform::SpinningMutex> gate(mGate);
    Waiter waiter;
    queue.push_back(&waiter);
    // Counted before the lock is tried again: a thread that leaves it after
    // that try sees the count and wakes the first in turn.
    mQueuedCount.fetch_add(1);
    if (tryTake(ahead)) {
        leave(queue, waiter);
        return;
    }
    if (whileQueued != nullptr) {
        gate.unlock();
        try {
            (*whileQueued)();
        } catch (...) {
            gate.lock();
            mComingAhead.fetch_sub(1);
            leave(queue, waiter);
            throw;
        }
        gate.lock();
    }
    waiter.turn.wait(gate, [&] { return queue.front() == &waiter && tryTake(ahead); });
    leave(queue, waiter);
}

void PriorityMutex::unlock()
{
    if (--mDepth > 0)
        return;
    mHeld.unlock();
    mOwner.store(std::thread::id(), std::memory_order_relaxed);
    mTaken.store(false);
    if (mQueuedCount.load() == 0)
        return;
    std::lock_guard<harvox::platform::SpinningMutex> gate(mGate);
    wakeNext();
}

void PriorityMutex::leave(std::deque<Waiter*>& queue, Waiter& waiter)
{
    mQueuedCount.fetch_sub(1);
    for (auto at = queue.begin(); at != queue.end(); ++at) {
        if (*at == &waiter) {
            queue.erase(at);
            break;
        }
    }
    // The next in this queue may now be the first in turn.
    wakeNext();
}

void PriorityMutex::wakeNext()
{
    // The first in turn: the first ahead, else the first ordinary one. It
    // takes the lock if it is still free when it runs, else waits on.
    std::deque<Waiter*>& queue = mAhead.empty() ? mOrdinary : mAhead;
    if (!mTaken.load() && !queue.empty()) {
        // Under the gate: the waiter cannot leave, and end, before this.
        queue.front()->turn.notify_one();
    }
}

PriorityMutex::Queued PriorityMutex::queued()
{
    std::lock_guard<harvox::platform::SpinningMutex> gate(mGate);
    return {mAhead.size(), mOrdinary.size()};
}

}  // namespace de::quorvel::nubex
