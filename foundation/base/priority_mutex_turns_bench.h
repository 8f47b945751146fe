#pragma once
// What each thread of a lock benchmark notes of every turn it takes, and
// what a run's turns show once all its threads are done: the longest wait
// (from the call that takes the lock until the lock is the caller's), the
// 99.9th percentile of the waits, and the most turns that others took while
// one waiter was queued although they came after it ("passed over").
//
// Events are stamped from one counter that all threads share, so stamps
// order them across threads. A waiter counts as queued from a stamp taken
// once it is known to be queued; where the lock cannot tell that, from its
// call, which also counts those that came while it was still on its way in
// (an estimate from above). A taker counts from its call, which is no later
// than when it queued: a pass counted is a pass made.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lock_turns {

// A thread's notes, handed to the run when the thread is done.
class TurnLog {
public:
    // Room for every turn of the thread, touched ahead: noting a turn
    // allocates nothing and faults in no page while the lock is held.
    explicit TurnLog(const benchmark::State& state);
    // Just before the call that takes the lock.
    void call();
    // Once the caller is known to be in the lock's queue; without it, a
    // turn counts as queued from its call (callQueues) or, when it found
    // the lock free, as never queued.
    void queued();
    // As call, for a lock that cannot tell when the caller is queued.
    void callQueues();
    // Under the lock, first thing.
    void took();
    // After the benchmark's loop: the last thread of the run puts the run's
    // figures into its counters ("worst_ms", "p999_ms", "passed_over").
    void finish(benchmark::State& state);

    struct Turn {
        uint64_t called;
        uint64_t queued;
        uint64_t taken;  // the how-manyth holder of the run it was
        int64_t waitNs;
    };

private:
    std::vector<Turn> mTurns;
    size_t mCount = 0;
    Turn mNow{};
    std::chrono::steady_clock::time_point mCalled;
};

}  // namespace lock_turns
