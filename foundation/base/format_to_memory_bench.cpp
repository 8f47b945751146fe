#include <benchmark/benchmark.h>

#include <string>

#include "foundation/base/format_to_memory.h"

namespace nubex = de::quorvel::nubex;

// A typical message text: one buffer of 128 bytes, one copy into the string.
static void BM_FormatStringShort(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(nubex::formatString("%s: %s: error %d", "TCPConnection::Impl::run", "recv()", 10054));
}
BENCHMARK(BM_FormatStringShort);

// A long text: the buffer grows once to the exact size.
static void BM_FormatStringLong(benchmark::State& state)
{
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(nubex::formatString("<%s>", text.c_str()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FormatStringLong)->Arg(1024)->Arg(64 * 1024);
