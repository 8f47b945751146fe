// Throughput and latency of the serial carrier over a pseudo-terminal.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "paddriver/transport/serial/cserial.h"
#include "paddriver/transport/testing/com_port_map.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/testing/temporary_folder.h"

namespace {

constexpr size_t kMiB = 1 << 20;

// Counts the bytes that the port thread delivers. The counter is atomic because the benchmark loop
// reads it from another thread. The destructor calls close() since mReceived goes before the base
// class does, and a late callback would write to it.
class CountingSerial : public CSerial {
public:
    CountingSerial() : CSerial(115200, 8, 'n', 'n', 10) {}
    ~CountingSerial() override { close(); }
    void received(const uint8_t*, unsigned length) override { mReceived += length; }
    void acquisitionStarted() override {}
    void acquisitionStopped() override {}
    std::atomic<size_t> mReceived{0};
};

// COM9 is a fresh pseudo-terminal, mapped through a registry of its own.
struct SerialLine {
    // The variable has to be set before the port is mapped and opened. The members are destroyed
    // in reverse order, so the serial object closes first, then the terminal goes, and the folder
    // last.
    SerialLine() : folder("cserial_bench")
    {
        setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
        mapComPort(pty.slavePath(), 9);
        // open() takes the COM number less one, so 8 stands for COM9.
        opened = serial.open(8);
    }
    harvox::testing::TemporaryFolder folder;
    harvox::testing::PseudoTerminal pty;
    CountingSerial serial;
    bool opened = false;
};

void BM_SerialToPeer(benchmark::State& state)
{
    SerialLine line;
    if (!line.opened) {
        state.SkipWithError("cannot open the port");
        return;
    }
    const std::string block(4096, 'x');
    for (auto _ : state) {
        // 256 blocks of 4096 bytes make up one MiB. transmit() only queues them, so this loop does
        // not wait for the reader below.
        for (size_t sent = 0; sent < kMiB; sent += block.size()) {
            line.serial.transmit(reinterpret_cast<const uint8_t*>(block.data()), static_cast<unsigned>(block.size()));
        }
        if (line.pty.receive(kMiB, 5000).size() != kMiB) {
            state.SkipWithError("bytes missing");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
// Real time is measured because the port thread does the writing, which the CPU time of the
// benchmark's own thread would leave out.
BENCHMARK(BM_SerialToPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SerialFromPeer(benchmark::State& state)
{
    SerialLine line;
    if (!line.opened) {
        state.SkipWithError("cannot open the port");
        return;
    }
    const std::string data(kMiB, 'y');
    for (auto _ : state) {
        // The round before ended with its whole MiB counted, so no late byte of it can fall into
        // the new count.
        line.serial.mReceived = 0;
        line.pty.send(data);
        while (line.serial.mReceived.load() < kMiB) {
            usleep(100);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_SerialFromPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// From transmit() to the bytes at the other end, for short frames.
void BM_SerialTransmitToPeerLatency(benchmark::State& state)
{
    SerialLine line;
    if (!line.opened) {
        state.SkipWithError("cannot open the port");
        return;
    }
    const std::string frame(16, 'z');
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        line.serial.transmit(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<unsigned>(frame.size()));
        if (line.pty.receive(frame.size(), 1000).size() != frame.size()) {
            state.SkipWithError("frame missing");
            return;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    // With the 2000 sorted samples, p50 is the one at index 1000 and p99 the one at index 1980.
    // The std::min keeps the index inside the vector.
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_SerialTransmitToPeerLatency)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
