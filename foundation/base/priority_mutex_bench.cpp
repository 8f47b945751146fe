#include <benchmark/benchmark.h>

#include <functional>
#include <mutex>

#include "foundation/base/priority_mutex.h"

namespace nubex = de::quorvel::nubex;

namespace {

// What a session start does with the lock and around it: a short section
// under the lock, and several times as much work outside it. Many threads
// at once, as many as connections, more than there are processors.
void work(int steps)
{
    for (int step = 0; step < steps; ++step)
        benchmark::DoNotOptimize(step);
}

// About 1 and 10 microseconds here.
constexpr int kInside = 3000;
constexpr int kOutside = 30000;

nubex::PriorityMutex gPriority;
std::mutex gPlain;
const std::function<void()> gAskNobody = [] {};

// Each thread, over and over: the lock taken, the short section, the lock
// left, the work outside.
template <typename Take, typename Leave>
void startsAtOnce(benchmark::State& state, Take take, Leave leave)
{
    for (auto _ : state) {
        take();
        work(kInside);
        leave();
        work(kOutside);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

static void BM_PriorityMutexAhead(benchmark::State& state)
{
    startsAtOnce(state, [] { gPriority.lockAhead(gAskNobody); }, [] { gPriority.unlock(); });
}
BENCHMARK(BM_PriorityMutexAhead)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();

static void BM_PriorityMutexOrdinary(benchmark::State& state)
{
    startsAtOnce(state, [] { gPriority.lock(); }, [] { gPriority.unlock(); });
}
BENCHMARK(BM_PriorityMutexOrdinary)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();

// The same with the standard mutex, for scale.
static void BM_StdMutex(benchmark::State& state)
{
    startsAtOnce(state, [] { gPlain.lock(); }, [] { gPlain.unlock(); });
}
BENCHMARK(BM_StdMutex)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();
