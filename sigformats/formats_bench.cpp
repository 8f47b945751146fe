// Writing and reading back one signature of 2,000 samples in every format.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sigformats/kv_dynsig_signature.h"

namespace {

KVDynSigSignature signature2000()
{
    KVDynSigSignature s;
    s.setResolution(1000);
    s.setDevice(3);
    s.setSampleRate(200);
    s.setMaxPressure(1023);
    s.setTimestamp(1700000000);
    s.setSerial(reinterpret_cast<const unsigned char*>("STU-540-BENCH"), 13);
    // A pen trace: loops drifting to the right, pressure rising and falling.
    for (int i = 0; i < 2000; ++i) {
        const double t = i * 0.02;
        s.addVector(static_cast<int>(800 + 4 * i + 600 * std::sin(t * 3.1)),
                    static_cast<int>(1500 + 700 * std::cos(t * 2.3)),
                    static_cast<int>(511 + 400 * std::sin(t * 0.7)), i * 5);
    }
    return s;
}

void writeAndRead(benchmark::State& state)
{
    const int format = static_cast<int>(state.range(0));
    const KVDynSigSignature s = signature2000();
    std::vector<unsigned char> bytes;
    size_t size = 0;
    for (auto _ : state) {
        if (s.saveSignature2(format, bytes) != 0) {
            state.SkipWithError("saveSignature2 failed");
            break;
        }
        KVDynSigSignature back;
        if (back.loadSignature2(bytes.data(), static_cast<int>(bytes.size()), 0) != 0
            || back.getVectorCount() != 2000) {
            state.SkipWithError("loadSignature2 failed");
            break;
        }
        size = bytes.size();
        benchmark::DoNotOptimize(back);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

}  // namespace

BENCHMARK(writeAndRead)
    ->ArgName("format")
    ->Arg(4)
    ->Arg(0x2000)
    ->Arg(0x1000)
    ->Arg(0x2200)
    ->Arg(0x1200)
    ->Arg(0x2300)
    ->Arg(0x1300)
    ->Arg(0x2600)
    ->Arg(0x1600)
    ->Arg(0x1600 | 0x400000)
    ->Unit(benchmark::kMicrosecond);
