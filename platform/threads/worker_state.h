#pragma once
// The state of a worker thread that its owner and the thread share: flag
// bits that either side sets and clears (run, stop, pause, ended, ...), a
// wait until the flags pass a test, and a wake event that ends the thread's
// own wait on descriptors (waitForAny) the moment the owner asks for
// something. Every change wakes the flag waiters; the wake event is signalled
// only by wake() and request(), so the thread's own changes never wake it.
//
// Owners that keep more state than the flags (a connection state, a queue)
// change it and then call notify(), after which a waitUntil() whose test
// reads that state sees the change.
//
// Locks: a test runs under the state's lock, so any lock taken inside it
// would come after that one. A test therefore takes no lock itself: it
// reads the flags and atomics only, or it reads state guarded by the one
// lock of its owner that it names to waitUntil (the test lock), which the
// wait takes after the state's lock. The owner never calls change(),
// reset(), request(), notify() or a wait of this state while it holds that
// test lock: it changes its state under the lock, leaves it, then calls
// notify(). (Under ThreadSanitizer a notify() under the test lock shows as
// a lock-order inversion.)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace harvox::platform {

class WorkerState {
public:
    // withWakeEvent: make the wake event (a thread that waits on descriptors);
    // wakeEvent() is -1 when none could be made (errno tells why).
    explicit WorkerState(bool withWakeEvent = false);
    ~WorkerState();
    WorkerState(const WorkerState&) = delete;
    WorkerState& operator=(const WorkerState&) = delete;

    uint32_t flags() const { return mFlags.load(); }
    // Any of the bits is set.
    bool any(uint32_t bits) const { return (mFlags.load() & bits) != 0; }
    // Sets, then clears bits, and wakes every waitUntil().
    void change(uint32_t set, uint32_t clear = 0);
    // All flags to value and the wake event cleared: a new run begins.
    void reset(uint32_t value = 0);
    // Sets bits and wakes the thread's wait on descriptors as well.
    void request(uint32_t bits);
    // Wakes every waitUntil() to test again: state beside the flags changed.
    void notify();

    // Waits until test(flags) is true (true), or timeoutMs milliseconds
    // passed (below 0: without limit) with the test still false (false).
    // The test takes no lock (see above).
    template <typename Test>
    bool waitUntil(Test test, int timeoutMs = -1)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return waitLocked(lock, [&] { return test(mFlags.load()); }, timeoutMs);
    }
    // The same for a test that reads state guarded by testLock (a lock with
    // lock() and unlock()): each test runs holding the state's lock and then
    // testLock, and takes no other lock.
    template <typename TestLock, typename Test>
    bool waitUntil(TestLock& testLock, Test test, int timeoutMs = -1)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return waitLocked(
            lock,
            [&] {
                std::lock_guard<TestLock> held(testLock);
                return test(mFlags.load());
            },
            timeoutMs);
    }
    // Waits until one of the bits is set; see waitUntil.
    bool waitForAny(uint32_t bits, int timeoutMs = -1)
    {
        return waitUntil([bits](uint32_t f) { return (f & bits) != 0; }, timeoutMs);
    }

    // The descriptor the thread adds to its waitForAny items.
    int wakeEvent() const { return mWakeEvent; }
    // Ends the thread's wait on descriptors; it stays set until cleared.
    void wake();
    // The thread saw the wake event: clears it.
    void clearWake();

private:
    template <typename Check>
    bool waitLocked(std::unique_lock<std::mutex>& lock, Check check, int timeoutMs)
    {
        if (timeoutMs < 0) {
            mChanged.wait(lock, check);
            return true;
        }
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), check);
    }

    std::atomic<uint32_t> mFlags{0};
    std::mutex mLock;
    std::condition_variable mChanged;
    const int mWakeEvent;
};

}  // namespace harvox::platform
