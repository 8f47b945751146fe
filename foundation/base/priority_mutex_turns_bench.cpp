/*
 * Records the turns that threads take on a measured lock and condenses a run into wait times and a
 * count of overtakings. For each turn a thread calls call or callQueues, perhaps queued, and then
 * took under the lock, which adds one finished turn to the thread's own array. In finish the
 * arrays are merged under gRunLock, and the last thread reports. The counters and the merged list
 * are shared by the whole process and reset by that last thread, so runs must not overlap.
 */
#include "foundation/base/priority_mutex_turns_bench.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace lock_turns {

namespace {

constexpr uint64_t kNeverQueued = std::numeric_limits<uint64_t>::max();

std::atomic<uint64_t> gStamps{0};
// Counted by the holder of the lock that is measured.
uint64_t gTaken = 0;

// The turns of the threads of a run that are done.
std::mutex gRunLock;
std::vector<TurnLog::Turn> gRun;
int gDone = 0;

// How many of the stamps added are at most a given one.
class StampCount {
public:
    explicit StampCount(uint64_t stamps) : mTree(stamps + 1, 0) {}
    void add(uint64_t stamp)
    {
        // The tree is 1-based and at & (~at + 1) is the lowest set bit: stamp 4 starts at 5 and
        // goes on to 6 and 8.
        for (size_t at = stamp + 1; at < mTree.size(); at += at & (~at + 1))
            ++mTree[at];
    }
    uint64_t upTo(uint64_t stamp) const
    {
        uint64_t count = 0;
        for (size_t at = std::min<uint64_t>(stamp + 1, mTree.size() - 1); at > 0; at -= at & (~at + 1))
            count += mTree[at];
        return count;
    }

private:
    std::vector<uint64_t> mTree;
};

// In the order the lock was taken: each queued turn's passes are the turns
// taken before it by those that came after it queued.
uint64_t mostPassedOver(const std::vector<TurnLog::Turn>& turns, uint64_t stamps)
{
    std::vector<const TurnLog::Turn*> inOrder(turns.size());
    // Needs taken to run from 0 to size - 1 without gaps or repeats, or a slot stays null.
    for (const TurnLog::Turn& turn : turns)
        inOrder[turn.taken] = &turn;
    StampCount calls(stamps);
    uint64_t most = 0;
    for (size_t before = 0; before < inOrder.size(); ++before) {
        const TurnLog::Turn& turn = *inOrder[before];
        // With 3 turns taken before and calls stamped 0, 2 and 3, a waiter queued at 1 gets 3 - 1
        // = 2 passes.
        if (turn.queued != kNeverQueued)
            most = std::max<uint64_t>(most, before - calls.upTo(turn.queued));
        calls.add(turn.called);
    }
    return most;
}

double milliseconds(int64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

void report(benchmark::State& state, const std::vector<TurnLog::Turn>& turns, uint64_t stamps)
{
    if (turns.empty())
        return;
    std::vector<int64_t> waits;
    waits.reserve(turns.size());
    for (const TurnLog::Turn& turn : turns)
        waits.push_back(turn.waitNs);
    // For 1000 waits the index is 999 * 999 / 1000 = 998, the second largest.
    const auto p999 = waits.begin() + static_cast<std::ptrdiff_t>((waits.size() - 1) * 999 / 1000);
    std::nth_element(waits.begin(), p999, waits.end());
    state.counters["p999_ms"] = milliseconds(*p999);
    state.counters["worst_ms"] = milliseconds(*std::max_element(p999, waits.end()));
    state.counters["passed_over"] = static_cast<double>(mostPassedOver(turns, stamps));
}

}  // namespace

TurnLog::TurnLog(const benchmark::State& state) : mTurns(static_cast<size_t>(state.max_iterations)) {}

void TurnLog::call()
{
    mCalled = std::chrono::steady_clock::now();
    mNow.called = gStamps.fetch_add(1);
    mNow.queued = kNeverQueued;
}

void TurnLog::callQueues()
{
    call();
    mNow.queued = mNow.called;
}

void TurnLog::queued()
{
    mNow.queued = gStamps.fetch_add(1);
}

void TurnLog::took()
{
    // Not atomic, so this must run while the measured lock is held.
    mNow.taken = gTaken++;
    mNow.waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - mCalled).count();
    mTurns[mCount++] = mNow;
}

void TurnLog::finish(benchmark::State& state)
{
    std::lock_guard<std::mutex> lock(gRunLock);
    gRun.insert(gRun.end(), mTurns.begin(), mTurns.begin() + static_cast<std::ptrdiff_t>(mCount));
    mCount = 0;
    if (++gDone < state.threads())
        return;
    report(state, gRun, gStamps.load());
    gRun.clear();
    gDone = 0;
    gStamps = 0;
    gTaken = 0;
}

}  // namespace lock_turns
