#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "foundation/base/priority_mutex.h"
#include "foundation/base/priority_mutex_turns_bench.h"
#include "platform/threads/short_slices.h"

namespace nubex = de::quorvel::nubex;
using lock_turns::TurnLog;

namespace {

void work(int steps)
{
    for (int step = 0; step < steps; ++step)
        benchmark::DoNotOptimize(step);
}

// What a session start does with the session lock and around it: a short
// section under the lock, and several times as much work outside it; about
// 1 and 10 microseconds here. Many threads at once, as many as
// connections, more than there are processors.
constexpr int kStartInside = 3000;
constexpr int kStartOutside = 30000;

nubex::PriorityMutex gPriority;
std::mutex gPlain;

// Each thread, over and over: the lock taken, the section, the lock left,
// the work outside; every turn noted (the counters of TurnLog).
template <typename Take, typename Leave>
void takenInTurn(benchmark::State& state, Take take, Leave leave)
{
    TurnLog log(state);
    for (auto _ : state) {
        take(log);
        log.took();
        work(kStartInside);
        leave();
        work(kStartOutside);
    }
    state.SetItemsProcessed(state.iterations());
    log.finish(state);
}

void leavePriority()
{
    gPriority.unlock();
}

// A waiter without a thread whose grant wakes the thread that acts for it,
// as a request that waits is resumed on a serving thread. The thread asks
// for short slices while it waits and holds the lock, as the lock's own
// waiting threads do: the lock passes on as soon as the granted one runs.
class Resumed {
public:
    Resumed()
        : mWaiter([this] {
              std::lock_guard<std::mutex> lock(mLock);
              mGranted = true;
              mTurn.notify_one();
              return true;
          })
    {
    }
    void take(TurnLog& log)
    {
        log.call();
        if (gPriority.lockOrQueue(mWaiter, false))
            return;
        log.queued();
        mSlices.emplace();
        std::unique_lock<std::mutex> lock(mLock);
        mTurn.wait(lock, [this] { return mGranted; });
        mGranted = false;
    }
    void leave()
    {
        gPriority.unlock();
        mSlices.reset();
    }

private:
    std::optional<harvox::platform::ShortSlices> mSlices;
    std::mutex mLock;
    std::condition_variable mTurn;
    bool mGranted = false;
    nubex::PriorityMutex::Waiter mWaiter;
};

}  // namespace

static void BM_PriorityMutexAhead(benchmark::State& state)
{
    TurnLog* noted = nullptr;
    const std::function<void()> queued = [&noted] { noted->queued(); };
    takenInTurn(
        state,
        [&](TurnLog& log) {
            noted = &log;
            log.call();
            gPriority.lockAhead(queued);
        },
        leavePriority);
}
BENCHMARK(BM_PriorityMutexAhead)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();

// The ordinary entrance cannot tell when its thread is queued: its passes
// are counted from the call.
static void BM_PriorityMutexOrdinary(benchmark::State& state)
{
    takenInTurn(
        state,
        [](TurnLog& log) {
            log.callQueues();
            gPriority.lock();
        },
        leavePriority);
}
BENCHMARK(BM_PriorityMutexOrdinary)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();

static void BM_PriorityMutexWaiting(benchmark::State& state)
{
    Resumed resumed;
    takenInTurn(
        state, [&resumed](TurnLog& log) { resumed.take(log); }, [&resumed] { resumed.leave(); });
}
BENCHMARK(BM_PriorityMutexWaiting)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();

// The same with the standard mutex, for scale; passes counted from the call.
static void BM_StdMutex(benchmark::State& state)
{
    takenInTurn(
        state,
        [](TurnLog& log) {
            log.callQueues();
            gPlain.lock();
        },
        [] { gPlain.unlock(); });
}
BENCHMARK(BM_StdMutex)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();
