#include <benchmark/benchmark.h>

#include <mutex>

#include "platform/threads/spinning_mutex.h"

namespace {

// What a server's connection threads do with the lock of their places: a
// section of a few map and list steps under it, taken several times per
// request, with a request's other work between.
void work(int steps)
{
    for (int step = 0; step < steps; ++step)
        benchmark::DoNotOptimize(step);
}

// About 0.1 and 1 microseconds here.
constexpr int kInside = 300;
constexpr int kOutside = 3000;

harvox::platform::SpinningMutex gSpinning;
std::mutex gPlain;

template <typename Lock>
void takenOften(benchmark::State& state, Lock& lock)
{
    for (auto _ : state) {
        lock.lock();
        work(kInside);
        lock.unlock();
        work(kOutside);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

static void BM_SpinningMutex(benchmark::State& state)
{
    takenOften(state, gSpinning);
}
BENCHMARK(BM_SpinningMutex)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// The same with the standard mutex, for scale.
static void BM_StdMutexTakenOften(benchmark::State& state)
{
    takenOften(state, gPlain);
}
BENCHMARK(BM_StdMutexTakenOften)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
