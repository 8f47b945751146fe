#include <benchmark/benchmark.h>

#include "foundation/stream/memory_output_stream.h"

namespace nubex = de::quorvel::nubex;

// n bytes written in pieces of the given size: the buffer doubles, so the
// cost per byte stays flat as n grows.
static void BM_MemoryOutputStreamSmallWrites(benchmark::State& state)
{
    const int total = static_cast<int>(state.range(0));
    const int piece = static_cast<int>(state.range(1));
    const char data[64] = {};
    for (auto _ : state) {
        nubex::MemoryOutputStream stream;
        for (int written = 0; written < total; written += piece)
            stream.write(data, piece);
        benchmark::DoNotOptimize(stream.getData());
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_MemoryOutputStreamSmallWrites)->Args({1 << 10, 1})->Args({1 << 20, 1})->Args({1 << 20, 64});
