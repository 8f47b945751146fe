// From the module's post to the listener's ink: the simulated Tolvane posts
// 10 000 paced packets from its thread; the listener takes the time each
// one arrives against the time the module posted it.
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "padaccess/testing/pad_test_support.h"
#include "padaccess/wintab/tablet_wintab.h"
#include "platform/testing/temporary_folder.h"

namespace {

using namespace harvox::padaccess;
using pad_test::programFolder;

constexpr int kPackets = 10000;

// Arrival times are set against those of SimpadSentAt, so both must count microseconds of the same
// monotonic clock.
uint64_t nowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

class TolvanePad : public KVTabletWintab {
public:
    // The module name has to be set before loadDriver, which the benchmark calls on the finished
    // object.
    TolvanePad() { m_capabilities.setModulName("Tolvane"); }
};

// Ink x is the packet's index (the script counts it up).
struct LatencyListener : KVTabletListener2 {
    // A 0 stands for a packet that has not arrived.
    std::vector<uint64_t> arrived = std::vector<uint64_t>(kPackets, 0);
    int inks = 0;
    void startBlock() override {}
    void stopBlock() override {}
    void ink(int, int, int) override {}
    void ink(int x, int, int pressure, int) override
    {
        // Leaves out the pressure 0 point that processPackets sends ahead of a stroke. It has the
        // x of the first inked packet and would be counted a second time.
        if (pressure != 0 && x >= 0 && x < kPackets) {
            arrived[static_cast<size_t>(x)] = nowMicroseconds();
            ++inks;
        }
    }
    void button(int, int) override {}
    void virtualEvent(int, int) override {}
    void status(int, int) override {}
};

void ModulePostToListenerInk(benchmark::State& state)
{
    harvox::testing::TemporaryFolder folder("tolvane_bench");
    // The environment is set before the pad is created, so that it is in place when loadDriver
    // binds the module.
    setenv("HARVOX_MODULE_DIR", (programFolder() + "/simpad/tolvane").c_str(), 1);
    setenv("HARVOX_RUN_DIR", folder.path().c_str(), 1);
    setenv("HARVOX_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    setenv("HARVOX_SIMPAD",
           folder.write("script", "[Tolvane]\npackets " + std::to_string(kPackets) + " 0.1 0 0 500\n").c_str(), 1);
    double p50 = 0, p99 = 0, worst = 0;
    for (auto _ : state) {
        TolvanePad pad;
        LatencyListener listener;
        if (pad.loadDriver(nullptr) != 0 || pad.connect() != 0) {
            state.SkipWithError("the simulated module cannot be bound");
            return;
        }
        // RTLD_NOLOAD returns the library only if it is already loaded, so the times are read from
        // the instance the pad uses. The handle adds a reference, which dlclose gives back below.
        void* module = dlopen((programFolder() + "/simpad/tolvane/libTolvane.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto sentAt = reinterpret_cast<uint64_t (*)(size_t)>(dlsym(module, "SimpadSentAt"));
        pad.addListener2(&listener);
        pad.startAcquire(nullptr);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The loop also delivers KV_ACQUIREMSG, without which the context would never open. The
        // deadline is tested between messages.
        HX_MSG message{};
        while (listener.inks < kPackets && std::chrono::steady_clock::now() < end) {
            if (hx_win_get(&message, nullptr, 0, 0) > 0) {
                hx_win_dispatch(&message);
            }
        }
        std::vector<double> latencies;
        for (size_t i = 0; i < kPackets; ++i) {
            if (listener.arrived[i] != 0 && sentAt(i) != 0) {
                // Microseconds to milliseconds.
                latencies.push_back(static_cast<double>(listener.arrived[i] - sentAt(i)) / 1000.0);
            }
        }
        pad.stopAcquire();
        if (module != nullptr) {
            dlclose(module);
        }
        std::sort(latencies.begin(), latencies.end());
        // The percentiles count only when every packet arrived; a lost one would otherwise drop
        // out of the figures unnoticed.
        if (latencies.size() < kPackets) {
            state.SkipWithError("packets were lost");
            return;
        }
        // With 10000 sorted values these are the entries 5000 and 9900.
        p50 = latencies[latencies.size() / 2];
        p99 = latencies[latencies.size() * 99 / 100];
        worst = latencies.back();
    }
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = worst;
    unsetenv("HARVOX_SIMPAD");
}
// One iteration is enough, as it already yields 10000 samples. Real time is used because the run
// consists largely of waiting for another thread's packets.
BENCHMARK(ModulePostToListenerInk)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
