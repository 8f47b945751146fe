#include <benchmark/benchmark.h>

#include <functional>
#include <mutex>

#include "foundation/base/priority_mutex.h"

namespace nubex = de::quorvel::nubex;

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
const std::function<void()> gAskNobody = [] {};

// Each thread, over and over: the lock taken, the section, the lock left,
// the work outside.
template <typename Take, typename Leave>
void takenInTurn(benchmark::State& state, Take take, Leave leave, int inside, int outside)
{
    for (auto _ : state) {
        take();
        work(inside);
        leave();
        work(outside);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

static void BM_PriorityMutexAhead(benchmark::State& state)
{
    takenInTurn(state, [] { gPriority.lockAhead(gAskNobody); }, [] { gPriority.unlock(); }, kStartInside,
                kStartOutside);
}
BENCHMARK(BM_PriorityMutexAhead)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();

static void BM_PriorityMutexOrdinary(benchmark::State& state)
{
    takenInTurn(state, [] { gPriority.lock(); }, [] { gPriority.unlock(); }, kStartInside, kStartOutside);
}
BENCHMARK(BM_PriorityMutexOrdinary)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();

// The same with the standard mutex, for scale.
static void BM_StdMutex(benchmark::State& state)
{
    takenInTurn(state, [] { gPlain.lock(); }, [] { gPlain.unlock(); }, kStartInside, kStartOutside);
}
BENCHMARK(BM_StdMutex)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();
